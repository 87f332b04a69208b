// The test-only filter, action and match kinds, the module loader stand-in, the test
// device and the routing-netlink client of the filter, action and match cases.
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/module/umh.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/netlink/netlink.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/net/core/socket.h>
#include <ktest/net_test_device.h>
#include <lib/string.h>
#include <uapi/netlink/netlink.h>
#include <uapi/net/socket.h>

#include "tc_test_kinds.h"

namespace kernel {

// ---- The filter kind ----

namespace {

// One slot of the filter's fixed table. The slot's address serves as the element identifier that
// kt_get, kt_change, kt_walk and kt_dump exchange as an unsigned long, so a slot must stay in
// place while it is used.
struct kt_elem {
	bool used;
	u32 handle;
	u32 classid;
	tcf_exts exts;
	tcf_em_tree tree;
};

struct kt_cls_root {
	kt_elem elems[4];
};

kt_cls_root *
root_of(const tcf_filter *tp)
{
	return static_cast<kt_cls_root *>(tp->root);
}

// Slots are tried in table order and the first hit decides. The class goes into res before the
// actions run, and their result, if there are any, becomes the verdict. With no hit the answer is
// -1.
int
kt_classify(sk_buff *skb, const tcf_filter *tp, tc_class_result *res)
{
	for (kt_elem &e : root_of(tp)->elems) {
		// An element without matches takes every packet, and its tree is not evaluated. A tree
		// result of zero or below, errors included, passes on to the next slot.
		if (!e.used || (e.tree.hdr.nmatches && __tcf_em_tree_match(skb, &e.tree, nullptr) <= 0))
			continue;
		res->classid = e.classid;
		res->cl = 0;
		return list_empty(&e.exts.actions) ? TC_ACT_OK
						   : tcf_action_exec(skb, &e.exts.actions, res);
	}
	return -1;
}

int
kt_init(tcf_filter *tp)
{
	tp->root = kzalloc(sizeof(kt_cls_root), GFP_KERNEL);
	return tp->root ? 0 : -ENOBUFS;
}

// Handle and classid stay behind in the slot; clearing used is what hides them, and kt_elem_new
// wipes them before the slot serves again.
void
kt_elem_clear(tcf_filter *tp, kt_elem *e)
{
	tcf_exts_destroy(tp, &e->exts);
	tcf_em_tree_destroy(&e->tree);
	e->used = false;
}

void
kt_destroy(tcf_filter *tp)
{
	for (kt_elem &e : root_of(tp)->elems)
		if (e.used)
			kt_elem_clear(tp, &e);
	kfree(tp->root);
}

unsigned long
kt_get(tcf_filter *tp, u32 handle)
{
	for (kt_elem &e : root_of(tp)->elems)
		if (e.used && e.handle == handle)
			return reinterpret_cast<unsigned long>(&e);
	return 0;
}

void
kt_put(tcf_filter *, unsigned long)
{
}

kt_elem *
kt_elem_new(tcf_filter *tp, u32 handle)
{
	kt_cls_root *root = root_of(tp);
	for (kt_elem &e : root->elems) {
		if (e.used)
			continue;
		// Zeroing the whole slot also empties its tree, which matters because kt_change destroys
		// the slot's old tree even for an element just made.
		e = {};
		e.used = true;
		// Handle 0 asks for a number derived from the position: the slot at index 2 gets handle 3.
		// A stored handle is therefore not 0, whichever way it was chosen.
		e.handle = handle ? handle : u32(&e - root->elems) + 1;
		tcf_exts_init(&e.exts, KT_CLS_ACT, KT_CLS_POLICE);
		return &e;
	}
	return nullptr;
}

// Creates an element when *elem is 0 and updates the given one otherwise. Everything that can fail
// comes first and works on the local exts and tree, so a refused request leaves an existing
// element as it was.
int
kt_change(net_namespace *net, sk_buff *, tcf_filter *tp, unsigned long, u32 handle,
	  netlink_attr **tca, unsigned long *elem, int ovr) REQUIRES(rtnl_mutex)
{
	// The table starts out null so that a request without TCA_OPTIONS can go through the same
	// steps as one with them.
	netlink_attr *tb[KT_CLS_MAX + 1] = {};
	if (tca[TCA_OPTIONS]) {
		const int err = nla_parse(tb, KT_CLS_MAX, static_cast<netlink_attr *>(nla_data(tca[TCA_OPTIONS])),
					  nla_len(tca[TCA_OPTIONS]), nullptr);
		if (err < 0)
			return err;
	}
	tcf_exts exts;
	tcf_exts_init(&exts, KT_CLS_ACT, KT_CLS_POLICE);
	int err = tcf_exts_validate(net, tp, tb, tca[TCA_RATE], &exts, ovr);
	if (err)
		return err;
	tcf_em_tree tree;
	err = tcf_em_tree_validate(tp, tb[KT_CLS_EMATCH], &tree);
	if (err) {
		// Once validated, exts may hold actions, so each later failure has to give them up; a
		// failure after the tree is built gives up the tree too.
		tcf_exts_destroy(tp, &exts);
		return err;
	}
	auto *e = reinterpret_cast<kt_elem *>(*elem);
	if (!e && !(e = kt_elem_new(tp, handle))) {
		tcf_exts_destroy(tp, &exts);
		tcf_em_tree_destroy(&tree);
		return -ENOSPC;
	}
	tcf_exts_change(tp, &e->exts, &exts);
	// The old tree must go before the copy overwrites the only record of it. After the copy the
	// element owns what the local tree refers to, so the local one is not destroyed.
	tcf_em_tree_destroy(&e->tree);
	e->tree = tree;
	// An update without this attribute keeps the class already set; a new element without it has
	// class 0.
	if (tb[KT_CLS_CLASSID])
		e->classid = nla_get_u32(tb[KT_CLS_CLASSID]);
	*elem = reinterpret_cast<unsigned long>(e);
	return 0;
}

int
kt_delete(tcf_filter *tp, unsigned long elem)
{
	kt_elem_clear(tp, reinterpret_cast<kt_elem *>(elem));
	return 0;
}

void
kt_walk(tcf_filter *tp, tcf_walker *w)
{
	for (kt_elem &e : root_of(tp)->elems) {
		if (!e.used)
			continue;
		// Lets a walk resume: with slots 0, 1 and 3 used and skip 2, the first two only raise
		// count and the callback starts at slot 3. When the callback fails, count is not raised,
		// so it still names the refused element.
		if (w->count < w->skip) {
			w->count++;
			continue;
		}
		if (w->fn(tp, reinterpret_cast<unsigned long>(&e), w) < 0) {
			w->stop = 1;
			return;
		}
		w->count++;
	}
}

int
kt_dump(net_namespace *, tcf_filter *, unsigned long elem, sk_buff *skb, tcmsg *t)
{
	auto *e = reinterpret_cast<kt_elem *>(elem);
	if (!e)
		return int(skb->len);
	t->tcm_handle = e->handle;
	netlink_attr *nest = nla_nest_start(skb, TCA_OPTIONS);
	if (!nest || nla_put_u32(skb, KT_CLS_CLASSID, e->classid) < 0 ||
	    tcf_exts_dump(skb, &e->exts) < 0 ||
	    (e->tree.hdr.nmatches && tcf_em_tree_dump(skb, &e->tree, KT_CLS_EMATCH) < 0))
		return -1;
	nla_nest_end(skb, nest);
	// The statistics are written after the nest is closed, so they stand beside TCA_OPTIONS and
	// not inside it.
	return tcf_exts_dump_stats(skb, &e->exts) < 0 ? -1 : int(skb->len);
}

} // namespace

tcf_filter_ops kt_cls_ops = {
	.next = nullptr,
	.kind = "ktcls",
	.classify = kt_classify,
	.init = kt_init,
	.destroy = kt_destroy,
	.get = kt_get,
	.put = kt_put,
	.change = kt_change,
	.delete_elem = kt_delete,
	.walk = kt_walk,
	.dump = kt_dump,
	.owner = nullptr,
};

// ---- The action kinds ----

int kt_act_cleanups;

namespace {

// common has to stay the first member: the action's priv pointer is cast straight to this type,
// while the shared action code sees the same memory as a tcf_action_state.
struct kt_act_state {
	tcf_action_state common;
	int verdict;
	u32 repeats;
	u32 repeated;
	u32 munge;
};

kt_act_state *
state_of(const tcf_action *a)
{
	return reinterpret_cast<kt_act_state *>(a->priv);
}

int
kt_act(sk_buff *skb, const tcf_action *a, tc_class_result *)
{
	kt_act_state *st = state_of(a);
	st->common.bstats.bytes += skb->len;
	st->common.bstats.packets++;
	if (st->munge)
		skb->tc_verdict |= TC_VERD_MUNGED;
	// With repeats 2, two calls return TC_ACT_REPEAT, and the third resets repeated and returns
	// the verdict. The statistics above are raised on every call, so that one packet counts as
	// three.
	if (st->repeated < st->repeats) {
		st->repeated++;
		return TC_ACT_REPEAT;
	}
	st->repeated = 0;
	return st->verdict;
}

int
kt_act_dump(sk_buff *skb, tcf_action *a, int bind, int ref)
{
	const kt_act_state *st = state_of(a);
	const kt_act_parm parm = {
		.index = st->common.index,
		.verdict = st->verdict,
		.repeats = st->repeats,
		.munge = st->munge,
		.refcnt = st->common.refcnt - ref,
		.bindcnt = st->common.bindcnt - bind,
	};
	return nla_put(skb, KT_ACT_PARMS, sizeof(parm), &parm) < 0 ? -1 : int(skb->len);
}

void
kt_act_cleanup(tcf_action *, int)
{
	kt_act_cleanups++;
}

// The progress in repeated is left alone. If repeats drops from 5 to 1 while repeated is 3, the
// next call returns the verdict and starts afresh.
void
kt_act_set(tcf_action *a, const kt_act_parm &parm)
{
	kt_act_state *st = state_of(a);
	st->verdict = parm.verdict;
	st->repeats = parm.repeats;
	st->munge = parm.munge;
}

// Returns ACT_P_CREATED only for a new instance and 0 when an existing one was bound or changed. A
// standalone request with index 0 names no instance, so it skips the search and goes on to create
// one.
int
kt_act_init(net_namespace *, netlink_attr *nla, netlink_attr *est, tcf_action *a, int ovr, int bind)
{
	if (!nla)
		return -EINVAL;
	netlink_attr *tb[KT_ACT_PARMS + 1];
	const int err = nla_parse(tb, KT_ACT_PARMS, static_cast<netlink_attr *>(nla_data(nla)),
				  nla_len(nla), nullptr);
	if (err < 0)
		return err;
	if (!tb[KT_ACT_PARMS] || nla_len(tb[KT_ACT_PARMS]) < int(sizeof(kt_act_parm)))
		return -EINVAL;
	kt_act_parm parm;
	memcpy(&parm, nla_data(tb[KT_ACT_PARMS]), sizeof(parm));
	// A filter binds to an existing instance as it is; a standalone request may change one.
	if (bind && tcf_hash_check(parm.index, a, bind))
		return 0;
	if (!bind && parm.index && tcf_hash_search(a, parm.index)) {
		if (!ovr)
			return -EEXIST;
		kt_act_set(a, parm);
		return 0;
	}
	const int made = tcf_hash_create(parm.index, est, a, sizeof(kt_act_state), bind);
	if (made)
		return made;
	kt_act_set(a, parm);
	// Inserted only after its parameters are set, so that a lookup by index cannot find a
	// half-filled instance.
	tcf_hash_insert(a);
	return ACT_P_CREATED;
}

} // namespace

tcf_action_ops kt_act_ops = {
	.kind = "ktact",
	.type = 1000,
	.act = kt_act,
	.dump = kt_act_dump,
	.cleanup = kt_act_cleanup,
	.init = kt_act_init,
};

tcf_action_ops kt_police_ops = {
	.kind = "police",
	.type = 1001,
	.act = kt_act,
	.dump = kt_act_dump,
	.cleanup = kt_act_cleanup,
	.init = kt_act_init,
};

// ---- The match kinds ----

int kt_em_calls;

namespace {

int
kt_em_match(sk_buff *, tcf_em_entry *m, tcf_pkt_info *)
{
	kt_em_calls++;
	return int(m->data);
}

} // namespace

tcf_em_ops kt_em_ops = {.kind = KT_EM_KIND, .match = kt_em_match};
tcf_em_ops kt_em_long_ops = {.kind = KT_EM_KIND_LONG, .datalen = 8, .match = kt_em_match};

// ---- The module loader stand-in ----

char kt_module_requests[256];

namespace {

// Only the pointer is kept, so the string given to kt_modprobe must outlive that object. Null
// means that no request registers anything.
const char *kt_loads;

void
kt_load(const char *name)
{
	if (!strcmp(name, "cls_ktcls"))
		(void)register_tcf_proto_ops(&kt_cls_ops);
	else if (!strcmp(name, "act_ktact"))
		(void)tcf_register_action(&kt_act_ops, 15);
	else if (!strcmp(name, "ematch-kind-250"))
		(void)tcf_em_register(&kt_em_ops);
}

// The answer is -ENOENT even when kt_load has just registered the kind, so a caller can notice it
// only by looking the kind up again.
int
kt_modprobe_stand_in(const char *, const char *const *argv, const char *const *)
{
	// argv: the loader, "-q", "--", the name.
	strlcat(kt_module_requests, argv[3], sizeof(kt_module_requests));
	strlcat(kt_module_requests, "\n", sizeof(kt_module_requests));
	if (kt_loads && !strcmp(argv[3], kt_loads))
		kt_load(argv[3]);
	return -ENOENT;
}

} // namespace

// The record and the hook are global, so only one of these objects may live at a time. Each starts
// with an empty record, which stays readable after the destructor has run.
kt_modprobe::kt_modprobe(const char *loads)
{
	kt_module_requests[0] = '\0';
	kt_loads = loads;
	umh_exec_hook = kt_modprobe_stand_in;
}

kt_modprobe::~kt_modprobe()
{
	umh_exec_hook = nullptr;
	kt_loads = nullptr;
}

int
kt_modprobe::count(const char *name) const
{
	int n = 0;
	const size_t len = strlen(name);
	for (const char *p = kt_module_requests; *p;) {
		const char *end = strchr(p, '\n');
		if (!end)
			break;
		// Comparing the length first makes only whole names count: "cls_kt" does not match a
		// recorded "cls_ktcls".
		if (size_t(end - p) == len && !strncmp(p, name, len))
			n++;
		p = end + 1;
	}
	return n;
}

// ---- Devices ----

namespace {

int
kt_xmit(sk_buff *skb, net_device *)
{
	kfree_skb(skb);
	return NETDEV_TX_OK;
}

const netdev_operations kt_dev_ops = {.start_xmit = kt_xmit};

} // namespace

net_device *
kt_tc_device(unsigned queues)
{
	net_device *dev = alloc_netdev_mqs(0, "kttc%d", NET_NAME_UNKNOWN,
					   plain_test_link_setup<&kt_dev_ops>, queues, 1);
	if (!dev)
		return nullptr;
	if (register_netdev(dev)) {
		free_netdev(dev);
		return nullptr;
	}
	// dev_open needs the rtnl lock held, whereas register_netdev and unregister_netdev take it
	// themselves. Hence it is taken only after registration and dropped before the failure path
	// frees the device.
	rtnl_lock();
	const int err = dev_open(dev);
	rtnl_unlock();
	if (err) {
		kt_tc_device_free(dev);
		return nullptr;
	}
	return dev;
}

void
kt_tc_device_free(net_device *dev)
{
	unregister_netdev(dev);
	free_netdev(dev);
}

// ---- Requests ----

void
kt_msg::start(u16 type, u16 flags, const void *hdr, int hdrlen)
{
	memset(buf, 0, sizeof(buf));
	depth = 0;
	auto *n = nlh();
	n->nlmsg_type = type;
	n->nlmsg_flags = u16(flags | NLM_F_REQUEST);
	memcpy(buf + NLMSG_HDRLEN, hdr, size_t(hdrlen));
	len = NLMSG_HDRLEN + NLMSG_ALIGN(hdrlen);
	n->nlmsg_len = u32(len);
}

// nla_len holds the unpadded size while len moves on to the next 4-byte boundary. The string
// "ktcls" with its terminator gives nla_len 10 and advances len by 12.
void
kt_msg::put(u16 type, const void *data, int n)
{
	auto *a = reinterpret_cast<netlink_attr *>(buf + len);
	a->nla_type = type;
	a->nla_len = u16(NLA_HDRLEN + n);
	if (n)
		memcpy(buf + len + NLA_HDRLEN, data, size_t(n));
	len += NLA_ALIGN(a->nla_len);
	nlh()->nlmsg_len = u32(len);
}

void
kt_msg::put_str(u16 type, const char *s)
{
	put(type, s, int(strlen(s) + 1));
}

void
kt_msg::nest(u16 type)
{
	nests[depth++] = reinterpret_cast<netlink_attr *>(buf + len);
	put(type, nullptr, 0);
}

void
kt_msg::end()
{
	netlink_attr *a = nests[--depth];
	// The length can be known only now, as it covers the nest's own header and all that was put
	// since. In kt_action_entry the options come to 4 + 28 = 32 bytes, and an entry of kind
	// "ktact" to 4 + 12 + 32 = 48.
	a->nla_len = u16(buf + len - reinterpret_cast<u8 *>(a));
}

bool
kt_client::open()
{
	replies = static_cast<kt_reply *>(vzalloc(max_replies * sizeof(kt_reply)));
	if (!replies || sock_create_kern(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE, &sock))
		return false;
	// Groups are numbered from 1 but mask bits from 0, hence the subtraction: group 4 is bit 3,
	// mask 8.
	sockaddr_nl addr = {.nl_family = AF_NETLINK, .nl_groups = 1u << (RTNLGRP_TC - 1)};
	return kernel_bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0;
}

void
kt_client::close()
{
	if (sock)
		sock_release(sock);
	sock = nullptr;
	kvfree(replies);
	replies = nullptr;
}

namespace {

bool
kt_send(socket *sock, kt_msg *m)
{
	sockaddr_nl kernel_addr = {.nl_family = AF_NETLINK};
	msghdr msg = {.msg_name = &kernel_addr, .msg_namelen = sizeof(kernel_addr)};
	kvec vec = {m->buf, size_t(m->len)};
	return kernel_sendmsg(sock, &msg, &vec, 1, size_t(m->len)) == m->len;
}

} // namespace

// Reads one batch of messages without waiting into the replies: how many came in it (-1
// for none), and in *done whether a dump's end was among them.
int
kt_client::receive(bool *done)
{
	// Static because of its size, and so shared by all clients: two of them must not receive at
	// the same time.
	static u8 in[8192];
	msghdr msg = {};
	kvec vec = {in, sizeof(in)};
	const int got = kernel_recvmsg(sock, &msg, &vec, 1, sizeof(in), MSG_DONTWAIT);
	if (got <= 0)
		return -1;
	int rem = got, n = 0;
	for (auto *h = reinterpret_cast<nlmsghdr *>(in); nlmsg_ok(h, rem); h = nlmsg_next(h, &rem)) {
		n++;
		if (h->nlmsg_type == NLMSG_DONE)
			*done = true;
		// The end marker is never stored, and once replies is full further messages are dropped,
		// though they still count in n and can still set *done.
		if (h->nlmsg_type == NLMSG_DONE || count == max_replies)
			continue;
		kt_reply *r = &replies[count++];
		r->type = h->nlmsg_type;
		r->flags = h->nlmsg_flags;
		r->error = h->nlmsg_type == NLMSG_ERROR ? static_cast<nlmsgerr *>(nlmsg_data(h))->error : 0;
		// A message longer than the copy is cut short, but its header keeps the full nlmsg_len;
		// readers must not go beyond the copy.
		memcpy(r->copy, h, h->nlmsg_len < sizeof(r->copy) ? h->nlmsg_len : sizeof(r->copy));
	}
	return n;
}

int
kt_client::drain()
{
	count = 0;
	bool done = false;
	while (receive(&done) >= 0)
		;
	return count;
}

int
kt_client::request(kt_msg *m)
{
	m->nlh()->nlmsg_flags |= NLM_F_ACK;
	m->nlh()->nlmsg_seq = ++seq;
	count = 0;
	if (!kt_send(sock, m))
		return 1;
	bool done = false;
	while (receive(&done) >= 0)
		;
	// Notifications and older acknowledgements may lie among the replies, so only an NLMSG_ERROR
	// with this request's sequence number counts. Its error is 0 on success.
	for (int i = count - 1; i >= 0; i--) {
		const auto *h = reinterpret_cast<const nlmsghdr *>(replies[i].copy);
		if (replies[i].type == NLMSG_ERROR && h->nlmsg_seq == seq)
			return replies[i].error;
	}
	return 1;
}

int
kt_client::dump(kt_msg *m, u16 type)
{
	m->nlh()->nlmsg_flags |= NLM_F_DUMP;
	m->nlh()->nlmsg_seq = ++seq;
	count = 0;
	if (!kt_send(sock, m))
		return -1;
	// Each read queues the next part; a bounded number of parts keeps a dump that never
	// ends from hanging the case.
	bool done = false;
	for (int parts = 0; parts < 64 && !done; parts++)
		if (receive(&done) < 0)
			return -1;
	// A dump that ran dry or used up its parts before the end marker gives -1, not a partial
	// count. The count covers stored replies only, so it cannot exceed max_replies.
	return done ? seen(type) : -1;
}

int
kt_client::seen(u16 type) const
{
	int n = 0;
	for (int i = 0; i < count; i++)
		n += replies[i].type == type;
	return n;
}

// The pointer leads into replies, so it holds only until the next drain, request or dump
// overwrites them, or close frees them.
const nlmsghdr *
kt_client::last(u16 type) const
{
	for (int i = count - 1; i >= 0; i--)
		if (replies[i].type == type)
			return reinterpret_cast<const nlmsghdr *>(replies[i].copy);
	return nullptr;
}

void
kt_filter_msg(kt_msg *m, u16 type, u16 flags, const net_device *dev, u32 parent, u32 handle,
	      u32 prio, u16 protocol, const char *kind)
{
	// Priority and protocol share tcm_info: priority 1 with protocol 0x0800 gives 0x00010800. A
	// null dev leaves the interface index 0.
	const tcmsg t = {.tcm_ifindex = dev ? dev->ifindex : 0,
			 .tcm_handle = handle,
			 .tcm_parent = parent,
			 .tcm_info = TC_H_MAKE(prio << 16, protocol)};
	m->start(type, flags, &t, sizeof(t));
	if (kind)
		m->put_str(TCA_KIND, kind);
}

void
kt_qdisc_msg(kt_msg *m, const net_device *dev, u32 parent, u32 handle, const char *kind)
{
	const tcmsg t = {.tcm_ifindex = dev->ifindex, .tcm_handle = handle, .tcm_parent = parent};
	m->start(RTM_NEWQDISC, NLM_F_CREATE | NLM_F_REPLACE, &t, sizeof(t));
	m->put_str(TCA_KIND, kind);
}

void
kt_action_entry(kt_msg *m, u16 pos, const char *kind, const kt_act_parm &parm)
{
	m->nest(pos);
	m->put_str(TCA_ACT_KIND, kind);
	m->nest(TCA_ACT_OPTIONS);
	m->put(KT_ACT_PARMS, &parm, sizeof(parm));
	m->end();
	m->end();
}

} // namespace kernel

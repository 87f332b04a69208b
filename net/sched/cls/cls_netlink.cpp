// Filter messages: new, delete and get of filters and their elements (with a dump), the
// rules that find the chain, the filter and the element a request names, and the
// notifications to the traffic-control group. Every handler and dump runs under RTNL;
// creating a filter lets go of it only around the module request for a missing kind, so
// a request that loaded a module is handled again from the start.
#include <kernel/errno.h>
#include <kernel/init/initcall.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/module/kmod.h>
#include <kernel/module/module_ref.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/netlink.h>
#include "../pkt_cls.h"
#include <kernel/net/netlink/rtnetlink.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <lib/compiler.h>
#include <lib/string.h>
#include <uapi/netlink/netlink.h>
#include <uapi/net/socket.h>

namespace kernel {

namespace {

// The priority a filter added without one gets: just below the filter it goes before.
constexpr u32 auto_prio_at_end = TC_H_MAKE(0xC0000000u, 0);
constexpr u32 auto_prio_search = TC_H_MAKE(0x80000000u, 0);

tc_header *
tc_header_of(const nlmsghdr *n)
{
	return static_cast<tc_header *>(nlmsg_data(n));
}

u32
tcf_auto_prio(const tcf_filter *next)
{
	return TC_H_MAJ(next ? next->prio - 1 : auto_prio_at_end);
}

// ---- Messages ----

int
tcf_fill_filter_msg(net_namespace *net, sk_buff *skb, tcf_filter *tp, unsigned long fh,
		    u32 portid, u32 seq, u16 flags, int event)
{
	nlmsghdr *nlh = nlmsg_put(skb, portid, seq, event, sizeof(tc_header), flags);
	if (!nlh)
		return -1;
	tc_header *tcm = tc_header_of(nlh);
	*tcm = {};
	tcm->tcm_family = AF_UNSPEC;
	tcm->tcm_ifindex = qdisc_dev(tp->q)->ifindex;
	tcm->tcm_parent = tp->classid;
	tcm->tcm_info = TC_H_MAKE(tp->prio, tp->protocol);
	if (nla_put_string(skb, TCA_KIND, tp->ops->kind) < 0)
		goto failure;
	// A deletion names the element and nothing more; the kind's dump fills the handle.
	tcm->tcm_handle = u32(fh);
	if (event != RTM_DELTFILTER) {
		tcm->tcm_handle = 0;
		if (tp->ops->dump && tp->ops->dump(net, tp, fh, skb, tcm) < 0)
			goto failure;
	}
	return nlmsg_end(skb, nlh);
failure:
	nlmsg_trim(skb, nlh);
	return -1;
}

int
tcf_filter_notify(net_namespace *net, sk_buff *oskb, const nlmsghdr *n, tcf_filter *tp,
		  unsigned long fh, int event)
{
	const u32 portid = NETLINK_CB(oskb)->portid;
	sk_buff *skb = alloc_skb(NLMSG_GOODSIZE, GFP_KERNEL);
	if (!skb)
		return -ENOBUFS;
	if (tcf_fill_filter_msg(net, skb, tp, fh, portid, n->nlmsg_seq, 0, event) <= 0) {
		kfree_skb(skb);
		return -EINVAL;
	}
	// The echo's unicast counts the bytes it delivered: that is a success too.
	const int err = rtnl_send_to_group(skb, net, portid, RTNLGRP_TC,
					   n->nlmsg_flags & NLM_F_ECHO);
	return err > 0 ? 0 : err;
}

// ---- Finding the chain ----

// The discipline, class and chain a parent handle names. The class, once found, is held
// until filter_target_put, also when the chain is refused.
struct filter_target {
	qdisc *q;
	const qdisc_class_operations *cops;
	unsigned long cl;
	u32 parent;
	tcf_filter **chain;
};

int
filter_target_find(net_device *dev, u32 parent, filter_target *t)
{
	*t = {};
	if (!parent) {
		t->q = dev->qdisc;
		parent = t->q->handle;
	} else if (!(t->q = qdisc_find_by_handle(dev, TC_H_MAJ(parent)))) {
		return -EINVAL;
	}
	t->parent = parent;
	t->cops = t->q->ops->cl_ops;
	if (!t->cops)
		return -EINVAL;
	if (!t->cops->tcf_chain)
		return -EOPNOTSUPP;
	if (TC_H_MIN(parent) && !(t->cl = t->cops->get(t->q, parent)))
		return -ENOENT;
	t->chain = t->cops->tcf_chain(t->q, t->cl);
	return t->chain ? 0 : -EINVAL;
}

void
filter_target_put(filter_target *t)
{
	if (t->cl)
		t->cops->put(t->q, t->cl);
	t->cl = 0;
}

// ---- Requests ----

// Asks the module loader for a missing kind: -EAGAIN when the kind came, else -ENOENT.
// The discipline may go while RTNL is let go, so the class is given back first.
int
tcf_filter_kind_request(const netlink_attr *kind, filter_target *t) REQUIRES(rtnl_mutex)
{
	char name[16];
	if (nla_strlcpy(name, kind, sizeof(name)) >= sizeof(name))
		return -ENOENT;
	filter_target_put(t);
	rtnl_unlock();
	(void)__request_module(true, "cls_%s", name);
	rtnl_lock();
	const tcf_filter_ops *ops = tcf_filter_ops_find(kind);
	if (!ops)
		return -ENOENT;
	module_put(ops->owner);
	return -EAGAIN;
}

// A new filter of the named kind, initialised and not yet on the chain, or null with the
// error in *errp.
tcf_filter *
tcf_filter_new(const netlink_attr *kind, u16 protocol, u32 prio, filter_target *t,
	       int *errp) REQUIRES(rtnl_mutex)
{
	auto *tp = static_cast<tcf_filter *>(kzalloc(sizeof(tcf_filter), GFP_KERNEL));
	if (!tp) {
		*errp = -ENOBUFS;
		return nullptr;
	}
	const tcf_filter_ops *ops = tcf_filter_ops_find(kind);
	if (!ops) {
		kfree(tp);
		*errp = tcf_filter_kind_request(kind, t);
		return nullptr;
	}
	tp->ops = ops;
	tp->protocol = protocol;
	tp->prio = prio;
	tp->q = t->q;
	tp->classify = ops->classify;
	tp->classid = t->parent;
	const int err = ops->init(tp);
	if (err) {
		module_put(ops->owner);
		kfree(tp);
		*errp = err;
		return nullptr;
	}
	return tp;
}

void
tcf_filter_link(tcf_filter **back, tcf_filter *tp)
{
	local_bh_disable();
	tp->next = *back;
	*back = tp;
	local_bh_enable();
}

void
tcf_filter_unlink(tcf_filter **back, tcf_filter *tp)
{
	local_bh_disable();
	*back = tp->next;
	local_bh_enable();
}

// What a request does with the element it names (or with none) on filter tp.
int
tc_filter_element(net_namespace *net, sk_buff *skb, nlmsghdr *n, netlink_attr **tca,
		  filter_target *t, tcf_filter **back, tcf_filter *tp, bool created)
	REQUIRES(rtnl_mutex)
{
	const tc_header *tcm = tc_header_of(n);
	unsigned long fh = tp->ops->get(tp, tcm->tcm_handle);
	if (!fh) {
		if (n->nlmsg_type == RTM_DELTFILTER && !tcm->tcm_handle) {
			tcf_filter_unlink(back, tp);
			(void)tcf_filter_notify(net, skb, n, tp, 0, RTM_DELTFILTER);
			tcf_proto_destroy(tp);
			return 0;
		}
		if (n->nlmsg_type != RTM_NEWTFILTER || !(n->nlmsg_flags & NLM_F_CREATE))
			return -ENOENT;
	} else if (n->nlmsg_type == RTM_NEWTFILTER) {
		if (n->nlmsg_flags & NLM_F_EXCL) {
			if (created)
				tcf_proto_destroy(tp);
			return -EEXIST;
		}
	} else if (n->nlmsg_type == RTM_DELTFILTER) {
		const int err = tp->ops->delete_elem(tp, fh);
		if (!err)
			(void)tcf_filter_notify(net, skb, n, tp, fh, RTM_DELTFILTER);
		return err;
	} else {
		return tcf_filter_notify(net, skb, n, tp, fh, RTM_NEWTFILTER);
	}
	const int ovr = (n->nlmsg_flags & NLM_F_CREATE) ? 0 : 1;
	const int err = tp->ops->change(net, skb, tp, t->cl, tcm->tcm_handle, tca, &fh, ovr);
	if (err) {
		if (created)
			tcf_proto_destroy(tp);
		return err;
	}
	if (created)
		tcf_filter_link(back, tp);
	(void)tcf_filter_notify(net, skb, n, tp, fh, RTM_NEWTFILTER);
	return 0;
}

// Finds the filter of the request's priority on the chain, or makes it.
int
tc_filter_on_chain(net_namespace *net, sk_buff *skb, nlmsghdr *n, netlink_attr **tca,
		   filter_target *t, u16 protocol, u32 prio, u32 nprio) REQUIRES(rtnl_mutex)
{
	tcf_filter **back = t->chain, *tp;
	for (; (tp = *back); back = &tp->next) {
		if (tp->prio < prio)
			continue;
		if (tp->prio != prio)
			tp = nullptr;
		else if (!nprio || (protocol && tp->protocol != protocol))
			return -EINVAL;
		break;
	}
	if (tp)
		return tca[TCA_KIND] && nla_strcmp(tca[TCA_KIND], tp->ops->kind)
			       ? -EINVAL
			       : tc_filter_element(net, skb, n, tca, t, back, tp, false);
	if (!tca[TCA_KIND] || !protocol)
		return -EINVAL;
	if (n->nlmsg_type != RTM_NEWTFILTER || !(n->nlmsg_flags & NLM_F_CREATE))
		return -ENOENT;
	int err;
	tp = tcf_filter_new(tca[TCA_KIND], protocol, nprio ? nprio : tcf_auto_prio(*back), t, &err);
	return tp ? tc_filter_element(net, skb, n, tca, t, back, tp, true) : err;
}

int
tc_filter_ctl_once(sk_buff *skb, nlmsghdr *n) REQUIRES(rtnl_mutex)
{
	net_namespace *net = &init_net;
	netlink_attr *tca[TCA_MAX + 1];
	int err = nlmsg_parse(n, sizeof(tc_header), tca, TCA_MAX, nullptr);
	if (err < 0)
		return err;
	const tc_header *tcm = tc_header_of(n);
	const u16 protocol = u16(TC_H_MIN(tcm->tcm_info));
	const u32 nprio = TC_H_MAJ(tcm->tcm_info);
	u32 prio = nprio;
	if (!prio) {
		// Only a creation may leave the priority to the kernel.
		if (n->nlmsg_type != RTM_NEWTFILTER || !(n->nlmsg_flags & NLM_F_CREATE))
			return -ENOENT;
		prio = auto_prio_search;
	}
	net_device *dev = __dev_get_by_index(net, tcm->tcm_ifindex);
	if (!dev)
		return -ENODEV;
	filter_target t;
	err = filter_target_find(dev, tcm->tcm_parent, &t);
	if (!err)
		err = tc_filter_on_chain(net, skb, n, tca, &t, protocol, prio, nprio);
	filter_target_put(&t);
	return err;
}

int
tc_filter_ctl(sk_buff *skb, nlmsghdr *n) REQUIRES(rtnl_mutex)
{
	int err;
	while ((err = tc_filter_ctl_once(skb, n)) == -EAGAIN)
		;
	return err;
}

// ---- Dump ----

struct filter_dump_walker {
	tcf_walker w;
	sk_buff *skb;
	netlink_dump_state *cb;
};

int
filter_dump_one(tcf_filter *tp, unsigned long fh, tcf_walker *w)
{
	auto *a = reinterpret_cast<filter_dump_walker *>(w);
	return tcf_fill_filter_msg(&init_net, a->skb, tp, fh, NETLINK_CB(a->cb->skb)->portid,
				   a->cb->nlh->nlmsg_seq, NLM_F_MULTI, RTM_NEWTFILTER);
}

// cb->args[0] is the filter position on the chain, cb->args[1] one more than the element
// position within it (0: the filter's own message is still to be sent).
void
tc_filter_dump_chain(sk_buff *skb, netlink_dump_state *cb, const tc_header *tcm, tcf_filter *tp)
{
	const long s_t = cb->args[0];
	long t = 0;
	for (; tp; tp = tp->next, t++) {
		if (t < s_t || (TC_H_MAJ(tcm->tcm_info) && TC_H_MAJ(tcm->tcm_info) != tp->prio) ||
		    (TC_H_MIN(tcm->tcm_info) && TC_H_MIN(tcm->tcm_info) != tp->protocol))
			continue;
		if (t > s_t)
			memset(&cb->args[1], 0, sizeof(cb->args) - sizeof(cb->args[0]));
		if (cb->args[1] == 0) {
			if (tcf_fill_filter_msg(&init_net, skb, tp, 0, NETLINK_CB(cb->skb)->portid,
						cb->nlh->nlmsg_seq, NLM_F_MULTI, RTM_NEWTFILTER) <= 0)
				break;
			cb->args[1] = 1;
		}
		if (!tp->ops->walk)
			continue;
		filter_dump_walker arg = {
			.w = {.skip = int(cb->args[1] - 1), .fn = filter_dump_one},
			.skb = skb,
			.cb = cb,
		};
		tp->ops->walk(tp, &arg.w);
		cb->args[1] = arg.w.count + 1;
		if (arg.w.stop)
			break;
	}
	cb->args[0] = t;
}

int
tc_filter_dump(sk_buff *skb, netlink_dump_state *cb)
{
	if (nlmsg_len(cb->nlh) < int(sizeof(tc_header)))
		return int(skb->len);
	const tc_header *tcm = tc_header_of(cb->nlh);
	net_device *dev = __dev_get_by_index(&init_net, tcm->tcm_ifindex);
	if (!dev)
		return int(skb->len);
	filter_target t;
	if (filter_target_find(dev, tcm->tcm_parent, &t) == 0)
		tc_filter_dump_chain(skb, cb, tcm, *t.chain);
	filter_target_put(&t);
	return int(skb->len);
}

__init int
tc_filter_init()
{
	rtnl_register(AF_UNSPEC, RTM_NEWTFILTER, tc_filter_ctl, nullptr, nullptr);
	rtnl_register(AF_UNSPEC, RTM_DELTFILTER, tc_filter_ctl, nullptr, nullptr);
	rtnl_register(AF_UNSPEC, RTM_GETTFILTER, tc_filter_ctl, tc_filter_dump, nullptr);
	return 0;
}
subsys_initcall(tc_filter_init);

} // namespace

} // namespace kernel

// Filter messages as a client sends them, on test devices: the chains disciplines offer
// or refuse, the module request for a missing kind (and the request started again when
// the kind arrives with it), automatic priorities, the rules that find or make the filter
// and element a request names, refused attributes that leave nothing behind, the dump,
// and classification through the test kind's elements and actions.
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/net/netlink/netlink.h>
#include "../pkt_cls.h"
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/net/core/skbuff.h>
#include <lib/byteorder.h>
#include <lib/string.h>

#include "../tc_test_kinds.h"

namespace kernel {

namespace {

const u16 ip = cpu_to_be16(0x0800);
const u16 arp = cpu_to_be16(0x0806);
constexpr u16 CREATE = NLM_F_CREATE, EXCL = NLM_F_EXCL;

const tc_header *
tcmsg_in(const nlmsghdr *n)
{
	return static_cast<const tc_header *>(nlmsg_data(n));
}

// A device whose root is fq_codel with handle 1:, a client, and a monitor in the group
// (notifications pass over the requester unless it asks for an echo).
struct filter_bench {
	net_device *dev = nullptr;
	kt_client c, mon;

	bool
	open()
	{
		dev = kt_tc_device(1);
		if (!dev || !c.open() || !mon.open())
			return false;
		kt_msg m;
		kt_qdisc_msg(&m, dev, TC_H_ROOT, 0x10000, "fq_codel");
		return c.request(&m) == 0;
	}

	~filter_bench()
	{
		c.close();
		mon.close();
		if (dev)
			kt_tc_device_free(dev);
	}

	int
	filter(u16 type, u16 flags, u32 handle, u32 prio, u16 protocol, const char *kind = "ktcls",
	       u32 parent = 0x10000)
	{
		kt_msg m;
		kt_filter_msg(&m, type, flags, dev, parent, handle, prio, protocol, kind);
		return request(&m);
	}

	// A request, with what the monitor saw of it collected.
	int
	request(kt_msg *m)
	{
		(void)mon.drain();
		const int err = c.request(m);
		(void)mon.drain();
		return err;
	}

	// The filters of the chain: their number, and the priorities in order.
	int
	chain(u32 *prios, int max)
	{
		kt_msg m;
		kt_filter_msg(&m, RTM_GETTFILTER, 0, dev, 0x10000, 0, 0, 0, nullptr);
		const int messages = c.dump(&m, RTM_NEWTFILTER);
		int n = 0;
		for (int i = 0; i < c.count && n < max; i++) {
			const kt_reply &r = c.replies[i];
			const tc_header *t = tcmsg_in(reinterpret_cast<const nlmsghdr *>(r.copy));
			if (r.type == RTM_NEWTFILTER && t->tcm_handle == 0)
				prios[n++] = t->tcm_info >> 16;
		}
		return messages < 0 ? -1 : n;
	}
};

struct cls_registered {
	cls_registered() { (void)register_tcf_proto_ops(&kt_cls_ops); }
	~cls_registered() { (void)unregister_tcf_proto_ops(&kt_cls_ops); }
};

} // namespace

KTEST(cls, kinds_register_once)
{
	KTEST_EXPECT_EQ(register_tcf_proto_ops(&kt_cls_ops), 0);
	tcf_filter_ops same = kt_cls_ops;
	KTEST_EXPECT_EQ(register_tcf_proto_ops(&same), -EEXIST);
	KTEST_EXPECT_EQ(unregister_tcf_proto_ops(&kt_cls_ops), 0);
	KTEST_EXPECT_EQ(unregister_tcf_proto_ops(&kt_cls_ops), -ENOENT);
}

KTEST(cls, a_filter_needs_a_chain_and_then_a_kind)
{
	filter_bench b;
	KTEST_ASSERT(b.open());
	net_device *mq_dev = kt_tc_device(4);
	KTEST_ASSERT(mq_dev);
	{
		kt_modprobe loader;
		KTEST_EXPECT_EQ(b.filter(RTM_NEWTFILTER, CREATE | EXCL, 0, 1, ip), -ENOENT);
		KTEST_EXPECT_EQ(loader.count("cls_ktcls"), 1);
		// A name that does not fit is not asked for.
		KTEST_EXPECT_EQ(b.filter(RTM_NEWTFILTER, CREATE, 0, 1, ip, "a-much-too-long-kind"), -ENOENT);
		// mq's classes have no chain; pfifo has no classes; a parent that names no
		// discipline; a class fq_codel does not have. None asks for the kind.
		kt_msg m;
		kt_filter_msg(&m, RTM_NEWTFILTER, CREATE, mq_dev, 0, 0, 1, ip, "ktcls");
		KTEST_EXPECT_EQ(b.c.request(&m), -EOPNOTSUPP);
		KTEST_EXPECT_EQ(b.filter(RTM_NEWTFILTER, CREATE, 0, 1, ip, "ktcls", 0x50000), -EINVAL);
		KTEST_EXPECT_EQ(b.filter(RTM_NEWTFILTER, CREATE, 0, 1, ip, "ktcls", 0x10001), -ENOENT);
		kt_filter_msg(&m, RTM_NEWTFILTER, CREATE, nullptr, 0x10000, 0, 1, ip, "ktcls");
		m.buf[NLMSG_HDRLEN + 4] = 0x7f;		// an interface index nobody has
		KTEST_EXPECT_EQ(b.c.request(&m), -ENODEV);
		kt_qdisc_msg(&m, b.dev, TC_H_ROOT, 0x20000, "pfifo");
		KTEST_EXPECT_EQ(b.c.request(&m), 0);
		KTEST_EXPECT_EQ(b.filter(RTM_NEWTFILTER, CREATE, 0, 1, ip, "ktcls", 0x20000), -EINVAL);
		KTEST_EXPECT_EQ(loader.count("cls_ktcls"), 1);
		kt_qdisc_msg(&m, b.dev, TC_H_ROOT, 0x10000, "fq_codel");
		KTEST_EXPECT_EQ(b.c.request(&m), 0);
	}
	{
		// The kind arrives with the module request: the request is handled again and the
		// filter made once.
		kt_modprobe loader("cls_ktcls");
		KTEST_EXPECT_EQ(b.filter(RTM_NEWTFILTER, CREATE | EXCL, 5, 1, ip), 0);
		KTEST_EXPECT_EQ(loader.count("cls_ktcls"), 1);
		KTEST_EXPECT_EQ(b.mon.seen(RTM_NEWTFILTER), 1);
		u32 prios[4];
		KTEST_EXPECT_EQ(b.chain(prios, 4), 1);
		KTEST_EXPECT_EQ(b.filter(RTM_DELTFILTER, 0, 0, 1, ip), 0);
	}
	kt_tc_device_free(mq_dev);
	KTEST_EXPECT_EQ(unregister_tcf_proto_ops(&kt_cls_ops), 0);
}

KTEST(cls, automatic_priorities_count_down_from_0xc000)
{
	cls_registered kind;
	filter_bench b;
	KTEST_ASSERT(b.open());
	struct {
		u32 prio;
		u16 protocol;
		u32 made;	// the priority the notification reports
	} adds[] = {
		{0, ip, 0xC000},	// the first on an empty chain
		{0, arp, 0xBFFF},	// before the filter of priority 0xC0000000
		{0x9000, ip, 0x9000},
		{0, ip, 0x8FFF},
	};
	for (const auto &a : adds) {
		KTEST_EXPECT_EQ(b.filter(RTM_NEWTFILTER, CREATE, 0, a.prio, a.protocol), 0);
		const nlmsghdr *n = b.mon.last(RTM_NEWTFILTER);
		KTEST_EXPECT(n && tcmsg_in(n)->tcm_info == TC_H_MAKE(a.made << 16, a.protocol));
	}
	u32 prios[8];
	KTEST_EXPECT_EQ(b.chain(prios, 8), 4);
	KTEST_EXPECT(prios[0] == 0x8FFF && prios[1] == 0x9000 && prios[2] == 0xBFFF &&
		     prios[3] == 0xC000);
	// Only a creation leaves the priority to the kernel.
	KTEST_EXPECT_EQ(b.filter(RTM_DELTFILTER, 0, 0, 0, ip), -ENOENT);
	KTEST_EXPECT_EQ(b.filter(RTM_NEWTFILTER, 0, 0, 0, ip), -ENOENT);
}

KTEST(cls, requests_find_or_make_their_filter_and_element)
{
	cls_registered kind;
	filter_bench b;
	KTEST_ASSERT(b.open());
	struct {
		const char *what;
		u16 type;
		u16 flags;
		u32 handle;
		u32 prio;
		u16 protocol;
		const char *kind;
		int err;
		int news, dels;		// notifications
	} steps[] = {
		{"new without create", RTM_NEWTFILTER, 0, 5, 1, ip, "ktcls", -ENOENT, 0, 0},
		{"no kind", RTM_NEWTFILTER, CREATE, 5, 1, ip, nullptr, -EINVAL, 0, 0},
		{"no protocol", RTM_NEWTFILTER, CREATE, 5, 1, 0, "ktcls", -EINVAL, 0, 0},
		{"created", RTM_NEWTFILTER, CREATE | EXCL, 5, 1, ip, "ktcls", 0, 1, 0},
		{"exclusive again", RTM_NEWTFILTER, CREATE | EXCL, 5, 1, ip, "ktcls", -EEXIST, 0, 0},
		{"changed", RTM_NEWTFILTER, 0, 5, 1, ip, nullptr, 0, 1, 0},
		{"a second element", RTM_NEWTFILTER, CREATE, 6, 1, 0, nullptr, 0, 1, 0},
		{"another protocol", RTM_NEWTFILTER, CREATE, 7, 1, arp, "ktcls", -EINVAL, 0, 0},
		{"another kind", RTM_NEWTFILTER, CREATE, 7, 1, ip, "other", -EINVAL, 0, 0},
		{"get", RTM_GETTFILTER, NLM_F_ECHO, 5, 1, ip, nullptr, 0, 1, 0},
		{"get a missing element", RTM_GETTFILTER, 0, 9, 1, ip, nullptr, -ENOENT, 0, 0},
		{"get a missing filter", RTM_GETTFILTER, 0, 5, 2, ip, "ktcls", -ENOENT, 0, 0},
		{"delete an element", RTM_DELTFILTER, 0, 6, 1, ip, nullptr, 0, 0, 1},
		{"delete it again", RTM_DELTFILTER, 0, 6, 1, ip, nullptr, -ENOENT, 0, 0},
		{"delete the filter", RTM_DELTFILTER, 0, 0, 1, 0, nullptr, 0, 0, 1},
		{"delete it again", RTM_DELTFILTER, 0, 0, 1, ip, "ktcls", -ENOENT, 0, 0},
	};
	for (const auto &s : steps) {
		const int err = b.filter(s.type, s.flags, s.handle, s.prio, s.protocol, s.kind);
		const int news = b.mon.seen(RTM_NEWTFILTER), dels = b.mon.seen(RTM_DELTFILTER);
		// An echo goes to the requester as well.
		const int echoes = b.c.seen(RTM_NEWTFILTER);
		if (echoes != ((s.flags & NLM_F_ECHO) ? 1 : 0))
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: %d echoes", s.what, echoes);
		if (err != s.err || news != s.news || dels != s.dels)
			ktest_fail(ktest_self, __FILE__, __LINE__,
				   "%s: %d with %d new and %d deletion messages, not %d with %d and %d",
				   s.what, err, news, dels, s.err, s.news, s.dels);
	}
	u32 prios[4];
	KTEST_EXPECT_EQ(b.chain(prios, 4), 0);
}

KTEST(cls, refused_attributes_leave_nothing_installed)
{
	cls_registered kind;
	KTEST_ASSERT(tcf_register_action(&kt_act_ops, 15) == 0);
	KTEST_ASSERT(tcf_em_register(&kt_em_ops) == 0);
	filter_bench b;
	KTEST_ASSERT(b.open());
	const kt_act_parm pass = {.index = 0, .verdict = TC_ACT_OK};
	struct {
		const char *what;
		bool second_action_bad;
		u16 second_type;	// of the match list's second entry
		u32 container_target;
		int err;
	} cases[] = {
		{"an action of a kind nobody has", true, 2, 2, -ENOENT},
		{"match list types 1, 3", false, 3, 2, -EINVAL},
		{"a container pointing to itself", false, 2, 0, -EINVAL},
	};
	for (const auto &c : cases) {
		kt_modprobe loader;
		kt_msg m;
		kt_filter_msg(&m, RTM_NEWTFILTER, CREATE | EXCL, b.dev, 0x10000, 1, 1, ip, "ktcls");
		m.nest(TCA_OPTIONS);
		m.nest(KT_CLS_ACT);
		kt_action_entry(&m, 1, "ktact", pass);
		kt_action_entry(&m, 2, c.second_action_bad ? "ktmissing" : "ktact", pass);
		m.end();
		m.nest(KT_CLS_EMATCH);
		const tcf_ematch_tree_hdr hdr = {.nmatches = 3, .progid = 0};
		m.put(TCA_EMATCH_TREE_HDR, &hdr, sizeof(hdr));
		m.nest(TCA_EMATCH_TREE_LIST);
		struct {
			tcf_ematch_hdr h;
			u32 data;
		} container = {{0, TCF_EM_CONTAINER, TCF_EM_REL_AND, 0}, c.container_target},
		  match = {{1, KT_EM_KIND, TCF_EM_SIMPLE, 0}, 1};
		m.put(1, &container, sizeof(container));
		m.put(c.second_type, &match, sizeof(match));
		m.put(u16(c.second_type + 1), &match, sizeof(match));
		m.end();
		m.end();
		m.end();
		const int err = b.request(&m);
		if (err != c.err || b.mon.seen(RTM_NEWTFILTER))
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: %d, not %d", c.what, err, c.err);
		// No filter on the chain, no action instance left, no notification.
		u32 prios[2];
		KTEST_EXPECT_EQ(b.chain(prios, 2), 0);
		netlink_dump_state cb = {};
		sk_buff *skb = alloc_skb(NLMSG_GOODSIZE, GFP_KERNEL);
		tcf_action a = {.ops = &kt_act_ops};
		KTEST_EXPECT(skb && tcf_generic_walker(skb, &cb, RTM_GETACTION, &a) == 0);
		kfree_skb(skb);
	}
	tcf_em_unregister(&kt_em_ops);
	KTEST_EXPECT_EQ(tcf_unregister_action(&kt_act_ops), 0);
}

KTEST(cls, a_dump_sends_each_filter_then_its_elements)
{
	cls_registered kind;
	filter_bench b;
	KTEST_ASSERT(b.open());
	const struct {
		u32 handle, prio;
		u16 protocol;
	} adds[] = {{1, 1, ip}, {2, 1, ip}, {3, 1, ip}, {1, 2, arp}, {4, 3, ip}};
	for (const auto &a : adds)
		KTEST_EXPECT_EQ(b.filter(RTM_NEWTFILTER, CREATE, a.handle, a.prio, a.protocol), 0);
	struct {
		u32 info;
		int messages;
	} dumps[] = {
		{0, 3 + 5},				// three filters, five elements
		{TC_H_MAKE(1u << 16, 0), 1 + 3},	// priority 1 only
		{TC_H_MAKE(0, ip), 2 + 4},		// the IPv4 ones
		{TC_H_MAKE(2u << 16, ip), 0},
	};
	for (const auto &d : dumps) {
		kt_msg m;
		kt_filter_msg(&m, RTM_GETTFILTER, 0, b.dev, 0x10000, 0, d.info >> 16, u16(d.info), nullptr);
		KTEST_EXPECT_EQ(b.c.dump(&m, RTM_NEWTFILTER), d.messages);
	}
}

KTEST(cls, classification_runs_an_elements_actions)
{
	cls_registered kind;
	KTEST_ASSERT(tcf_register_action(&kt_act_ops, 15) == 0);
	filter_bench b;
	KTEST_ASSERT(b.open());
	// Element 1 maps to 1:7 and runs a pipe, then an action that repeats twice and drops.
	kt_msg m;
	kt_filter_msg(&m, RTM_NEWTFILTER, CREATE, b.dev, 0x10000, 1, 1, ip, "ktcls");
	m.nest(TCA_OPTIONS);
	m.put_u32(KT_CLS_CLASSID, 0x10007);
	m.nest(KT_CLS_ACT);
	kt_action_entry(&m, 1, "ktact", {.index = 0, .verdict = TC_ACT_PIPE, .munge = 1});
	kt_action_entry(&m, 2, "ktact", {.index = 0, .verdict = TC_ACT_SHOT, .repeats = 2});
	m.end();
	m.end();
	KTEST_EXPECT_EQ(b.c.request(&m), 0);
	tcf_filter **chain = b.dev->qdisc->ops->cl_ops->tcf_chain(b.dev->qdisc, 0);
	KTEST_ASSERT(chain && *chain);
	sk_buff *skb = alloc_skb(64, GFP_KERNEL);
	KTEST_ASSERT(skb);
	skb_put(skb, 60);
	skb->protocol = ip;
	tc_class_result res = {};
	KTEST_EXPECT_EQ(tc_classify(skb, *chain, &res), TC_ACT_SHOT);
	KTEST_EXPECT_EQ(res.classid, 0x10007u);
	// The first action changed the packet: the next ones may change it too.
	KTEST_EXPECT_EQ(skb->tc_verdict & (TC_VERD_MUNGED | TC_VERD_OK2MUNGE), TC_VERD_OK2MUNGE);
	// A packet an earlier pass marked skips every action.
	skb->tc_verdict = TC_VERD_NCLS;
	KTEST_EXPECT_EQ(tc_classify(skb, *chain, &res), TC_ACT_OK);
	KTEST_EXPECT_EQ(skb->tc_verdict, 0);
	skb->protocol = arp;
	KTEST_EXPECT_EQ(tc_classify(skb, *chain, &res), -1);
	kfree_skb(skb);
	// The dump shows the element with both actions, each bound once.
	kt_filter_msg(&m, RTM_GETTFILTER, 0, b.dev, 0x10000, 0, 0, 0, nullptr);
	KTEST_EXPECT_EQ(b.c.dump(&m, RTM_NEWTFILTER), 2);
	KTEST_EXPECT_EQ(b.filter(RTM_DELTFILTER, 0, 0, 1, ip), 0);
	KTEST_EXPECT_EQ(tcf_unregister_action(&kt_act_ops), 0);
}

KTEST(cls, an_old_style_policer_is_one_bound_action)
{
	cls_registered kind;
	KTEST_ASSERT(tcf_register_action(&kt_police_ops, 15) == 0);
	filter_bench b;
	KTEST_ASSERT(b.open());
	kt_msg m;
	kt_filter_msg(&m, RTM_NEWTFILTER, CREATE, b.dev, 0x10000, 1, 1, ip, "ktcls");
	m.nest(TCA_OPTIONS);
	m.nest(KT_CLS_POLICE);
	const kt_act_parm parm = {.index = 0, .verdict = TC_ACT_OK};
	m.put(KT_ACT_PARMS, &parm, sizeof(parm));
	m.end();
	m.end();
	KTEST_EXPECT_EQ(b.request(&m), 0);
	// The element's message holds the policer's own dump under the policer attribute, and
	// its counters in the legacy form beside the options.
	kt_filter_msg(&m, RTM_GETTFILTER, NLM_F_ECHO, b.dev, 0x10000, 1, 1, ip, nullptr);
	KTEST_EXPECT_EQ(b.request(&m), 0);
	const nlmsghdr *n = b.c.last(RTM_NEWTFILTER);
	KTEST_ASSERT(n);
	netlink_attr *tb[TCA_MAX + 1];
	KTEST_ASSERT(nlmsg_parse(n, sizeof(tc_header), tb, TCA_MAX, nullptr) == 0 &&
		     tb[TCA_OPTIONS]);
	KTEST_EXPECT(tb[TCA_STATS] && nla_len(tb[TCA_STATS]) == int(sizeof(tc_stats)));
	netlink_attr *opt[KT_CLS_MAX + 1];
	KTEST_ASSERT(nla_parse(opt, KT_CLS_MAX, static_cast<netlink_attr *>(nla_data(tb[TCA_OPTIONS])),
			       nla_len(tb[TCA_OPTIONS]), nullptr) == 0);
	KTEST_EXPECT(!opt[KT_CLS_ACT]);
	netlink_attr *police = opt[KT_CLS_POLICE];
	KTEST_ASSERT(police);
	netlink_attr *p = nla_find(static_cast<netlink_attr *>(nla_data(police)), nla_len(police),
				   KT_ACT_PARMS);
	kt_act_parm got = {};
	KTEST_ASSERT(p && nla_len(p) == int(sizeof(got)));
	memcpy(&got, nla_data(p), sizeof(got));
	KTEST_EXPECT(got.refcnt == 1 && got.bindcnt == 1);
	kt_act_cleanups = 0;
	KTEST_EXPECT_EQ(b.filter(RTM_DELTFILTER, 0, 0, 1, ip), 0);
	KTEST_EXPECT_EQ(kt_act_cleanups, 1);
	KTEST_EXPECT_EQ(tcf_unregister_action(&kt_police_ops), 0);
}

} // namespace kernel

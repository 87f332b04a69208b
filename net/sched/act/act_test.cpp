// Action messages as a client sends them, with the test action kind: registration, the
// module request for a missing kind (and the request started again when the kind arrives
// with it), index allocation, instances a filter holds refusing deletion and flush,
// get, delete and flush answers, dumps in parts that end, and execution of a list.
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/net/sched/act_api.h>
#include <kernel/net/netlink/netlink.h>
#include "../pkt_cls.h"
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/net/core/skbuff.h>
#include <lib/byteorder.h>
#include <lib/err.h>
#include <lib/string.h>

#include "../tc_test_kinds.h"

namespace kernel {

namespace {

const u16 ip = cpu_to_be16(0x0800);

struct action_bench {
	kt_client c, mon;
	bool registered = false;

	bool
	open(bool with_kind = true)
	{
		if (with_kind && tcf_register_action(&kt_act_ops, 15) != 0)
			return false;
		registered = with_kind;
		return c.open() && mon.open();
	}

	~action_bench()
	{
		c.close();
		mon.close();
		if (registered)
			(void)tcf_unregister_action(&kt_act_ops);
	}

	// A request of type with a table of entries, the monitor's view collected.
	int
	request(kt_msg *m)
	{
		(void)mon.drain();
		const int err = c.request(m);
		(void)mon.drain();
		return err;
	}

	int
	add(u32 index, u16 flags = 0, const char *kind = "ktact")
	{
		kt_msg m;
		start(&m, RTM_NEWACTION, flags);
		kt_action_entry(&m, 1, kind, {.index = index, .verdict = TC_ACT_OK});
		m.end();
		return request(&m);
	}

	// Get or delete of the listed indexes (0 ends the list).
	int
	by_index(u16 type, const u32 *indexes, int n, const char *kind = "ktact")
	{
		kt_msg m;
		start(&m, type, 0);
		for (int i = 0; i < n; i++) {
			m.nest(u16(i + 1));
			if (kind)
				m.put_str(TCA_ACT_KIND, kind);
			if (indexes[i])
				m.put_u32(TCA_ACT_INDEX, indexes[i]);
			m.end();
		}
		m.end();
		return request(&m);
	}

	int
	flush(const char *kind = "ktact")
	{
		kt_msg m;
		start(&m, RTM_DELACTION, NLM_F_ROOT);
		m.nest(1);
		m.put_str(TCA_ACT_KIND, kind);
		m.end();
		m.end();
		return request(&m);
	}

	// The dump of a kind: the number of instances in all its messages, -1 when it did
	// not end.
	int
	dump(int *messages)
	{
		kt_msg m;
		start(&m, RTM_GETACTION, 0);
		m.nest(1);
		m.put_str(TCA_ACT_KIND, "ktact");
		m.end();
		m.end();
		*messages = c.dump(&m, RTM_GETACTION);
		if (*messages < 0)
			return -1;
		int n = 0;
		for (int i = 0; i < c.count; i++) {
			const auto *h = reinterpret_cast<const nlmsghdr *>(c.replies[i].copy);
			if (c.replies[i].type != RTM_GETACTION)
				continue;
			const netlink_attr *table = nlmsg_attrdata(h, sizeof(tcamsg));
			const netlink_attr *a;
			int rem;
			nla_for_each_attr(a, static_cast<const netlink_attr *>(nla_data(table)), nla_len(table), rem)
				n++;
		}
		return n;
	}

	static void
	start(kt_msg *m, u16 type, u16 flags)
	{
		const tcamsg t = {};
		m->start(type, flags, &t, sizeof(t));
		m->nest(TCA_ACT_TAB);
	}
};

// The dumped parameters of the instance in a reply's table entry at position pos.
bool
reply_parm(const nlmsghdr *h, int pos, kt_act_parm *parm)
{
	netlink_attr *table = nla_find(nlmsg_attrdata(h, sizeof(tcamsg)),
				       nlmsg_attrlen(h, sizeof(tcamsg)), TCA_ACT_TAB);
	netlink_attr *entry = table ? nla_find(static_cast<netlink_attr *>(nla_data(table)),
					       nla_len(table), pos)
				    : nullptr;
	netlink_attr *opt = entry ? nla_find(static_cast<netlink_attr *>(nla_data(entry)),
					     nla_len(entry), TCA_ACT_OPTIONS)
				  : nullptr;
	netlink_attr *p = opt ? nla_find(static_cast<netlink_attr *>(nla_data(opt)), nla_len(opt),
					 KT_ACT_PARMS)
			      : nullptr;
	if (!p || nla_len(p) < int(sizeof(*parm)))
		return false;
	memcpy(parm, nla_data(p), sizeof(*parm));
	return true;
}

} // namespace

KTEST(act, kinds_register_once)
{
	tcf_action_ops no_act = {.kind = "ktnoact", .type = 1002, .dump = kt_act_ops.dump,
				 .init = kt_act_ops.init};
	KTEST_EXPECT_EQ(tcf_register_action(&no_act, 15), -EINVAL);
	KTEST_EXPECT_EQ(tcf_register_action(&kt_act_ops, 15), 0);
	tcf_action_ops same_type = kt_police_ops;
	same_type.type = kt_act_ops.type;
	KTEST_EXPECT_EQ(tcf_register_action(&same_type, 15), -EEXIST);
	tcf_action_ops same_name = kt_act_ops;
	same_name.type = 1003;
	KTEST_EXPECT_EQ(tcf_register_action(&same_name, 15), -EEXIST);
	KTEST_EXPECT_EQ(tcf_unregister_action(&kt_act_ops), 0);
	KTEST_EXPECT_EQ(tcf_unregister_action(&kt_act_ops), -ENOENT);
}

KTEST(act, a_missing_kind_is_asked_for_once)
{
	action_bench b;
	KTEST_ASSERT(b.open(false));
	{
		kt_modprobe loader;
		KTEST_EXPECT_EQ(b.add(0), -ENOENT);
		KTEST_EXPECT_EQ(loader.count("act_ktact"), 1);
		KTEST_EXPECT_EQ(b.mon.seen(RTM_NEWACTION), 0);
		KTEST_EXPECT_EQ(b.add(0, 0, "a-much-too-long-kind"), -EINVAL);
		const u32 one = 1;
		KTEST_EXPECT_EQ(b.by_index(RTM_GETACTION, &one, 1), -EINVAL);
		KTEST_EXPECT_EQ(b.flush(), -EINVAL);
		KTEST_EXPECT_EQ(loader.count("act_ktact"), 1);
	}
	{
		kt_modprobe loader("act_ktact");
		KTEST_EXPECT_EQ(b.add(0), 0);
		KTEST_EXPECT_EQ(loader.count("act_ktact"), 1);
		KTEST_EXPECT_EQ(b.mon.seen(RTM_NEWACTION), 1);
	}
	KTEST_EXPECT_EQ(b.flush(), 0);
	KTEST_EXPECT_EQ(tcf_unregister_action(&kt_act_ops), 0);
}

KTEST(act, index_allocation_skips_zero_and_indexes_in_use)
{
	action_bench b;
	KTEST_ASSERT(b.open());
	tcf_action_hash *h = kt_act_ops.hinfo;
	struct {
		u32 index;	// 0: a new one
		u32 last;	// the last index handed out before
		u32 got;
	} adds[] = {
		{1, 0, 1}, {2, 0, 2}, {0, 0, 3},		// 1 and 2 in use
		{0xFFFFFFFF, 3, 0xFFFFFFFF}, {0, 0xFFFFFFFE, 4},	// past the top, 0 and 1-3 skipped
	};
	for (const auto &a : adds) {
		h->index = a.last;
		KTEST_EXPECT_EQ(b.add(a.index), 0);
		kt_act_parm parm;
		const nlmsghdr *n = b.mon.last(RTM_NEWACTION);
		KTEST_EXPECT(n && reply_parm(n, 1, &parm) && parm.index == a.got);
	}
	KTEST_EXPECT_EQ(b.add(2), -EEXIST);
	KTEST_EXPECT_EQ(b.add(2, NLM_F_REPLACE), 0);
	KTEST_EXPECT_EQ(b.flush(), 0);
	const nlmsghdr *n = b.mon.last(RTM_DELACTION);
	KTEST_EXPECT(n && (n->nlmsg_flags & NLM_F_ROOT));
}

KTEST(act, instances_a_filter_holds_refuse_deletion)
{
	action_bench b;
	KTEST_ASSERT(b.open());
	KTEST_ASSERT(register_tcf_proto_ops(&kt_cls_ops) == 0);
	net_device *dev = kt_tc_device(1);
	KTEST_ASSERT(dev);
	// Indexes 1 and 8 first on their own, then both 7 (new) and 8 bound by a filter
	// element. 1 comes first in the hash: a flush must not take it before it meets 7.
	KTEST_EXPECT_EQ(b.add(1), 0);
	KTEST_EXPECT_EQ(b.add(8), 0);
	kt_msg m;
	kt_filter_msg(&m, RTM_NEWTFILTER, NLM_F_CREATE, dev, 0, 1, 1, ip, "ktcls");
	m.nest(TCA_OPTIONS);
	m.nest(KT_CLS_ACT);
	kt_action_entry(&m, 1, "ktact", {.index = 7, .verdict = TC_ACT_OK});
	kt_action_entry(&m, 2, "ktact", {.index = 8, .verdict = TC_ACT_OK});
	m.end();
	m.end();
	KTEST_EXPECT_EQ(b.request(&m), 0);

	kt_act_cleanups = 0;
	const u32 seven = 7, eight = 8, both[] = {8, 7};
	struct {
		const char *what;
		int err;
	} refusals[] = {{"7", 0}, {"8", 0}, {"8 and 7", 0}, {"the flush", 0}};
	refusals[0].err = b.by_index(RTM_DELACTION, &seven, 1);
	refusals[1].err = b.by_index(RTM_DELACTION, &eight, 1);
	refusals[2].err = b.by_index(RTM_DELACTION, both, 2);
	refusals[3].err = b.flush();
	for (const auto &r : refusals)
		if (r.err != -EPERM)
			ktest_fail(ktest_self, __FILE__, __LINE__, "deleting %s: %d", r.what, r.err);
	KTEST_EXPECT_EQ(kt_act_cleanups, 0);
	KTEST_EXPECT_EQ(b.mon.seen(RTM_DELACTION), 0);
	const u32 one = 1;
	KTEST_EXPECT_EQ(b.by_index(RTM_GETACTION, &one, 1), 0);
	// Both still there, with their counts as the get shows them.
	KTEST_EXPECT_EQ(b.by_index(RTM_GETACTION, both, 2), 0);
	kt_act_parm parm;
	const nlmsghdr *n = b.c.last(RTM_GETACTION);
	KTEST_EXPECT(n && reply_parm(n, 1, &parm) && parm.refcnt == 2 && parm.bindcnt == 1);
	KTEST_EXPECT(n && reply_parm(n, 2, &parm) && parm.refcnt == 1 && parm.bindcnt == 1);

	// The filter's deletion releases its binds: 7 goes with it, 8 stays unbound.
	kt_filter_msg(&m, RTM_DELTFILTER, 0, dev, 0, 0, 1, ip, nullptr);
	KTEST_EXPECT_EQ(b.request(&m), 0);
	KTEST_EXPECT_EQ(kt_act_cleanups, 1);
	KTEST_EXPECT_EQ(b.by_index(RTM_GETACTION, &seven, 1), -ENOENT);
	KTEST_EXPECT_EQ(b.by_index(RTM_DELACTION, &eight, 1), 0);
	KTEST_EXPECT_EQ(b.mon.seen(RTM_DELACTION), 1);
	KTEST_EXPECT_EQ(b.by_index(RTM_GETACTION, &eight, 1), -ENOENT);
	KTEST_EXPECT_EQ(b.flush(), 0);
	kt_tc_device_free(dev);
	KTEST_EXPECT_EQ(unregister_tcf_proto_ops(&kt_cls_ops), 0);
}

KTEST(act, get_delete_and_flush_answer_each_request)
{
	action_bench b;
	KTEST_ASSERT(b.open());
	for (u32 i = 1; i <= 3; i++)
		KTEST_EXPECT_EQ(b.add(i), 0);
	const u32 none = 0, nine = 9, two = 2, twice[] = {1, 1}, one_three[] = {1, 3};
	struct {
		const char *what;
		u16 type;
		const u32 *indexes;
		int n;
		const char *kind;
		int err;
		int replies;	// to the requester
		int notes;	// to the group
	} steps[] = {
		{"get without an index", RTM_GETACTION, &none, 1, "ktact", -EINVAL, 0, 0},
		{"get of a kind nobody has", RTM_GETACTION, &two, 1, "ktnone", -EINVAL, 0, 0},
		{"get without a kind", RTM_GETACTION, &two, 1, nullptr, -EINVAL, 0, 0},
		{"get of a missing index", RTM_GETACTION, &nine, 1, "ktact", -ENOENT, 0, 0},
		{"get", RTM_GETACTION, &two, 1, "ktact", 0, 1, 0},
		{"delete one twice over", RTM_DELACTION, twice, 2, "ktact", -EINVAL, 0, 0},
		{"delete two", RTM_DELACTION, one_three, 2, "ktact", 0, 0, 1},
		{"delete them again", RTM_DELACTION, one_three, 2, "ktact", -ENOENT, 0, 0},
	};
	for (const auto &s : steps) {
		const int err = b.by_index(s.type, s.indexes, s.n, s.kind);
		const int replies = b.c.seen(s.type), notes = b.mon.seen(s.type);
		if (err != s.err || replies != s.replies || notes != s.notes)
			ktest_fail(ktest_self, __FILE__, __LINE__,
				   "%s: %d with %d replies and %d notifications, not %d, %d, %d", s.what,
				   err, replies, notes, s.err, s.replies, s.notes);
	}
	// No table at all.
	kt_msg m;
	const tcamsg t = {};
	m.start(RTM_GETACTION, 0, &t, sizeof(t));
	const u32 mark = ktest_log_mark();
	KTEST_EXPECT_EQ(b.request(&m), -EINVAL);
	KTEST_EXPECT(ktest_logged_since(mark, "tc_ctl_action: received NO action attribs"));
	// The flush takes what is left (2) and says how many went; one with none says nothing.
	KTEST_EXPECT_EQ(b.flush(), 0);
	KTEST_EXPECT_EQ(b.mon.seen(RTM_DELACTION), 1);
	KTEST_EXPECT_EQ(b.flush(), 0);
	KTEST_EXPECT_EQ(b.mon.seen(RTM_DELACTION), 0);
	KTEST_EXPECT_EQ(b.by_index(RTM_GETACTION, &two, 1), -ENOENT);
}

KTEST(act, dumps_come_in_parts_of_32_and_end)
{
	action_bench b;
	KTEST_ASSERT(b.open());
	struct {
		u32 instances;
		int dumped;
		int messages;
	} cases[] = {{0, 0, 0}, {3, 3, 1}, {40, 40, 2}};
	u32 made = 0;
	for (const auto &c : cases) {
		while (made < c.instances)
			KTEST_EXPECT_EQ(b.add(++made), 0);
		int messages;
		const int dumped = b.dump(&messages);
		if (dumped != c.dumped || messages != c.messages)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%u instances: %d in %d messages",
				   c.instances, dumped, messages);
	}
	KTEST_EXPECT_EQ(b.flush(), 0);
	// A dump request without a kind ends at once.
	kt_msg m;
	action_bench::start(&m, RTM_GETACTION, 0);
	m.end();
	const u32 mark = ktest_log_mark();
	KTEST_EXPECT_EQ(b.c.dump(&m, RTM_GETACTION), 0);
	KTEST_EXPECT(ktest_logged_since(mark, "tc_dump_action: action bad kind"));
}

KTEST(act, a_list_runs_in_order_by_its_verdicts)
{
	KTEST_ASSERT(tcf_register_action(&kt_act_ops, 15) == 0);
	struct {
		const char *what;
		int n;
		kt_act_parm parms[3];
		u16 verdict_word;	// the packet's, before
		int result;
		u32 packets[3];		// each action's
		u16 after;
	} cases[] = {
		{"an empty list", 0, {}, 0, TC_ACT_UNSPEC, {}, 0},
		{"pipe, pipe, ok", 3, {{.verdict = TC_ACT_PIPE}, {.verdict = TC_ACT_PIPE}, {.verdict = TC_ACT_OK}}, 0, TC_ACT_OK, {1, 1, 1}, 0},
		{"shot ends it", 2, {{.verdict = TC_ACT_SHOT}, {.verdict = TC_ACT_OK}}, 0, TC_ACT_SHOT, {1, 0}, 0},
		{"repeat runs the same again", 2, {{.verdict = TC_ACT_PIPE, .repeats = 2}, {.verdict = TC_ACT_STOLEN}}, 0, TC_ACT_STOLEN, {3, 1}, 0},
		{"a change allows more", 1, {{.verdict = TC_ACT_OK, .munge = 1}}, 0, TC_ACT_OK, {1}, TC_VERD_OK2MUNGE},
		{"the skip bit runs nothing", 2, {{.verdict = TC_ACT_SHOT}, {.verdict = TC_ACT_SHOT}}, TC_VERD_NCLS, TC_ACT_OK, {0, 0}, 0},
	};
	sk_buff *skb = alloc_skb(64, GFP_KERNEL);
	KTEST_ASSERT(skb);
	for (const auto &c : cases) {
		// The list as a filter's extensions would hold it: built from a table.
		kt_msg m;
		m.start(0, 0, nullptr, 0);
		m.nest(1);
		for (int i = 0; i < c.n; i++)
			kt_action_entry(&m, u16(i + 1), "ktact", c.parms[i]);
		m.end();
		list_link actions;
		list_init(&actions);
		rtnl_lock();
		const int made = c.n ? tcf_action_create_list(&init_net,
							      reinterpret_cast<netlink_attr *>(m.buf + NLMSG_HDRLEN),
							      nullptr, nullptr, 0, 1, &actions)
				     : 0;
		rtnl_unlock();
		KTEST_EXPECT_EQ(made, 0);
		skb->tc_verdict = c.verdict_word;
		const int result = tcf_action_exec(skb, &actions, nullptr);
		bool counts = true;
		int i = 0;
		tcf_action *a;
		list_for_each_entry(a, &actions, list)
			counts &= a->priv->bstats.packets == c.packets[i++];
		if (result != c.result || !counts || skb->tc_verdict != c.after)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: %d, counts %s, word %#x", c.what,
				   result, counts ? "right" : "wrong", skb->tc_verdict);
		(void)tcf_action_list_release(&actions, 1);
	}
	kfree_skb(skb);
	KTEST_EXPECT_EQ(tcf_unregister_action(&kt_act_ops), 0);
}

// A walk asked for a type it does not know warns; a run of its own, as a run of every suite
// counts warnings as failures.
KTEST(act_warnings, the_default_walk_warns_of_an_unknown_type)
{
	if (!ktest_named_alone("act_warnings"))
		return;
	KTEST_ASSERT(tcf_register_action(&kt_act_ops, 15) == 0);
	sk_buff *skb = alloc_skb(NLMSG_GOODSIZE, GFP_KERNEL);
	KTEST_ASSERT(skb);
	netlink_dump_state cb = {};
	tcf_action a = {.ops = &kt_act_ops};
	const u32 mark = ktest_log_mark();
	KTEST_EXPECT_EQ(kt_act_ops.walk(skb, &cb, RTM_NEWACTION, &a), -EINVAL);
	KTEST_EXPECT(ktest_logged_since(mark, "tcf_generic_walker: unknown action 48"));
	KTEST_EXPECT_EQ(skb->len, 0u);
	kfree_skb(skb);
	KTEST_EXPECT_EQ(tcf_unregister_action(&kt_act_ops), 0);
}

} // namespace kernel

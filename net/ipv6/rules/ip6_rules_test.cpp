// IPv6 policy rules from rule messages of a kernel netlink socket: the default rules; the
// default preference; the reject actions' answers to an output lookup; a table rule whose
// table has no route lets the next rule decide; and hostile requests, each refused with
// nothing added.
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/core/fib_rules.h>
#include <kernel/net/core/flow.h>
#include <kernel/net/ipv6/ip6_fib.h>
#include <kernel/net/ipv6/ip6_route.h>
#include <kernel/net/core/net_namespace.h>
#include <ktest/netlink_test_client.h>
#include <lib/string.h>
#include <uapi/netlink/fib_rules.h>
#include <uapi/netlink/rtnetlink.h>

namespace kernel {

namespace {

struct rule_request6 : netlink_test_request {
	rule_request6(u16 type, u8 action, u8 dst_len = 0, u8 src_len = 0)
		: netlink_test_request(type, 0, &blank, sizeof(blank))
	{
		auto *frh = reinterpret_cast<fib_rule_hdr *>(buf + NLMSG_HDRLEN);
		frh->family = 10;
		frh->action = action;
		frh->dst_len = dst_len;
		frh->src_len = src_len;
	}

private:
	static constexpr fib_rule_hdr blank = {};
};

constexpr in6_addr prefix77 = {{{0x20, 0x01, 0x0d, 0xb8, 0, 0x77}}};

fib_rules_family_ops *
ops6()
{
	return fib6_state(&init_net)->rules_ops;
}

unsigned
rule_count()
{
	unsigned n = 0;
	list_link *pos;
	list_for_each(pos, &ops6()->rules_list)
		n++;
	return n;
}

// The output lookup's error towards 2001:db8:77::<last>.
int
lookup_error(u8 last)
{
	in6_addr daddr = prefix77;
	daddr.s6_addr[15] = last;
	flow_key fl = {};
	memcpy(fl.u.ip6.daddr, &daddr, 16);
	dst *entry = ip6_route_output(&init_net, nullptr, &fl);
	const int err = entry->error;
	dst_release(entry);
	return err;
}

} // namespace

KTEST(ip6rules, defaults_and_the_reject_actions_answer_lookups)
{
	KTEST_ASSERT(ops6() != nullptr);
	KTEST_EXPECT_EQ(rule_count(), 2u);
	const policy_rule *first = list_entry(ops6()->rules_list.next, policy_rule, list);
	const policy_rule *second = list_entry(first->list.next, policy_rule, list);
	KTEST_EXPECT(first->pref == 0 && first->table == RT6_TABLE_LOCAL);
	KTEST_EXPECT(second->pref == 32766 && second->table == RT6_TABLE_MAIN);
	KTEST_EXPECT_EQ(lookup_error(1), -ENETUNREACH);

	netlink_test_client c;
	KTEST_ASSERT(c.sock != nullptr);
	// (action, last byte of the /128 destination, the lookup's error)
	const struct {
		u8 action;
		u8 last;
		int err;
	} rows[] = {
		{FR_ACT_PROHIBIT, 1, -EACCES},
		{FR_ACT_UNREACHABLE, 2, -ENETUNREACH},
		{FR_ACT_BLACKHOLE, 3, -EINVAL},
		{FR_ACT_POLICY_FAILED, 4, -EACCES},
	};
	for (const auto &row : rows) {
		in6_addr d = prefix77;
		d.s6_addr[15] = row.last;
		rule_request6 add(RTM_NEWRULE, row.action, 128);
		add.attr(FRA_DST, &d, 16);
		KTEST_EXPECT_EQ(c.request(add), 0);
		KTEST_EXPECT_EQ(lookup_error(row.last), row.err);
	}
	// Without a priority: 16383, ahead of main.
	const policy_rule *added = list_entry(first->list.next, policy_rule, list);
	KTEST_EXPECT_EQ(added->pref, 0x3fffu);
	// A table with no route for the flow lets main decide: unreachable there too.
	rule_request6 table(RTM_NEWRULE, FR_ACT_TO_TBL, 64);
	table.attr(FRA_DST, &prefix77, 16).u32_attr(FRA_TABLE, 100).u32_attr(FRA_PRIORITY, 5);
	KTEST_EXPECT_EQ(c.request(table), 0);
	KTEST_EXPECT(fib6_find_table(&init_net, 100) != nullptr);
	KTEST_EXPECT_EQ(lookup_error(9), -ENETUNREACH);
	KTEST_EXPECT_EQ(lookup_error(1), -EACCES);
	for (const auto &row : rows) {
		in6_addr d = prefix77;
		d.s6_addr[15] = row.last;
		rule_request6 del(RTM_DELRULE, row.action, 128);
		del.attr(FRA_DST, &d, 16);
		KTEST_EXPECT_EQ(c.request(del), 0);
	}
	rule_request6 del(RTM_DELRULE, FR_ACT_TO_TBL, 64);
	del.attr(FRA_DST, &prefix77, 16).u32_attr(FRA_TABLE, 100).u32_attr(FRA_PRIORITY, 5);
	KTEST_EXPECT_EQ(c.request(del), 0);
	KTEST_EXPECT_EQ(rule_count(), 2u);
	KTEST_EXPECT_EQ(lookup_error(1), -ENETUNREACH);
}

KTEST(ip6rules, hostile_rule_messages_are_refused_whole)
{
	netlink_test_client c;
	KTEST_ASSERT(c.sock != nullptr);
	const u8 four[4] = {1, 2, 3, 4};
	const char long_name[20] = "abcdefghijklmnopqrs";
	rule_request6 too_long_prefix(RTM_NEWRULE, FR_ACT_TO_TBL, 129);
	too_long_prefix.attr(FRA_DST, &prefix77, 16).u32_attr(FRA_TABLE, 101);
	rule_request6 short_address(RTM_NEWRULE, FR_ACT_TO_TBL, 0, 64);
	short_address.attr(FRA_SRC, four, 4).u32_attr(FRA_TABLE, 101);
	rule_request6 missing_address(RTM_NEWRULE, FR_ACT_TO_TBL, 64);
	missing_address.u32_attr(FRA_TABLE, 101);
	rule_request6 no_table(RTM_NEWRULE, FR_ACT_TO_TBL, 64);
	no_table.attr(FRA_DST, &prefix77, 16);
	rule_request6 bad_name(RTM_NEWRULE, FR_ACT_TO_TBL);
	bad_name.attr(FRA_IIFNAME, long_name, 20).u32_attr(FRA_TABLE, 101);
	rule_request6 short_table(RTM_NEWRULE, FR_ACT_TO_TBL);
	short_table.attr(FRA_TABLE, four, 2);
	// A table attribute of two bytes is out of the attribute's range.
	const struct {
		rule_request6 *request;
		int err;
	} rows[] = {{&too_long_prefix, -EINVAL}, {&short_address, -EINVAL},
		    {&missing_address, -EINVAL}, {&no_table, -EINVAL},
		    {&bad_name, -EINVAL},	 {&short_table, -ERANGE}};
	for (const auto &row : rows) {
		KTEST_EXPECT_EQ(c.request(*row.request), row.err);
		KTEST_EXPECT_EQ(rule_count(), 2u);
	}
	KTEST_EXPECT(fib6_find_table(&init_net, 101) == nullptr);
}

} // namespace kernel

// The rule family of the test image, registered at boot under FIB_RULES_TEST_FAMILY with
// its three default rules, so that programs can drive the rule messages over routing
// netlink. Its rules match IPv4-like flows by source and destination prefix and TOS; the
// table action stores the table in the lookup's result, and a prohibit rule answers
// -EACCES.
#include <kernel/errno.h>
#include <kernel/init/initcall.h>
#include <kernel/net/core/flow.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/netlink/netlink.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/printk/printk.h>
#include <lib/byteorder.h>
#include <lib/err.h>
#include <lib/netlink.h>

#include "fib_rules_test_family.h"

namespace kernel {

namespace {

// These hooks are what the generic rule code calls for this family: configure fills a rule from a
// request, match tests a flow against it, action and suppress decide whether its table ends the
// walk, and compare and fill serve requests that name or report a rule. Each hook gets the common
// policy_rule and casts it to fib_rules_test_rule, which works because that is its first member
// and rule_bytes reserves the larger size. Addresses stay in network order throughout.
fib_rules_test_rule *
test_rule_of(policy_rule *rule)
{
	return reinterpret_cast<fib_rules_test_rule *>(rule);
}

// Gives the mask in network order, to be applied to addresses directly: 16 gives 255.255.0.0.
// Length 0 is handled apart because a shift by 32 is undefined; len must not exceed 32.
u32
prefix_mask(u8 len)
{
	return len ? cpu_to_be32(~0u << (32 - len)) : 0;
}

bool
table_is_empty(const fib_rules_test_tables *tables, u32 table)
{
	for (int i = 0; i < tables->empty_count; i++) {
		if (tables->empty[i] == table)
			return true;
	}
	return false;
}

int
test_action(policy_rule *rule, flow_key *, int, lookup_arg *arg)
{
	switch (rule->action) {
	case FR_ACT_TO_TBL:
		break;
	case FR_ACT_PROHIBIT:
		return -EACCES;
	default:
		return -EINVAL;
	}
	const auto *tables = static_cast<const fib_rules_test_tables *>(arg->lookup_ptr);
	// -EAGAIN sends the walk on to the next rule. Without a tables record, every table counts as
	// having a route.
	if (tables && table_is_empty(tables, rule->table))
		return -EAGAIN;
	static_cast<fib_rules_test_result *>(arg->result)->table = rule->table;
	return 0;
}

// As routes whose prefix is no longer than the rule's limit are refused.
bool
test_suppress(policy_rule *rule, lookup_arg *arg)
{
	const auto *tables = static_cast<const fib_rules_test_tables *>(arg->lookup_ptr);
	return tables && rule->suppress_prefix != -1 && tables->prefix_len <= rule->suppress_prefix;
}

int
test_match(policy_rule *rule, flow_key *fl, int)
{
	const fib_rules_test_rule *r = test_rule_of(rule);
	return !((fl->u.ip4.saddr ^ r->src) & prefix_mask(r->src_len)) &&
	       !((fl->u.ip4.daddr ^ r->dst) & prefix_mask(r->dst_len)) &&
	       (!r->tos || r->tos == fl->common.tos);
}

// With length 0 the attribute is not read, so it may be absent.
u32
address_of(const netlink_attr *attr, u8 len)
{
	return len ? nla_get_u32(attr) & prefix_mask(len) : 0;
}

int
test_configure(policy_rule *rule, sk_buff *, fib_rule_hdr *frh, netlink_attr **tb)
{
	// Table 0 means none was given, which only a rule that looks up a table cannot do without.
	if (rule->action == FR_ACT_TO_TBL && !rule->table)
		return -EINVAL;
	fib_rules_test_rule *r = test_rule_of(rule);
	r->src_len = frh->src_len;
	r->dst_len = frh->dst_len;
	r->tos = frh->tos;
	r->src = address_of(tb[FRA_SRC], frh->src_len);
	r->dst = address_of(tb[FRA_DST], frh->dst_len);
	return 0;
}

int
test_compare(policy_rule *rule, fib_rule_hdr *frh, netlink_attr **tb)
{
	const fib_rules_test_rule *r = test_rule_of(rule);
	// Fields left zero in the request are wildcards; a prefix given must agree in both length and
	// masked address.
	return (!frh->src_len || (frh->src_len == r->src_len &&
				  address_of(tb[FRA_SRC], frh->src_len) == r->src)) &&
	       (!frh->dst_len || (frh->dst_len == r->dst_len &&
				  address_of(tb[FRA_DST], frh->dst_len) == r->dst)) &&
	       (!frh->tos || frh->tos == r->tos);
}

int
test_fill(policy_rule *rule, sk_buff *skb, fib_rule_hdr *frh)
{
	const fib_rules_test_rule *r = test_rule_of(rule);
	frh->src_len = r->src_len;
	frh->dst_len = r->dst_len;
	frh->tos = r->tos;
	if ((r->dst_len && nla_put_u32(skb, FRA_DST, r->dst)) ||
	    (r->src_len && nla_put_u32(skb, FRA_SRC, r->src)))
		return -EMSGSIZE;
	return 0;
}

size_t
test_payload_size(policy_rule *)
{
	// An upper bound: both addresses are counted even when test_fill leaves one out.
	return 2 * nla_total_size(4);
}

int
fib_rules_test_family_start()
{
	rtnl_lock();
	fib_rules_family_ops *ops = fib_rules_register(&fib_rules_test_template, &init_net);
	int err = IS_ERR(ops) ? int(PTR_ERR(ops)) : fib_rules_test_add_defaults(ops);
	// A family without all its defaults is taken down again; an error pointer was never
	// registered.
	if (err && !IS_ERR(ops))
		fib_rules_unregister(ops);
	rtnl_unlock();
	if (err)
		printk(KERN_ERR "fib_rules: the test family cannot register: %d\n", err);
	return err;
}

} // namespace

const fib_rules_family_ops fib_rules_test_template = {
	.family = FIB_RULES_TEST_FAMILY,
	.rule_bytes = sizeof(fib_rules_test_rule),
	.addr_bytes = 4,
	.action = test_action,
	.suppress = test_suppress,
	.match = test_match,
	.configure = test_configure,
	.compare = test_compare,
	.fill = test_fill,
	.default_preference = fib_default_rule_pref,
	.payload_size = test_payload_size,
	.notify_group = RTNLGRP_FIB_RULES_TEST,
};

int
fib_rules_test_add_defaults(fib_rules_family_ops *ops)
{
	// Stops at the first failure and leaves earlier rules in place, so the caller has to
	// unregister the family.
	int err = fib_default_rule_add(ops, 0, 255, FIB_RULE_PERMANENT);
	if (!err)
		err = fib_default_rule_add(ops, 32766, 254, 0);
	if (!err)
		err = fib_default_rule_add(ops, 32767, 253, 0);
	return err;
}

late_initcall(fib_rules_test_family_start);

} // namespace kernel

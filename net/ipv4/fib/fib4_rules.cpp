// IPv4 policy rules: the family's rule record and operations for the rule framework, the
// three default rules of every namespace (0 local, 32766 main, 32767 default), and the
// rule-based lookup the front end switches to once a namespace has custom rules.
//
// Rules change under RTNL; __fib_lookup runs under RCU like the framework's walk.
#include <kernel/errno.h>
#include <kernel/net/core/fib_rules.h>
#include <kernel/net/core/flow.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/netlink.h>
#include <kernel/net/ipv4/route.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <lib/byteorder.h>
#include <lib/err.h>
#include <lib/netlink.h>
#include <uapi/netlink/fib_rules.h>
#include <uapi/net/sockaddr.h>

#include "fib_internal.h"

namespace kernel {

namespace {

// Plugs IPv4 into the generic policy rule framework through a table of callbacks. fib_rules_lookup
// walks a namespace's rules, calling the match, action and suppress callbacks, and __fib_lookup
// wraps that walk for fib_route_lookup. Configuring or deleting a rule sets has_custom_rules,
// which moves route lookups from the direct table search to this walk. The callbacks also keep
// class_tag_users in step with the rules that carry a tag.
constexpr u8 RULE_TOS_BITS = 0x1e;

// common has to stay first: the framework handles policy_rule pointers, and ipv4_rule casts them
// back to this type. rule_bytes in the operations tells it the full size.
struct ipv4_policy_rule {
	policy_rule common;
	u8 dst_len;
	u8 src_len;
	// 0 matches any value.
	u8 tos;
	u32 src;		// network order
	u32 src_mask;
	u32 dst;
	u32 dst_mask;
	u32 class_tag;		// FRA_FLOW
};

ipv4_policy_rule *
ipv4_rule(policy_rule *rule)
{
	return reinterpret_cast<ipv4_policy_rule *>(rule);
}

// Gives a network-order mask: 24 becomes 255.255.255.0. Length 0 is handled apart because shifting
// a 32-bit value by 32 is undefined.
u32
rule_mask(u8 len)
{
	return len ? cpu_to_be32(~0u << (32 - len)) : 0;
}

// Turns a matched rule into a result: a lookup in its table, or the error its action stands for.
int
fib4_rule_run_action(policy_rule *rule, flow_key *fl, int flags, lookup_arg *arg)
{
	switch (rule->action) {
	case FR_ACT_TO_TBL:
		break;
	case FR_ACT_UNREACHABLE:
		return -ENETUNREACH;
	case FR_ACT_PROHIBIT:
		return -EACCES;
	default:
		return -EINVAL;
	}
	// A rule may name a table that does not exist yet. -EAGAIN then says that this rule has no
	// answer, unlike the final errors above.
	fib_table *table = fib_table_find(rule->net, rule->table);
	if (!table)
		return -EAGAIN;
	return fib_table_lookup(table, fl, static_cast<fib_lookup_result *>(arg->result), flags);
}

// Decides whether a route that was found should be discarded. With suppress_prefix 0 a default
// route (length 0) is dropped and a /24 kept; a suppress_group of -1 turns off the device group
// test.
bool
fib4_rule_suppress_check(policy_rule *rule, lookup_arg *arg)
{
	auto *res = static_cast<fib_lookup_result *>(arg->result);
	const net_device *dev = res->fi ? res->fi->nexthops[res->nexthop_index].dev : nullptr;
	const bool suppressed = res->prefix_len <= rule->suppress_prefix ||
				(rule->suppress_group != -1 && dev && dev->group == rule->suppress_group);
	// A discarded result gives back its reference, but only when the lookup took one; __fib_lookup
	// asks for none.
	if (suppressed && !(arg->flags & FIB_LOOKUP_NOREF))
		fib_info_put(res->fi);
	return suppressed;
}

int
fib4_rule_matches(policy_rule *rule, flow_key *fl, int)
{
	const ipv4_policy_rule *r = ipv4_rule(rule);
	return !((fl->u.ip4.saddr ^ r->src) & r->src_mask) &&
	       !((fl->u.ip4.daddr ^ r->dst) & r->dst_mask) && (!r->tos || r->tos == fl->common.tos);
}

// Table 0 with the table action: the first id without a table, made for the rule.
int
fib4_rule_auto_table(policy_rule *rule) REQUIRES(rtnl_mutex)
{
	// Starts at 1 because id 0 would find the main table, and stops when the counter wraps back to
	// 0.
	for (u32 id = 1; id; id++) {
		if (fib_table_find(rule->net, id))
			continue;
		fib_table *table = fib_table_create(rule->net, id);
		if (!table)
			return -ENOBUFS;
		rule->table = id;
		return 0;
	}
	return -ENOBUFS;
}

int
fib4_rule_setup(policy_rule *rule, sk_buff *, fib_rule_hdr *frh, netlink_attr **tb)
	REQUIRES(rtnl_mutex)
{
	if (frh->tos & ~RULE_TOS_BITS)
		return -EINVAL;
	// Done before anything is counted or stored, as it is the last step that can fail; a failure
	// therefore leaves class_tag_users unchanged.
	if (rule->table == RT_TABLE_UNSPEC && rule->action == FR_ACT_TO_TBL) {
		if (int err = fib4_rule_auto_table(rule))
			return err;
	}
	ipv4_policy_rule *r = ipv4_rule(rule);
	fib_netns *fn = fib_net(rule->net);
	if (frh->src_len)
		r->src = nla_get_u32(tb[FRA_SRC]);
	if (frh->dst_len)
		r->dst = nla_get_u32(tb[FRA_DST]);
	if (tb[FRA_FLOW]) {
		r->class_tag = nla_get_u32(tb[FRA_FLOW]);
		// Counts only nonzero tags, the same test fib4_rule_on_delete uses to take the count back.
		if (r->class_tag)
			fn->class_tag_users++;
	}
	r->src_len = frh->src_len;
	r->dst_len = frh->dst_len;
	r->src_mask = rule_mask(frh->src_len);
	r->dst_mask = rule_mask(frh->dst_len);
	r->tos = frh->tos;
	fn->has_custom_rules = true;
	return 0;
}

void
fib4_rule_on_delete(policy_rule *rule)
{
	fib_netns *fn = fib_net(rule->net);
	if (ipv4_rule(rule)->class_tag)
		fn->class_tag_users--;
	// Deleting counts as customizing too: without one of the default rules the direct search
	// through all three tables would give wrong answers. Only fib4_rules_net_init clears the flag.
	fn->has_custom_rules = true;
}

// Compares only what the request specifies; a zero length or tos, or a missing FRA_FLOW, matches
// any rule. A request without a destination thus matches a rule for a /24.
int
fib4_rule_equals(policy_rule *rule, fib_rule_hdr *frh, netlink_attr **tb)
{
	const ipv4_policy_rule *r = ipv4_rule(rule);
	if ((frh->src_len && frh->src_len != r->src_len) ||
	    (frh->dst_len && frh->dst_len != r->dst_len) || (frh->tos && frh->tos != r->tos))
		return 0;
	if (tb[FRA_FLOW] && nla_get_u32(tb[FRA_FLOW]) != r->class_tag)
		return 0;
	if (frh->src_len && nla_get_u32(tb[FRA_SRC]) != r->src)
		return 0;
	if (frh->dst_len && nla_get_u32(tb[FRA_DST]) != r->dst)
		return 0;
	return 1;
}

int
fib4_rule_fill_message(policy_rule *rule, sk_buff *skb, fib_rule_hdr *frh)
{
	const ipv4_policy_rule *r = ipv4_rule(rule);
	frh->dst_len = r->dst_len;
	frh->src_len = r->src_len;
	frh->tos = r->tos;
	if ((r->dst_len && nla_put_u32(skb, FRA_DST, r->dst)) ||
	    (r->src_len && nla_put_u32(skb, FRA_SRC, r->src)) ||
	    (r->class_tag && nla_put_u32(skb, FRA_FLOW, r->class_tag)))
		return -ENOBUFS;
	return 0;
}

// Room for the destination, source and flow attributes that fib4_rule_fill_message may add, 3 * 8
// = 24 bytes. It must grow with any attribute added there.
size_t
fib4_rule_message_size(policy_rule *)
{
	return 3 * nla_total_size(4);
}

// Cached routes may have been chosen by the old rules.
void
fib4_rule_cache_flush(fib_rules_family_ops *ops)
{
	ipv4_route_cache_flush(ops->net);
}

constexpr auto fib4_rule_policy = nla_policy_rows<FRA_MAX + 1>({
	{FRA_IIFNAME, {NLA_NUL_STRING, IFNAMSIZ - 1}},
	{FRA_GOTO, {NLA_U32, 0}},
	{FRA_PRIORITY, {NLA_U32, 0}},
	{FRA_FWMARK, {NLA_U32, 0}},
	{FRA_FLOW, {NLA_U32, 0}},
	{FRA_SUPPRESS_IFGROUP, {NLA_U32, 0}},
	{FRA_SUPPRESS_PREFIXLEN, {NLA_U32, 0}},
	{FRA_TABLE, {NLA_U32, 0}},
});

const fib_rules_family_ops fib4_rules_ops_template = {
	.family = AF_INET,
	.rule_bytes = sizeof(ipv4_policy_rule),
	.addr_bytes = 4,
	.action = fib4_rule_run_action,
	.suppress = fib4_rule_suppress_check,
	.match = fib4_rule_matches,
	.configure = fib4_rule_setup,
	.delete_rule = fib4_rule_on_delete,
	.compare = fib4_rule_equals,
	.fill = fib4_rule_fill_message,
	.default_preference = fib_default_rule_pref,
	.payload_size = fib4_rule_message_size,
	.rules_changed = fib4_rule_cache_flush,
	.notify_group = RTNLGRP_IPV4_RULE,
	.attr_policy = fib4_rule_policy,
};

} // namespace

int
__fib_lookup(net_namespace *net, flow_key *fl, fib_lookup_result *result)
{
	lookup_arg arg = {};
	arg.result = result;
	// No reference is taken on the route, so the result is valid only inside the caller's RCU read
	// section.
	arg.flags = FIB_LOOKUP_NOREF;
	const int err = fib_rules_lookup(fib_net(net)->rules_ops, fl, FIB_LOOKUP_NOREF, &arg);
	result->class_tag = arg.rule ? ipv4_rule(arg.rule)->class_tag : 0;
	// -ESRCH means the rules ran out without an answer, which callers see as an unreachable
	// network.
	return err == -ESRCH ? -ENETUNREACH : err;
}

int
fib4_rules_net_init(net_namespace *net)
{
	// Takes RTNL itself, so the caller must not hold it, and keeps it through the cleanup below.
	rtnl_guard guard;
	fib_rules_family_ops *ops = fib_rules_register(&fib4_rules_ops_template, net);
	int err = IS_ERR(ops) ? int(PTR_ERR(ops)) : 0;
	if (!err)
		err = fib_default_rule_add(ops, 0, RT_TABLE_LOCAL, 0);
	if (!err)
		err = fib_default_rule_add(ops, 32766, RT_TABLE_MAIN, 0);
	if (!err)
		err = fib_default_rule_add(ops, 32767, RT_TABLE_DEFAULT, 0);
	// A failed registration leaves an error pointer, with nothing to unregister.
	if (err && !IS_ERR(ops))
		fib_rules_unregister(ops);
	if (!err) {
		// Published only once all three default rules are in place, so a failed set-up never
		// leaves a pointer to unregistered operations.
		fib_net(net)->rules_ops = ops;
		fib_net(net)->has_custom_rules = false;
	}
	return err;
}

void
fib4_rules_net_exit(net_namespace *net)
{
	fib_rules_unregister(fib_net(net)->rules_ops);
	fib_net(net)->rules_ops = nullptr;
}

} // namespace kernel

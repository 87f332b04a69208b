// IPv6 policy rules: the family's rule record and operations for the rule framework, the
// two default rules of every namespace (0 local, 32766 main), and the rule-driven lookup
// every IPv6 route lookup goes through.
//
// Rules change under RTNL; ipv6_rules_lookup runs under the framework's RCU walk, in
// softirq and process context, and the table lookups take their table locks.
#include <kernel/errno.h>
#include <kernel/net/ipv6/addrconf.h>
#include <kernel/net/core/fib_rules.h>
#include <kernel/net/core/flow.h>
#include <kernel/net/ipv6/ip6_fib.h>
#include <kernel/net/ipv6/ip6_route.h>
#include <kernel/net/ipv6/ipv6.h>
#include <kernel/net/ipv6/ipv6_device.h>
#include "ipv6_rules.h"
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/netlink/netlink.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <lib/byteorder.h>
#include <lib/err.h>
#include <lib/netlink.h>
#include <lib/string.h>
#include <uapi/netlink/fib_rules.h>
#include <uapi/netlink/rtnetlink.h>
#include <uapi/net/sockaddr.h>

namespace kernel {

namespace {

constexpr u32 DEFAULT_PREFERENCE = 0x3fff;

struct ipv6_policy_rule {
	policy_rule common;
	ipv6_prefix_key src;
	ipv6_prefix_key dst;
	u8 tclass;		// 0: any
};

ipv6_policy_rule *
ipv6_rule(policy_rule *rule)
{
	return reinterpret_cast<ipv6_policy_rule *>(rule);
}

const in6_addr *
flow_daddr(const flow_key *fl)
{
	return reinterpret_cast<const in6_addr *>(fl->u.ip6.daddr);
}

const in6_addr *
flow_saddr(const flow_key *fl)
{
	return reinterpret_cast<const in6_addr *>(fl->u.ip6.saddr);
}

// The traffic class of a flow-label word (network order, version bits cleared).
u8
flow_tclass(const flow_key *fl)
{
	return u8(be32_to_cpu(fl->u.ip6.flowlabel) >> 20);
}

bool
prefix_covers(const ipv6_prefix_key *key, const in6_addr *addr)
{
	return !key->plen || ipv6_prefix_equal(&key->addr, addr, unsigned(key->plen));
}

int
ipv6_rule_match(policy_rule *rule, flow_key *fl, int flags)
{
	const ipv6_policy_rule *r = ipv6_rule(rule);
	if (!prefix_covers(&r->dst, flow_daddr(fl)))
		return 0;
	// A flow without a source matches a source rule only when the action checks the
	// source it will get.
	if (r->src.plen) {
		if (flags & RT6_LOOKUP_F_HAS_SADDR) {
			if (!prefix_covers(&r->src, flow_saddr(fl)))
				return 0;
		} else if (!(rule->flags & FIB_RULE_FIND_SADDR)) {
			return 0;
		}
	}
	return !r->tclass || r->tclass == flow_tclass(fl);
}

ipv6_route *
held(ipv6_route *rt)
{
	dst_hold(&rt->base);
	return rt;
}

// The reject answer of a non-table action, held, with its error.
int
reject_action(policy_rule *rule, ipv6_route **out)
{
	const ipv6_route_netns *state = ipv6_route_state(rule->net);
	switch (rule->action) {
	case FR_ACT_UNREACHABLE:
		*out = held(state->ipv6_null_entry);
		return -ENETUNREACH;
	case FR_ACT_PROHIBIT:
		*out = held(state->ipv6_prohibit_entry);
		return -EACCES;
	case FR_ACT_POLICY_FAILED:
		*out = held(state->ipv6_policy_fail_entry);
		return -EACCES;
	default:
		*out = held(state->ipv6_blackhole_entry);
		return -EINVAL;
	}
}

// A flow without a source takes the one selection would give it over rt's device; the
// rule holds only when that source lies in its prefix.
bool
selected_source_fits(policy_rule *rule, ipv6_route *rt, flow_key *fl, int flags)
{
	const ipv6_policy_rule *r = ipv6_rule(rule);
	if (!(rule->flags & FIB_RULE_FIND_SADDR) || !r->src.plen ||
	    (flags & RT6_LOOKUP_F_HAS_SADDR))
		return true;
	in6_addr saddr;
	const net_device *dev = rt->idev ? in6_dev_netdev(rt->idev) : nullptr;
	if (ipv6_dev_get_saddr(rule->net, dev, flow_daddr(fl), unsigned(flags) >> 3, &saddr) ||
	    !prefix_covers(&r->src, &saddr))
		return false;
	memcpy(fl->u.ip6.saddr, &saddr, 16);
	return true;
}

int
ipv6_rule_action(policy_rule *rule, flow_key *fl, int flags, lookup_arg *arg)
{
	auto **out = static_cast<ipv6_route **>(arg->result);
	*out = nullptr;
	if (rule->action != FR_ACT_TO_TBL)
		return reject_action(rule, out);
	fib6_route_table *table = fib6_find_table(rule->net, rule->table);
	if (!table)
		return -EAGAIN;
	auto lookup = reinterpret_cast<ipv6_table_lookup>(arg->lookup_ptr);
	ipv6_route *rt = lookup(rule->net, table, fl, flags);
	if (rt == ipv6_route_state(rule->net)->ipv6_null_entry ||
	    !selected_source_fits(rule, rt, fl, flags)) {
		dst_release(&rt->base);
		return -EAGAIN;
	}
	*out = rt;
	return rt->base.error;
}

bool
ipv6_rule_suppress(policy_rule *rule, lookup_arg *arg)
{
	auto **out = static_cast<ipv6_route **>(arg->result);
	ipv6_route *rt = *out;
	const net_device *dev = rt->idev ? in6_dev_netdev(rt->idev) : nullptr;
	if (rt->dst_key.plen > rule->suppress_prefix &&
	    !(rule->suppress_group != -1 && dev && dev->group == rule->suppress_group))
		return false;
	dst_release(&rt->base);
	*out = nullptr;
	return true;
}

void
copy_prefix(ipv6_prefix_key *key, const netlink_attr *attr, u8 len)
{
	in6_addr addr;
	nla_memcpy(&addr, attr, sizeof(addr));
	ipv6_addr_prefix(&key->addr, &addr, len);
	key->plen = len;
}

int
ipv6_rule_configure(policy_rule *rule, sk_buff *, fib_rule_hdr *frh, netlink_attr **tb)
{
	if (rule->action == FR_ACT_TO_TBL) {
		if (rule->table == 0)
			return -EINVAL;
		if (!fib6_find_or_create_table(rule->net, rule->table))
			return -ENOBUFS;
	}
	ipv6_policy_rule *r = ipv6_rule(rule);
	if (frh->src_len)
		copy_prefix(&r->src, tb[FRA_SRC], frh->src_len);
	if (frh->dst_len)
		copy_prefix(&r->dst, tb[FRA_DST], frh->dst_len);
	r->tclass = frh->tos;
	fib6_state(rule->net)->has_custom_rules = true;
	return 0;
}

void
ipv6_rule_delete(policy_rule *rule)
{
	fib6_state(rule->net)->has_custom_rules = true;
}

bool
attr_address_is(const netlink_attr *attr, const ipv6_prefix_key *key)
{
	in6_addr addr;
	nla_memcpy(&addr, attr, sizeof(addr));
	in6_addr masked;
	ipv6_addr_prefix(&masked, &addr, unsigned(key->plen));
	return ipv6_addr_equal(&masked, &key->addr);
}

int
ipv6_rule_compare(policy_rule *rule, fib_rule_hdr *frh, netlink_attr **tb)
{
	const ipv6_policy_rule *r = ipv6_rule(rule);
	if ((frh->src_len && frh->src_len != r->src.plen) ||
	    (frh->dst_len && frh->dst_len != r->dst.plen) || (frh->tos && frh->tos != r->tclass))
		return 0;
	if (frh->src_len && !attr_address_is(tb[FRA_SRC], &r->src))
		return 0;
	if (frh->dst_len && !attr_address_is(tb[FRA_DST], &r->dst))
		return 0;
	return 1;
}

int
ipv6_rule_fill(policy_rule *rule, sk_buff *skb, fib_rule_hdr *frh)
{
	const ipv6_policy_rule *r = ipv6_rule(rule);
	frh->dst_len = u8(r->dst.plen);
	frh->src_len = u8(r->src.plen);
	frh->tos = r->tclass;
	if ((r->dst.plen && nla_put(skb, FRA_DST, 16, &r->dst.addr) < 0) ||
	    (r->src.plen && nla_put(skb, FRA_SRC, 16, &r->src.addr) < 0))
		return -ENOBUFS;
	return 0;
}

u32
ipv6_rule_default_pref(fib_rules_family_ops *)
{
	return DEFAULT_PREFERENCE;
}

size_t
ipv6_rule_payload_size(policy_rule *)
{
	return 2 * nla_total_size(16);
}

constexpr auto ipv6_rule_policy = nla_policy_rows<FRA_MAX + 1>({
	{FRA_IIFNAME, {NLA_NUL_STRING, IFNAMSIZ - 1}},
	{FRA_OIFNAME, {NLA_NUL_STRING, IFNAMSIZ - 1}},
	{FRA_GOTO, {NLA_U32, 0}},
	{FRA_PRIORITY, {NLA_U32, 0}},
	{FRA_FWMARK, {NLA_U32, 0}},
	{FRA_FWMASK, {NLA_U32, 0}},
	{FRA_SUPPRESS_IFGROUP, {NLA_U32, 0}},
	{FRA_SUPPRESS_PREFIXLEN, {NLA_U32, 0}},
	{FRA_TABLE, {NLA_U32, 0}},
});

const fib_rules_family_ops ipv6_rules_ops_template = {
	.family = AF_INET6,
	.rule_bytes = sizeof(ipv6_policy_rule),
	.addr_bytes = 16,
	.action = ipv6_rule_action,
	.suppress = ipv6_rule_suppress,
	.match = ipv6_rule_match,
	.configure = ipv6_rule_configure,
	.delete_rule = ipv6_rule_delete,
	.compare = ipv6_rule_compare,
	.fill = ipv6_rule_fill,
	.default_preference = ipv6_rule_default_pref,
	.payload_size = ipv6_rule_payload_size,
	.rules_changed = nullptr,
	.notify_group = RTNLGRP_IPV6_RULE,
	.attr_policy = ipv6_rule_policy,
};

// With only the two default rules the walk is the local table, then the main one.
ipv6_route *
default_rules_lookup(net_namespace *net, fib6_netns *fib, flow_key *fl, int flags,
		     ipv6_table_lookup lookup)
{
	ipv6_route *null_entry = ipv6_route_state(net)->ipv6_null_entry;
	fib6_route_table *const tables[] = {fib->local, fib->main};
	for (fib6_route_table *t : tables) {
		ipv6_route *rt = lookup(net, t, fl, flags);
		if (rt != null_entry)
			return rt;
		dst_release(&rt->base);
	}
	return held(null_entry);
}

} // namespace

ipv6_route *
ipv6_rules_lookup(net_namespace *net, flow_key *fl, int flags, ipv6_table_lookup lookup)
{
	fib6_netns *fib = fib6_state(net);
	if (fib->rules_ops && !fib->has_custom_rules)
		return default_rules_lookup(net, fib, fl, flags, lookup);
	ipv6_route *result = nullptr;
	if (fib_rules_family_ops *ops = fib->rules_ops) {
		lookup_arg arg = {};
		arg.lookup_ptr = reinterpret_cast<void *>(lookup);
		arg.result = &result;
		arg.flags = FIB_LOOKUP_NOREF;
		(void)fib_rules_lookup(ops, fl, flags, &arg);
	}
	if (result)
		return result;
	return held(ipv6_route_state(net)->ipv6_null_entry);
}

int
ipv6_rules_namespace_init(net_namespace *net)
{
	rtnl_guard guard;
	fib_rules_family_ops *ops = fib_rules_register(&ipv6_rules_ops_template, net);
	if (IS_ERR(ops))
		return int(PTR_ERR(ops));
	int err = fib_default_rule_add(ops, 0, RT6_TABLE_LOCAL, 0);
	if (!err)
		err = fib_default_rule_add(ops, 0x7ffe, RT6_TABLE_MAIN, 0);
	if (err) {
		fib_rules_unregister(ops);
		return err;
	}
	fib6_state(net)->rules_ops = ops;
	fib6_state(net)->has_custom_rules = false;
	return 0;
}

void
ipv6_rules_namespace_exit(net_namespace *net)
{
	fib6_netns *fib = fib6_state(net);
	if (!fib->rules_ops)
		return;
	rtnl_guard guard;
	fib_rules_unregister(fib->rules_ops);
	fib->rules_ops = nullptr;
}

} // namespace kernel

// Policy rules of multicast routing (family RTNL_FAMILY_IPMR): which table a multicast
// packet is forwarded by. The rules match on the framework's common fields only (input and
// output interface, mark); their action names a table of the namespace's list. Set-up adds
// table 253 and the default rule (preference 0x7FFF) that points at it; rules are added,
// deleted and listed over routing netlink like those of IPv4 ("ip mrule").
//
// Rules change under RTNL; ipmr_fib_lookup runs under RCU from the receive path.
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/core/fib_rules.h>
#include <kernel/net/core/flow.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv4/route.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <lib/err.h>
#include <uapi/netlink/fib_rules.h>
#include <uapi/netlink/rtnetlink.h>

#include "ipmr_internal.h"

namespace kernel {

namespace {

constexpr int LOOPBACK_IFINDEX = 1;
constexpr u8 RULE_TOS_BITS = 0x1e;
constexpr u32 DEFAULT_RULE_PREF = 0x7fff;

fib_rules_family_ops *ipmr_rules_ops;

int
ipmr_rule_run_action(policy_rule *rule, flow_key *, int, lookup_arg *arg)
{
	switch (rule->action) {
	case FR_ACT_TO_TBL:
		break;
	case FR_ACT_UNREACHABLE:
		return -ENETUNREACH;
	case FR_ACT_PROHIBIT:
	case FR_ACT_POLICY_FAILED:
		return -EACCES;
	default:
		return -EINVAL;
	}
	mr_table *t = mr_table_find(&ipmr_family, rule->table);
	if (!t)
		return -EAGAIN;
	*static_cast<mr_table **>(arg->result) = t;
	return 0;
}

int
ipmr_rule_matches_all(policy_rule *, flow_key *, int)
{
	return 1;
}

int
ipmr_rule_setup_noop(policy_rule *, sk_buff *, fib_rule_hdr *, netlink_attr **)
{
	return 0;
}

int
ipmr_rule_equals_all(policy_rule *, fib_rule_hdr *, netlink_attr **)
{
	return 1;
}

int
ipmr_rule_fill_empty(policy_rule *, sk_buff *, fib_rule_hdr *frh)
{
	frh->dst_len = 0;
	frh->src_len = 0;
	frh->tos = 0;
	return 0;
}

const fib_rules_family_ops ipmr_rules_ops_template = {
	.family = RTNL_FAMILY_IPMR,
	.rule_bytes = sizeof(policy_rule),
	.addr_bytes = 4,
	.action = ipmr_rule_run_action,
	.match = ipmr_rule_matches_all,
	.configure = ipmr_rule_setup_noop,
	.compare = ipmr_rule_equals_all,
	.fill = ipmr_rule_fill_empty,
	.default_preference = fib_default_rule_pref,
	.notify_group = RTNLGRP_IPV4_RULE,
	// The framework's common attributes are all the family has.
	.attr_policy = nullptr,
};

void
table_free(mr_table *t) REQUIRES(rtnl_mutex)
{
	while (try_to_del_timer_sync(&t->expiry_timer) < 0)
		;
	mr_clean_table(t, true);
	kfree(t);
}

} // namespace

int
ipmr_fib_lookup(sk_buff *skb, mr_table **table)
{
	const iphdr *iph = ip_hdr(skb);
	flow_key fl;
	flow_key_ipv4_clear(&fl);
	fl.u.ip4.daddr = iph->daddr;
	fl.u.ip4.saddr = iph->saddr;
	fl.common.tos = static_cast<u8>(iph->tos & RULE_TOS_BITS);
	fl.common.mark = skb->mark;
	// A packet of this host looped back came out of the loopback device.
	const ipv4_route *rt = skb_route(skb);
	if (rt && !rt->is_input) {
		fl.common.oif = skb->dev->ifindex;
		fl.common.iif = LOOPBACK_IFINDEX;
	} else {
		fl.common.iif = skb->dev->ifindex;
	}
	// The tables live as long as the namespace: the chosen rule needs no reference.
	lookup_arg arg = {};
	arg.result = table;
	arg.flags = FIB_LOOKUP_NOREF;
	return fib_rules_lookup(ipmr_rules_ops, &fl, FIB_LOOKUP_NOREF, &arg);
}

int
ipmr_rules_net_init(net_namespace *net)
{
	rtnl_guard guard;
	fib_rules_family_ops *ops = fib_rules_register(&ipmr_rules_ops_template, net);
	if (IS_ERR(ops))
		return int(PTR_ERR(ops));
	mr_table *t = ipmr_table_lookup_or_create(RT_TABLE_DEFAULT);
	if (!t) {
		fib_rules_unregister(ops);
		return -ENOMEM;
	}
	if (int err = fib_default_rule_add(ops, DEFAULT_RULE_PREF, RT_TABLE_DEFAULT, 0)) {
		list_del(&t->link);
		kfree(t);
		fib_rules_unregister(ops);
		return err;
	}
	ipmr_rules_ops = ops;
	return 0;
}

void
ipmr_rules_net_exit(net_namespace *)
{
	rtnl_guard guard;
	mr_table *t, *tmp;
	list_for_each_entry_safe(t, tmp, &ipmr_tables, link) {
		list_del(&t->link);
		table_free(t);
	}
	fib_rules_unregister(ipmr_rules_ops);
	ipmr_rules_ops = nullptr;
}

} // namespace kernel

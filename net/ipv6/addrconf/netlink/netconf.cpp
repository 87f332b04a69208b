// Netconf messages of IPv6: the forwarding, multicast forwarding and proxy settings of a
// device, "all" or "default", sent to their group on a change, answered to RTM_GETNETCONF
// and dumped.
#include <kernel/errno.h>
#include <kernel/net/netlink/netconf.h>
#include <kernel/net/netlink/netlink.h>
#include <kernel/net/netlink/rtnetlink.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <uapi/netlink/netconf.h>
#include <uapi/net/sockaddr.h>

#include "../addrconf_internal.h"

namespace kernel {

namespace {

// The values a type carries, in message order: the type is the attribute itself.
constexpr netconf_value netconf_values[] = {
	{NETCONFA_FORWARDING, NETCONFA_FORWARDING},
	{NETCONFA_MC_FORWARDING, NETCONFA_MC_FORWARDING},
	{NETCONFA_PROXY_NEIGH, NETCONFA_PROXY_NEIGH},
};

constexpr auto netconf_policy = nla_policy_rows<NETCONFA_MAX + 1>({
	{NETCONFA_UNSPEC, {}},
	{NETCONFA_IFINDEX, {NLA_U32, 4}},
	{NETCONFA_FORWARDING, {NLA_U32, 4}},
	{NETCONFA_RP_FILTER, {}},
	{NETCONFA_MC_FORWARDING, {}},
	{NETCONFA_PROXY_NEIGH, {NLA_U32, 4}},
});

s32
conf_value(const void *conf, const netconf_value &v)
{
	const auto *cnf = static_cast<const inet6_device_config *>(conf);
	switch (v.attr) {
	case NETCONFA_FORWARDING:
		return cnf->forwarding;
	case NETCONFA_MC_FORWARDING:
		return cnf->mc_forwarding;
	default:
		return cnf->proxy_ndp;
	}
}

const void *
conf_of_dev(net_device *dev)
{
	inet6_device *idev = __in6_dev_get(dev);
	return idev ? &idev->cnf : nullptr;
}

const void *
conf_all(net_namespace *net)
{
	return net->ipv6.devconf_all;
}

const void *
conf_dflt(net_namespace *net)
{
	return net->ipv6.devconf_dflt;
}

unsigned
dump_seq(net_namespace *net)
{
	return unsigned(atomic_read(&inet6_addr_gen)) ^ unsigned(net->dev_base_seq);
}

const netconf_ops inet6_netconf_ops = {
	.family = AF_INET6,
	.group = RTNLGRP_IPV6_NETCONF,
	.policy = netconf_policy,
	.values = netconf_values,
	.value_count = sizeof netconf_values / sizeof netconf_values[0],
	.value = conf_value,
	.conf_of_dev = conf_of_dev,
	.conf_all = conf_all,
	.conf_dflt = conf_dflt,
	.dump_seq = dump_seq,
};

int
addrconf_netconf_get(sk_buff *in_skb, nlmsghdr *nlh)
{
	return netconf_get(&inet6_netconf_ops, in_skb, nlh);
}

int
addrconf_netconf_dump(sk_buff *skb, netlink_dump_state *cb)
{
	return netconf_dump(&inet6_netconf_ops, skb, cb);
}

} // namespace

void
addrconf_netconf_notify(net_namespace *net, int type, int ifindex,
			const inet6_device_config *cnf)
{
	netconf_send(&inet6_netconf_ops, net, type, ifindex, cnf);
}

int
addrconf_netconf_register()
{
	return __rtnl_register(AF_INET6, RTM_GETNETCONF, addrconf_netconf_get,
			       addrconf_netconf_dump, nullptr);
}

} // namespace kernel

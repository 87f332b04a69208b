// Netconf messages (forwarding, reverse-path filter, multicast forwarding and proxy ARP of a
// device, "all" or "default"): the multicast on a change, the RTM_GETNETCONF request and
// its dump; and the AF_INET part of link messages, the 28 values in IFLA_INET_CONF.
#include <kernel/errno.h>
#include <kernel/net/ipv4/inetdevice.h>
#include <kernel/net/netlink/netconf.h>
#include <kernel/net/netlink/netlink.h>
#include <kernel/net/netlink/rtnetlink.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <uapi/net/sockaddr.h>
#include <lib/compiler.h>

#include "addr_internal.h"

namespace kernel {

namespace {

// The values a kind carries, in message order: the devconf id and the attribute.
constexpr netconf_value netconf_values[] = {
	{IPV4_DEVCONF_FORWARDING, NETCONFA_FORWARDING},
	{IPV4_DEVCONF_RP_FILTER, NETCONFA_RP_FILTER},
	{IPV4_DEVCONF_MC_FORWARDING, NETCONFA_MC_FORWARDING},
	{IPV4_DEVCONF_PROXY_ARP, NETCONFA_PROXY_NEIGH},
};

// An empty row puts no demand on an attribute's type or length; the others ask for a 32-bit value.
constexpr auto netconf_policy = nla_policy_rows<NETCONFA_MAX + 1>({
	{NETCONFA_UNSPEC, {}},
	{NETCONFA_IFINDEX, {NLA_U32, 4}},
	{NETCONFA_FORWARDING, {NLA_U32, 4}},
	{NETCONFA_RP_FILTER, {NLA_U32, 4}},
	{NETCONFA_MC_FORWARDING, {}},
	{NETCONFA_PROXY_NEIGH, {NLA_U32, 4}},
});

// The shared netconf code knows no address family and passes the conf as a plain pointer. Each one
// comes from the three functions below or from netconf_notify, so the cast back to inet_devconf
// holds.
s32
conf_value(const void *conf, const netconf_value &v)
{
	return s32(ipv4_devconf_get(static_cast<const inet_devconf *>(conf), v.kind));
}

// Null means that the device has no IPv4 state. The caller must hold the RTNL lock, which keeps
// the in_device in place while the pointer is used.
const void *
conf_of_dev(net_device *dev)
{
	in_device *in_dev = __in_dev_get_rtnl(dev);
	return in_dev ? &in_dev->conf : nullptr;
}

const void *
conf_all(net_namespace *net)
{
	return ipv4_devconf_all(net);
}

const void *
conf_dflt(net_namespace *net)
{
	return ipv4_devconf_dflt(net);
}

unsigned
dump_seq(net_namespace *net)
{
	// A change of either number shows up in the result, so a dump sent in several parts can tell
	// that things changed between them. With 5 and 3 it is 6; after the first goes to 6 it is 5.
	return unsigned(net->ipv4.dev_addr_genid ^ net->dev_base_seq);
}

const netconf_ops inet_netconf_ops = {
	.family = AF_INET,
	.group = RTNLGRP_IPV4_NETCONF,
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
netconf_get_request(sk_buff *in_skb, nlmsghdr *nlh)
{
	return netconf_get(&inet_netconf_ops, in_skb, nlh);
}

int
netconf_dump_request(sk_buff *skb, netlink_dump_state *cb)
{
	return netconf_dump(&inet_netconf_ops, skb, cb);
}

// ---- The AF_INET part of link messages ----

constexpr size_t inet_conf_bytes = IPV4_DEVCONF_MAX * 4;

int
inet_link_af_fill(sk_buff *skb, const net_device *dev)
{
	in_device *in_dev = __in_dev_get_rtnl(dev);
	// A missing IPv4 state and a full message get different errors, so that the caller can tell
	// them apart.
	if (!in_dev)
		return -ENODATA;
	netlink_attr *nla = nla_reserve(skb, IFLA_INET_CONF, int(inet_conf_bytes));
	if (!nla)
		return -EMSGSIZE;
	// Copied as one block, so the values go out in the order of the array, without attribute
	// headers of their own.
	memcpy(nla_data(nla), in_dev->conf.data, inet_conf_bytes);
	return 0;
}

size_t
inet_link_af_size(const net_device *dev)
{
	// Must agree with what inet_link_af_fill reserves, or the message buffer would be sized
	// wrongly.
	return __in_dev_get_rtnl(dev) ? size_t(nla_total_size(int(inet_conf_bytes))) : 0;
}
// 28 values of 4 bytes are 112, and the attribute header adds 4.
static_assert(nla_total_size(int(inet_conf_bytes)) == 116);

const nla_policy inet_af_policy[IFLA_INET_CONF + 1] = {
	{},
	{NLA_NESTED, 0},
};

int
inet_link_af_validate(const net_device *dev, const netlink_attr *nla)
{
	if (!__in_dev_get_rtnl(dev))
		return -EAFNOSUPPORT;
	netlink_attr *tb[IFLA_INET_CONF + 1];
	int err = nla_parse(tb, IFLA_INET_CONF, static_cast<const netlink_attr *>(nla_data(nla)),
			    nla_len(nla), inet_af_policy);
	if (err < 0)
		return err;
	// A message without the nested part is valid and changes nothing.
	if (!tb[IFLA_INET_CONF])
		return 0;
	const netlink_attr *a;
	int rem;
	nla_for_each_attr(a, static_cast<const netlink_attr *>(nla_data(tb[IFLA_INET_CONF])),
			  nla_len(tb[IFLA_INET_CONF]), rem) {
		int id = nla_type(a);
		// Ids start at 1, so 28 passes while 0 and 29 are refused, as is a value shorter than 4
		// bytes. One bad entry refuses the whole message.
		if (nla_len(a) < 4 || id < 1 || id > IPV4_DEVCONF_MAX)
			return -EINVAL;
	}
	return 0;
}

int
inet_link_af_set(net_device *dev, const netlink_attr *nla)
{
	in_device *in_dev = __in_dev_get_rtnl(dev);
	if (!in_dev)
		return -EAFNOSUPPORT;
	netlink_attr *tb[IFLA_INET_CONF + 1];
	// Parsed without a policy, unlike in inet_link_af_validate.
	if (nla_parse(tb, IFLA_INET_CONF, static_cast<const netlink_attr *>(nla_data(nla)),
		      nla_len(nla), nullptr) < 0)
		return -EINVAL;
	if (tb[IFLA_INET_CONF]) {
		const netlink_attr *a;
		int rem;
		nla_for_each_attr(a,
				  static_cast<const netlink_attr *>(nla_data(tb[IFLA_INET_CONF])),
				  nla_len(tb[IFLA_INET_CONF]), rem) {
			const int id = nla_type(a);
			// Entries that inet_link_af_validate would refuse are skipped here without an error,
			// so no id outside the array is ever written.
			if (id >= 1 && id <= IPV4_DEVCONF_MAX && nla_len(a) >= 4)
				ipv4_devconf_set(&in_dev->conf, id, int(nla_get_u32(a)));
		}
	}
	return 0;
}

rtnl_family_ops inet_link_af_ops = {
	.list = {},
	.family = AF_INET,
	.fill_link_af = inet_link_af_fill,
	.get_link_af_size = inet_link_af_size,
	.validate_link_af = inet_link_af_validate,
	.set_link_af = inet_link_af_set,
};

} // namespace

void
netconf_notify(net_namespace *net, int kind, int ifindex, const inet_devconf *conf)
{
	// Only adds the IPv4 operations; the values sent are read from conf through conf_value.
	netconf_send(&inet_netconf_ops, net, kind, ifindex, conf);
}

__init void
netconf_netlink_start()
{
	rtnl_af_register(&inet_link_af_ops);
	// The first handler answers a request for one conf, the second a dump of them all.
	rtnl_register(AF_INET, RTM_GETNETCONF, netconf_get_request, netconf_dump_request, nullptr);
}

} // namespace kernel

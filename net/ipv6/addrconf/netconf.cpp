// Netconf messages of IPv6: the forwarding, multicast forwarding and proxy settings of a
// device, "all" or "default", sent to their group on a change, answered to RTM_GETNETCONF
// and dumped.
#include <kernel/errno.h>
#include <kernel/net/netlink.h>
#include <kernel/net/rtnetlink.h>
#include <kernel/net/rtnl_lock.h>
#include <kernel/printk/bug.h>
#include <uapi/netconf.h>
#include <uapi/sockaddr.h>

#include "addrconf_internal.h"

namespace kernel {

namespace {

constexpr int every_value = -1;

struct netconf_value {
	int type;
	u16 attr;
	size_t offset;
};
constexpr netconf_value netconf_values[] = {
	{NETCONFA_FORWARDING, NETCONFA_FORWARDING,
	 __builtin_offsetof(inet6_device_config, forwarding)},
	{NETCONFA_MC_FORWARDING, NETCONFA_MC_FORWARDING,
	 __builtin_offsetof(inet6_device_config, mc_forwarding)},
	{NETCONFA_PROXY_NEIGH, NETCONFA_PROXY_NEIGH,
	 __builtin_offsetof(inet6_device_config, proxy_ndp)},
};

bool
type_has(int type, int value)
{
	return type == every_value || type == value;
}

unsigned
netconf_payload(int type)
{
	unsigned size = NLMSG_ALIGN(sizeof(netconfmsg)) + unsigned(nla_total_size(4));
	for (const netconf_value &v : netconf_values)
		if (type_has(type, v.type))
			size += unsigned(nla_total_size(4));
	return size;
}

int
netconf_fill(sk_buff *skb, int ifindex, const inet6_device_config *cnf, u32 portid, u32 seq,
	     unsigned flags, int type)
{
	nlmsghdr *nlh = nlmsg_put(skb, portid, seq, RTM_NEWNETCONF, sizeof(netconfmsg),
				  int(flags));
	if (!nlh)
		return -EMSGSIZE;
	static_cast<netconfmsg *>(nlmsg_data(nlh))->ncm_family = AF_INET6;
	if (nla_put_u32(skb, NETCONFA_IFINDEX, u32(ifindex)))
		goto full;
	for (const netconf_value &v : netconf_values) {
		const s32 value = *reinterpret_cast<const s32 *>(
			reinterpret_cast<const u8 *>(cnf) + v.offset);
		if (type_has(type, v.type) && nla_put_u32(skb, v.attr, u32(value)))
			goto full;
	}
	nlmsg_end(skb, nlh);
	return 0;
full:
	nlmsg_cancel(skb, nlh);
	return -EMSGSIZE;
}

constexpr auto netconf_policy = nla_policy_rows<NETCONFA_MAX + 1>({
	{NETCONFA_UNSPEC, {}},
	{NETCONFA_IFINDEX, {NLA_U32, 4}},
	{NETCONFA_FORWARDING, {NLA_U32, 4}},
	{NETCONFA_RP_FILTER, {}},
	{NETCONFA_MC_FORWARDING, {}},
	{NETCONFA_PROXY_NEIGH, {NLA_U32, 4}},
});

const inet6_device_config *
conf_of_index(net_namespace *net, int ifindex)
{
	if (ifindex == NETCONFA_IFINDEX_ALL)
		return net->ipv6.devconf_all;
	if (ifindex == NETCONFA_IFINDEX_DEFAULT)
		return net->ipv6.devconf_dflt;
	net_device *dev = __dev_get_by_index(net, ifindex);
	inet6_device *idev = dev ? __in6_dev_get(dev) : nullptr;
	return idev ? &idev->cnf : nullptr;
}

int
netconf_get_request(sk_buff *in_skb, nlmsghdr *nlh)
{
	net_namespace *net = &init_net;
	if (nlh->nlmsg_len < NLMSG_HDRLEN + sizeof(netconfmsg))
		return -EINVAL;
	netlink_attr *tb[NETCONFA_MAX + 1];
	int err = nlmsg_parse(nlh, sizeof(netconfmsg), tb, NETCONFA_MAX, netconf_policy);
	if (err < 0)
		return err;
	if (!tb[NETCONFA_IFINDEX])
		return -EINVAL;
	const int ifindex = int(nla_get_u32(tb[NETCONFA_IFINDEX]));
	const inet6_device_config *cnf = conf_of_index(net, ifindex);
	if (!cnf)
		return -EINVAL;
	sk_buff *skb = nlmsg_new(netconf_payload(every_value), GFP_ATOMIC);
	if (!skb)
		return -ENOBUFS;
	err = netconf_fill(skb, ifindex, cnf, NETLINK_CB(in_skb)->portid, nlh->nlmsg_seq, 0,
			   every_value);
	if (err < 0) {
		warn_slowpath_null(__FILE__, __LINE__);
		kfree_skb(skb);
		return err;
	}
	return rtnl_unicast(skb, net, NETLINK_CB(in_skb)->portid);
}

// The dump's position: args[0] bucket (then 256 for "all", 257 for "default", 258 done),
// args[1] device in the bucket.
int
netconf_dump(sk_buff *skb, netlink_callback *cb)
{
	net_namespace *net = &init_net;
	const u32 portid = NETLINK_CB(cb->skb)->portid;
	const u32 seq = cb->nlh->nlmsg_seq;
	long h = cb->args[0];
	long idx = 0;
	cb->seq = unsigned(atomic_read(&inet6_addr_gen)) ^ unsigned(net->dev_base_seq);
	for (; h < long(NETDEV_HASHENTRIES); h++, cb->args[1] = 0) {
		idx = 0;
		net_device *dev;
		hlist_for_each_entry(dev, &net->dev_index_head[h], index_hlist) {
			if (idx < cb->args[1]) {
				idx++;
				continue;
			}
			inet6_device *idev = __in6_dev_get(dev);
			if (idev) {
				auto *msg = reinterpret_cast<nlmsghdr *>(skb->tail);
				if (netconf_fill(skb, dev->ifindex, &idev->cnf, portid, seq,
						 NLM_F_MULTI, every_value) < 0)
					goto done;
				nl_dump_check_consistent(cb, msg);
			}
			idx++;
		}
	}
	if (h == long(NETDEV_HASHENTRIES)) {
		if (netconf_fill(skb, NETCONFA_IFINDEX_ALL, net->ipv6.devconf_all, portid, seq,
				 NLM_F_MULTI, every_value) < 0)
			goto done;
		h++;
	}
	if (h == long(NETDEV_HASHENTRIES) + 1) {
		if (netconf_fill(skb, NETCONFA_IFINDEX_DEFAULT, net->ipv6.devconf_dflt, portid,
				 seq, NLM_F_MULTI, every_value) < 0)
			goto done;
		h++;
	}
done:
	cb->args[0] = h;
	cb->args[1] = idx;
	return int(skb->len);
}

} // namespace

void
addrconf_netconf_notify(net_namespace *net, int type, int ifindex,
			const inet6_device_config *cnf)
{
	sk_buff *skb = nlmsg_new(netconf_payload(type), GFP_ATOMIC);
	int err = -ENOBUFS;
	if (skb) {
		err = netconf_fill(skb, ifindex, cnf, 0, 0, 0, type);
		if (!err) {
			rtnl_notify(skb, net, 0, RTNLGRP_IPV6_NETCONF, nullptr, GFP_ATOMIC);
			return;
		}
		warn_slowpath_null(__FILE__, __LINE__);
		kfree_skb(skb);
	}
	rtnl_set_sk_err(net, RTNLGRP_IPV6_NETCONF, err);
}

int
addrconf_netconf_register()
{
	return __rtnl_register(AF_INET6, RTM_GETNETCONF, netconf_get_request, netconf_dump,
			       nullptr);
}

} // namespace kernel

// Netconf messages (forwarding, reverse-path filter, multicast forwarding and proxy ARP of a
// device, "all" or "default"): the multicast on a change, the RTM_GETNETCONF request and
// its dump; and the AF_INET part of link messages, the 28 values in IFLA_INET_CONF.
#include <kernel/errno.h>
#include <kernel/net/inetdevice.h>
#include <kernel/net/netlink.h>
#include <kernel/net/rtnetlink.h>
#include <kernel/net/rtnl_lock.h>
#include <kernel/printk/bug.h>
#include <uapi/sockaddr.h>

#include "addr_internal.h"

namespace kernel {

namespace {

// The values a kind carries, in message order: id and attribute.
struct netconf_value {
	int id;
	u16 attr;
};
constexpr netconf_value netconf_values[] = {
	{IPV4_DEVCONF_FORWARDING, NETCONFA_FORWARDING},
	{IPV4_DEVCONF_RP_FILTER, NETCONFA_RP_FILTER},
	{IPV4_DEVCONF_MC_FORWARDING, NETCONFA_MC_FORWARDING},
	{IPV4_DEVCONF_PROXY_ARP, NETCONFA_PROXY_NEIGH},
};

constexpr int every_value = -1;

bool
kind_has(int kind, int id)
{
	return kind == every_value || kind == id;
}

int
netconf_payload(int kind)
{
	int size = NLMSG_ALIGN(sizeof(netconfmsg)) + nla_total_size(4);
	for (const netconf_value &v : netconf_values)
		if (kind_has(kind, v.id))
			size += nla_total_size(4);
	return size;
}

int
netconf_fill(sk_buff *skb, int ifindex, const inet_devconf *conf, u32 portid, u32 seq,
	     int event, unsigned flags, int kind)
{
	nlmsghdr *nlh = nlmsg_put(skb, portid, seq, event, sizeof(netconfmsg), int(flags));
	if (!nlh)
		return -EMSGSIZE;
	static_cast<netconfmsg *>(nlmsg_data(nlh))->ncm_family = AF_INET;
	if (nla_put_u32(skb, NETCONFA_IFINDEX, u32(ifindex)))
		goto full;
	for (const netconf_value &v : netconf_values)
		if (kind_has(kind, v.id) &&
		    nla_put_u32(skb, v.attr, u32(ipv4_devconf_get(conf, v.id))))
			goto full;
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
	{NETCONFA_RP_FILTER, {NLA_U32, 4}},
	{NETCONFA_MC_FORWARDING, {}},
	{NETCONFA_PROXY_NEIGH, {NLA_U32, 4}},
});

// The configuration an index names, or null.
const inet_devconf *
conf_of_index(net_namespace *net, int ifindex)
{
	if (ifindex == NETCONFA_IFINDEX_ALL)
		return ipv4_devconf_all(net);
	if (ifindex == NETCONFA_IFINDEX_DEFAULT)
		return ipv4_devconf_dflt(net);
	net_device *dev = __dev_get_by_index(net, ifindex);
	in_device *in_dev = dev ? __in_dev_get_rtnl(dev) : nullptr;
	return in_dev ? &in_dev->conf : nullptr;
}

int
netconf_get_request(sk_buff *in_skb, nlmsghdr *nlh)
{
	net_namespace *net = &init_net;
	netlink_attr *tb[NETCONFA_MAX + 1];
	int err = nlmsg_parse(nlh, sizeof(netconfmsg), tb, NETCONFA_MAX, netconf_policy);
	if (err < 0)
		return err;
	if (!tb[NETCONFA_IFINDEX])
		return -EINVAL;
	int ifindex = int(nla_get_u32(tb[NETCONFA_IFINDEX]));
	const inet_devconf *conf = conf_of_index(net, ifindex);
	if (!conf)
		return -EINVAL;
	sk_buff *skb = nlmsg_new(unsigned(netconf_payload(every_value)), GFP_KERNEL);
	if (!skb)
		return -ENOBUFS;
	err = netconf_fill(skb, ifindex, conf, NETLINK_CB(in_skb)->portid, nlh->nlmsg_seq,
			   RTM_NEWNETCONF, 0, every_value);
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
	cb->seq = unsigned(net->ipv4.dev_addr_genid ^ net->dev_base_seq);
	for (; h < long(NETDEV_HASHENTRIES); h++, cb->args[1] = 0) {
		idx = 0;
		net_device *dev;
		hlist_for_each_entry(dev, &net->dev_index_head[h], index_hlist) {
			if (idx < cb->args[1]) {
				idx++;
				continue;
			}
			in_device *in_dev = __in_dev_get_rtnl(dev);
			if (in_dev) {
				auto *msg = reinterpret_cast<nlmsghdr *>(skb->tail);
				if (netconf_fill(skb, dev->ifindex, &in_dev->conf, portid, seq,
						 RTM_NEWNETCONF, NLM_F_MULTI, every_value) < 0)
					goto done;
				nl_dump_check_consistent(cb, msg);
			}
			idx++;
		}
	}
	if (h == long(NETDEV_HASHENTRIES)) {
		if (netconf_fill(skb, NETCONFA_IFINDEX_ALL, ipv4_devconf_all(net), portid, seq,
				 RTM_NEWNETCONF, NLM_F_MULTI, every_value) < 0)
			goto done;
		h++;
	}
	if (h == long(NETDEV_HASHENTRIES) + 1) {
		if (netconf_fill(skb, NETCONFA_IFINDEX_DEFAULT, ipv4_devconf_dflt(net), portid,
				 seq, RTM_NEWNETCONF, NLM_F_MULTI, every_value) < 0)
			goto done;
		h++;
	}
done:
	cb->args[0] = h;
	cb->args[1] = idx;
	return int(skb->len);
}

// ---- The AF_INET part of link messages ----

constexpr size_t inet_conf_bytes = IPV4_DEVCONF_MAX * 4;

int
inet_link_af_fill(sk_buff *skb, const net_device *dev)
{
	in_device *in_dev = __in_dev_get_rtnl(dev);
	if (!in_dev)
		return -ENODATA;
	netlink_attr *nla = nla_reserve(skb, IFLA_INET_CONF, int(inet_conf_bytes));
	if (!nla)
		return -EMSGSIZE;
	memcpy(nla_data(nla), in_dev->conf.data, inet_conf_bytes);
	return 0;
}

size_t
inet_link_af_size(const net_device *dev)
{
	return __in_dev_get_rtnl(dev) ? size_t(nla_total_size(int(inet_conf_bytes))) : 0;
}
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
	if (!tb[IFLA_INET_CONF])
		return 0;
	const netlink_attr *a;
	int rem;
	nla_for_each_attr(a, static_cast<const netlink_attr *>(nla_data(tb[IFLA_INET_CONF])),
			  nla_len(tb[IFLA_INET_CONF]), rem) {
		int id = nla_type(a);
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
	sk_buff *skb = nlmsg_new(unsigned(netconf_payload(kind)), GFP_ATOMIC);
	int err = -ENOBUFS;
	if (skb) {
		err = netconf_fill(skb, ifindex, conf, 0, 0, RTM_NEWNETCONF, 0, kind);
		if (!err) {
			rtnl_notify(skb, net, 0, RTNLGRP_IPV4_NETCONF, nullptr, GFP_ATOMIC);
			return;
		}
		warn_slowpath_null(__FILE__, __LINE__);
		kfree_skb(skb);
	}
	rtnl_set_sk_err(net, RTNLGRP_IPV4_NETCONF, err);
}

void
netconf_netlink_start()
{
	rtnl_af_register(&inet_link_af_ops);
	rtnl_register(AF_INET, RTM_GETNETCONF, netconf_get_request, netconf_dump, nullptr);
}

} // namespace kernel

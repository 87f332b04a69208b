// The routing-netlink single-route query of IPv4 (RTM_GETROUTE with a request, as `ip route
// get` sends it): the input decision for a packet from an interface, or an output lookup,
// answered as one route message.
#include <kernel/errno.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv4/inetdevice.h>
#include <kernel/net/ipv4/ip_fib.h>
#include <kernel/net/mroute/mroute.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/netlink.h>
#include <kernel/net/ipv4/route.h>
#include <kernel/net/netlink/rtnetlink.h>
#include <kernel/time/jiffies.h>
#include <lib/byteorder.h>
#include <lib/compiler.h>
#include <lib/err.h>
#include <lib/netlink.h>
#include <lib/string.h>
#include <uapi/net/if_ether.h>
#include <uapi/net/in.h>
#include <uapi/net/ip.h>
#include <uapi/netlink/rtnetlink.h>

#include "route_internal.h"

namespace kernel {

namespace {

constexpr unsigned MAX_HEADER = 176;

u32
attr_u32(netlink_attr *const *tb, int type)
{
	return tb[type] ? nla_get_u32(tb[type]) : 0;
}

// The route's metrics with a learned path MTU in place of the MTU metric while it holds.
int
put_route_metrics(sk_buff *skb, const ipv4_route *route)
{
	u32 metrics[RTAX_MAX];
	memcpy(metrics, dst_metrics_ptr(&route->entry), sizeof metrics);
	if (route->pmtu && route->entry.expires && time_after(route->entry.expires, jiffies))
		metrics[RTAX_MTU - 1] = route->pmtu;
	return rtnetlink_put_metrics(skb, metrics);
}

// The answer's dummy IPv4 header (protocol ICMP) with the room a reply would need before it.
sk_buff *
query_buffer()
{
	sk_buff *skb = alloc_skb(NLMSG_GOODSIZE, GFP_KERNEL);
	if (!skb)
		return nullptr;
	skb_reset_mac_header(skb);
	skb_reset_network_header(skb);
	memset(skb->data, 0, sizeof(iphdr));
	reinterpret_cast<iphdr *>(skb->data)->protocol = IPPROTO_ICMP;
	skb_reserve(skb, MAX_HEADER + sizeof(iphdr));
	return skb;
}

// A group beyond the link-local block, with multicast forwarding on namespace-wide.
bool
routed_multicast(const sk_buff *skb, u32 dst)
{
	const u32 group = be32_to_cpu(dst);
	if ((group & 0xf0000000) != 0xe0000000 || (group & 0xffffff00) == 0xe0000000)
		return false;
	if (!skb->dev)
		return false;
	rcu_read_lock();
	const in_device *in_dev = __in_dev_get_rcu(skb->dev);
	const bool on = in_dev && in_dev_conf_all(in_dev, IPV4_DEVCONF_MC_FORWARDING);
	rcu_read_unlock();
	return on;
}

// The route message of the route on skb; its length, 0 when multicast routing holds the
// query, or -EMSGSIZE.
int
ipv4_route_fill_message(u32 dst, u32 src, const flow_key *fl, sk_buff *skb, u32 portid,
			u32 seq, int event)
{
	ipv4_route *route = skb_route(skb);
	nlmsghdr *nlh = nlmsg_put(skb, portid, seq, event, sizeof(rtmsg), 0);
	if (!nlh)
		return -EMSGSIZE;
	auto *r = static_cast<rtmsg *>(nlmsg_data(nlh));
	r->rtm_family = 2;
	r->rtm_dst_len = 32;
	r->rtm_src_len = src ? 32 : 0;
	r->rtm_tos = fl->common.tos;
	r->rtm_table = static_cast<u8>(RT_TABLE_MAIN);
	r->rtm_type = static_cast<u8>(route->route_type);
	r->rtm_scope = RT_SCOPE_UNIVERSE;
	r->rtm_protocol = 0;
	r->rtm_flags = (route->route_flags & 0xffff0000) | RTM_F_CLONED;
	if (route->route_flags & RTCF_NOTIFY)
		r->rtm_flags |= RTM_F_NOTIFY;
	if (IPCB(skb)->flags & IPSKB_DOREDIRECT)
		r->rtm_flags |= RTM_F_REDIRECT_ASKED;

	bool ok =
		!nla_put_u32(skb, RTA_TABLE, RT_TABLE_MAIN) && !nla_put_u32(skb, RTA_DST, dst) &&
		(!src || !nla_put_u32(skb, RTA_SRC, src)) &&
		(!route->entry.dev || !nla_put_u32(skb, RTA_OIF, route->entry.dev->ifindex)) &&
		(!route->entry.class_id || !nla_put_u32(skb, RTA_FLOW, route->entry.class_id)) &&
		(route->is_input || fl->u.ip4.saddr == src ||
		 !nla_put_u32(skb, RTA_PREFSRC, fl->u.ip4.saddr)) &&
		(!route->uses_gateway || !nla_put_u32(skb, RTA_GATEWAY, route->gateway)) &&
		put_route_metrics(skb, route) >= 0 &&
		(!fl->common.mark || !nla_put_u32(skb, RTA_MARK, fl->common.mark));
	if (ok && route->is_input && routed_multicast(skb, dst)) {
		// Multicast routing answers from its cache, or holds a copy until it can.
		const int answer = ipmr_route_query(skb, r, src, dst, portid, false);
		if (answer == 0)
			return 0;
		ok = answer > 0;
	} else if (ok && route->is_input) {
		ok = !nla_put_u32(skb, RTA_IIF, skb->dev->ifindex);
	}
	long expires = 0;
	if (route->entry.expires) {
		expires = static_cast<long>(route->entry.expires - jiffies);
		if (expires < 0)
			expires = 0;
	}
	if (!ok || rtnl_put_cacheinfo(skb, &route->entry, 0, expires, route->entry.error) < 0) {
		nlmsg_cancel(skb, nlh);
		return -EMSGSIZE;
	}
	return nlmsg_end(skb, nlh);
}

// The input decision for a packet from the interface iif, the route held.
int
query_input_route(net_namespace *net, sk_buff *skb, const flow_key *fl, int iif)
{
	net_device *dev = __dev_get_by_index(net, iif);
	if (!dev)
		return -ENODEV;
	skb->protocol = cpu_to_be16(ETH_P_IP);
	skb->dev = dev;
	skb->mark = fl->common.mark;
	local_bh_disable();
	int err = ip_route_input(skb, fl->u.ip4.daddr, fl->u.ip4.saddr, fl->common.tos, dev);
	local_bh_enable();
	if (!err && skb_dst(skb)->error)
		err = -skb_dst(skb)->error;
	return err;
}

int
ipv4_rtm_getroute(sk_buff *in_skb, nlmsghdr *nlh)
{
	net_namespace *net = &init_net;
	netlink_attr *tb[RTA_MAX + 1];
	int err = nlmsg_parse(nlh, sizeof(rtmsg), tb, RTA_MAX, rtm_ipv4_policy);
	if (err < 0)
		return err;
	const auto *rtm = static_cast<const rtmsg *>(nlmsg_data(nlh));
	sk_buff *skb = query_buffer();
	if (!skb)
		return -ENOBUFS;

	const u32 src = attr_u32(tb, RTA_SRC);
	const u32 dst = attr_u32(tb, RTA_DST);
	const int iif = static_cast<int>(attr_u32(tb, RTA_IIF));
	flow_key fl{};
	fl.u.ip4.daddr = dst;
	fl.u.ip4.saddr = src;
	fl.common.tos = rtm->rtm_tos;
	fl.common.oif = static_cast<int>(attr_u32(tb, RTA_OIF));
	fl.common.mark = attr_u32(tb, RTA_MARK);

	if (iif) {
		err = query_input_route(net, skb, &fl, iif);
	} else {
		ipv4_route *route = ip_route_output_key(net, &fl);
		if (IS_ERR(route))
			err = static_cast<int>(PTR_ERR(route));
		else
			skb->dst_ref = reinterpret_cast<uintptr_t>(&route->entry);
	}
	if (err) {
		kfree_skb(skb);
		return err;
	}
	if (rtm->rtm_flags & RTM_F_NOTIFY)
		skb_route(skb)->route_flags |= RTCF_NOTIFY;
	const u32 portid = NETLINK_CB(in_skb)->portid;
	err = ipv4_route_fill_message(dst, src, &fl, skb, portid, nlh->nlmsg_seq, RTM_NEWROUTE);
	if (err <= 0) {
		kfree_skb(skb);
		return err;
	}
	return rtnl_unicast(skb, net, portid);
}

} // namespace

__init void
ipv4_route_netlink_init()
{
	rtnl_register(2, RTM_GETROUTE, ipv4_rtm_getroute, nullptr, nullptr);
}

} // namespace kernel

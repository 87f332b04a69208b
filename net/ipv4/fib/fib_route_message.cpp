// The routing-netlink message of one route (RTM_NEWROUTE, RTM_DELROUTE) and its
// announcement to the IPv4 route group.
#include <kernel/errno.h>
#include <kernel/mm/gfp.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/netlink.h>
#include <kernel/net/netlink/rtnetlink.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/printk/printk.h>
#include <uapi/net/sockaddr.h>

#include "fib_internal.h"

namespace kernel {

namespace {

// Builds a route's netlink message in an skb and sends it to listeners. fib_route_notify sizes and
// allocates the buffer, fib_route_message_fill writes the fixed header, and the two helpers append
// the attributes, with a nested list when the route has more than one next hop. A helper that runs
// out of room returns -EMSGSIZE and leaves its partial output for fib_route_message_fill to
// cancel.
int
fib_put_multipath(sk_buff *skb, const fib_info *fi)
{
	netlink_attr *mp = nla_nest_start(skb, RTA_MULTIPATH);
	if (!mp)
		return -EMSGSIZE;
	for (int i = 0; i < fi->nexthop_count; i++) {
		const fib_nexthop *nh = &fi->nexthops[i];
		auto *rtnh = static_cast<rtnexthop *>(nla_reserve_nohdr(skb, sizeof(rtnexthop)));
		if (!rtnh)
			return -EMSGSIZE;
		rtnh->rtnh_flags = u8(nh->flags);
		// The wire value is one less than the weight, so weight 1 is sent as 0.
		rtnh->rtnh_hops = u8(nh->weight - 1);
		rtnh->rtnh_ifindex = nh->oif;
		if ((nh->gateway && nla_put_u32(skb, RTA_GATEWAY, nh->gateway)) ||
		    (nh->class_tag && nla_put_u32(skb, RTA_FLOW, nh->class_tag)))
			return -EMSGSIZE;
		// The length covers the attributes too, so it is set after them: 8 bytes of header plus
		// gateway and flow at 8 each give 24.
		rtnh->rtnh_len = u16(skb->tail - reinterpret_cast<u8 *>(rtnh));
	}
	nla_nest_end(skb, mp);
	return 0;
}

int
fib_put_route_attributes(sk_buff *skb, u32 table_id, u32 dst, int dst_len, const fib_info *fi)
{
	// Zero values are left out, so a default route (dst_len 0) carries no RTA_DST.
	if (nla_put_u32(skb, RTA_TABLE, table_id) ||
	    (dst_len && nla_put_u32(skb, RTA_DST, dst)) ||
	    (fi->priority && nla_put_u32(skb, RTA_PRIORITY, fi->priority)) ||
	    rtnetlink_put_metrics(skb, fi->metrics) < 0 ||
	    (fi->prefsrc && nla_put_u32(skb, RTA_PREFSRC, fi->prefsrc)))
		return -EMSGSIZE;
	if (fi->nexthop_count > 1)
		return fib_put_multipath(skb, fi);
	const fib_nexthop *nh = &fi->nexthops[0];
	if ((nh->gateway && nla_put_u32(skb, RTA_GATEWAY, nh->gateway)) ||
	    (nh->oif && nla_put_u32(skb, RTA_OIF, u32(nh->oif))) ||
	    (nh->class_tag && nla_put_u32(skb, RTA_FLOW, nh->class_tag)))
		return -EMSGSIZE;
	return 0;
}

} // namespace

int
fib_route_message_fill(sk_buff *skb, u32 portid, u32 seq, int event, u32 table_id, u8 type,
		       u32 dst, int dst_len, u8 tos, fib_info *fi, unsigned nlflags)
{
	nlmsghdr *nlh = nlmsg_put(skb, portid, seq, event, sizeof(rtmsg), int(nlflags));
	if (!nlh)
		return -EMSGSIZE;
	auto *rtm = static_cast<rtmsg *>(nlmsg_data(nlh));
	rtm->rtm_family = AF_INET;
	rtm->rtm_dst_len = u8(dst_len);
	rtm->rtm_src_len = 0;
	rtm->rtm_tos = tos;
	// The header field has 8 bits: table 254 fits, while table 1000 shows as RT_TABLE_COMPAT and
	// its full id travels in RTA_TABLE.
	rtm->rtm_table = u8(table_id < 256 ? table_id : RT_TABLE_COMPAT);
	rtm->rtm_protocol = fi->protocol;
	rtm->rtm_scope = fi->scope;
	rtm->rtm_type = type;
	rtm->rtm_flags = fi->flags;
	if (fib_put_route_attributes(skb, table_id, dst, dst_len, fi)) {
		// Trims the skb back to before the header, which also drops a multipath nest left open.
		nlmsg_cancel(skb, nlh);
		return -EMSGSIZE;
	}
	return nlmsg_end(skb, nlh);
}

void
fib_route_notify(int event, u32 dst, u8 type, u8 tos, fib_info *fi, int dst_len, u32 table_id,
		 const route_config *cfg, unsigned nlflags)
{
	const u32 seq = cfg->nlh ? cfg->nlh->nlmsg_seq : 0;
	// Two next hops, for example, reserve 188 + 56 = 244 bytes.
	const unsigned size = fi->nexthop_count ? 188 + 28 * fi->nexthop_count : 184;
	// Stays the reported error when the allocation fails.
	int err = -ENOBUFS;
	sk_buff *skb = nlmsg_new(size, GFP_KERNEL);
	if (skb) {
		err = fib_route_message_fill(skb, cfg->portid, seq, event, table_id, type, dst,
					     dst_len, tos, fi, nlflags);
		if (err >= 0) {
			// rtnl_notify consumes the skb, so this path must not free it.
			rtnl_notify(skb, cfg->net, cfg->portid, RTNLGRP_IPV4_ROUTE, cfg->nlh,
				    GFP_KERNEL);
			return;
		}
		// The size above covers the largest message a record can give.
		printk(KERN_WARNING "fib: route message larger than its estimate: %d\n", err);
		kfree_skb(skb);
	}
	// Listeners see the error on their sockets and can tell that they missed a change.
	rtnl_set_sk_err(cfg->net, RTNLGRP_IPV4_ROUTE, err);
}

} // namespace kernel

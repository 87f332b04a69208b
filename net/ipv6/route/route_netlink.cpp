// IPv6 routes over routing netlink, family 10: RTM_NEWROUTE and RTM_DELROUTE made into
// requests, the RTM_GETROUTE query answered with the route a lookup picks, the message of
// a route (for replies, dumps and the notifications to group 11).
//
// The request handlers run under RTNL (the dispatcher takes it and checks CAP_NET_ADMIN
// for changes); notifications may be sent from softirq context.
#include <kernel/errno.h>
#include <kernel/irq/hardirq.h>
#include <kernel/net/ipv6/ip6_fib.h>
#include <kernel/net/ipv6/ip6_route.h>
#include <kernel/net/ipv6/ipv6.h>
#include "../mroute/mroute6.h"
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/netlink.h>
#include <kernel/net/netlink/rtnetlink.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/printk/bug.h>
#include <kernel/time/jiffies.h>
#include <lib/netlink.h>
#include <lib/string.h>
#include <uapi/net/if.h>
#include <uapi/netlink/netlink.h>
#include <uapi/netlink/rtnetlink.h>
#include <uapi/net/sockaddr.h>

#include "route_internal.h"

namespace kernel {

namespace {

// Requests come in as attribute tables: nlmsg_parse checks them against this policy and leaves
// null in tb for what the sender left out. Adds and deletes share rtm_to_request, then go to the
// single-route functions or, when a multipath block came along, to ipv6_route_multipath_apply.
// Query replies, dumps and notifications all build their message in ipv6_route_fill_message, which
// returns a positive value on success, 0 when multicast routing has taken the query over, and a
// negative error otherwise. The handlers receive nothing until ipv6_route_netlink_init has
// registered them.
const nla_policy_table<RTA_MAX + 1> rtm_ipv6_policy = nla_policy_rows<RTA_MAX + 1>({
	{RTA_GATEWAY, {NLA_UNSPEC, 16}},
	{RTA_OIF, {NLA_U32, 0}},
	{RTA_IIF, {NLA_U32, 0}},
	{RTA_PRIORITY, {NLA_U32, 0}},
	{RTA_METRICS, {NLA_NESTED, 0}},
	{RTA_MULTIPATH, {NLA_UNSPEC, sizeof(rtnexthop)}},
	{RTA_TABLE, {NLA_U32, 0}},
	{RTA_MARK, {NLA_U32, 0}},
});

// A prefix attribute: (plen + 7) / 8 bytes of it, -EINVAL when it is shorter.
int
copy_prefix(in6_addr *to, const netlink_attr *nla, int plen)
{
	// A /61 needs (61 + 7) >> 3 = 8 bytes, so a sender may leave out the tail of the address.
	// Bytes of the target past those copied keep their value, zero in a freshly cleared request.
	const int bytes = (plen + 7) >> 3;
	if (nla_len(nla) < bytes)
		return -EINVAL;
	memcpy(to, nla_data(nla), size_t(bytes));
	return 0;
}

// The request borrows from the message: info.nlh, mx and mp point into it and are not copied, so
// req must not outlive skb. The same holds for the entries of tb.
int
rtm_to_request(sk_buff *skb, nlmsghdr *nlh, ipv6_route_request *req, netlink_attr **tb)
{
	if (int err = nlmsg_parse(nlh, sizeof(rtmsg), tb, RTA_MAX, rtm_ipv6_policy))
		return err;
	const auto *rtm = static_cast<const rtmsg *>(nlmsg_data(nlh));
	*req = {};
	req->dst_len = rtm->rtm_dst_len;
	req->src_len = rtm->rtm_src_len;
	req->flags = RTF_UP;
	req->table = rtm->rtm_table;
	req->protocol = rtm->rtm_protocol;
	req->type = rtm->rtm_type;
	// Reject and local types also become flags; any other type travels in req->type alone.
	switch (rtm->rtm_type) {
	case RTN_UNREACHABLE:
	case RTN_BLACKHOLE:
	case RTN_PROHIBIT:
	case RTN_THROW:
	case RTN_POLICY_FAILED:
		req->flags |= RTF_REJECT;
		break;
	case RTN_LOCAL:
		req->flags |= RTF_LOCAL;
		break;
	}
	req->info.portid = NETLINK_CB(skb)->portid;
	req->info.nlh = nlh;
	req->info.net = &init_net;
	if (tb[RTA_GATEWAY]) {
		// The policy's 16 is a minimum length, so a shorter gateway has already failed the parse
		// and the fixed-size copy stays inside the attribute.
		memcpy(&req->gateway, nla_data(tb[RTA_GATEWAY]), 16);
		req->flags |= RTF_GATEWAY;
	}
	if (tb[RTA_DST])
		if (int err = copy_prefix(&req->dst, tb[RTA_DST], req->dst_len))
			return err;
	if (tb[RTA_SRC])
		if (int err = copy_prefix(&req->src, tb[RTA_SRC], req->src_len))
			return err;
	if (tb[RTA_PREFSRC]) {
		// This attribute has no row in the policy, so its length is bounded here: a longer one is
		// cut to 16 bytes, a shorter one leaves the rest of prefsrc zero.
		const int n = nla_len(tb[RTA_PREFSRC]);
		memcpy(&req->prefsrc, nla_data(tb[RTA_PREFSRC]), size_t(n < 16 ? n : 16));
	}
	if (tb[RTA_OIF])
		req->ifindex = int(nla_get_u32(tb[RTA_OIF]));
	if (tb[RTA_PRIORITY])
		req->metric = nla_get_u32(tb[RTA_PRIORITY]);
	if (tb[RTA_METRICS]) {
		req->mx = static_cast<const netlink_attr *>(nla_data(tb[RTA_METRICS]));
		req->mx_len = nla_len(tb[RTA_METRICS]);
	}
	// Overrides the header's table field, which is 8 bits wide and cannot name a table above 255.
	if (tb[RTA_TABLE])
		req->table = nla_get_u32(tb[RTA_TABLE]);
	if (tb[RTA_MULTIPATH]) {
		req->mp = nla_data(tb[RTA_MULTIPATH]);
		req->mp_len = nla_len(tb[RTA_MULTIPATH]);
	}
	return 0;
}

int
rtm_newroute(sk_buff *skb, nlmsghdr *nlh)
{
	netlink_attr *tb[RTA_MAX + 1];
	ipv6_route_request req;
	if (int err = rtm_to_request(skb, nlh, &req, tb))
		return err;
	// The bool picks the operation applied to the multipath block: true adds, false (in
	// rtm_delroute) deletes.
	if (req.mp)
		return ipv6_route_multipath_apply(&req, true);
	return ipv6_route_create(&req);
}

int
rtm_delroute(sk_buff *skb, nlmsghdr *nlh)
{
	netlink_attr *tb[RTA_MAX + 1];
	ipv6_route_request req;
	if (int err = rtm_to_request(skb, nlh, &req, tb))
		return err;
	if (req.mp)
		return ipv6_route_multipath_apply(&req, false);
	return ipv6_route_remove(&req);
}

// Looks the route up as a received packet would when RTA_IIF is given, and as a locally sent one
// otherwise. The lookup's reference is held in entry until the reply buffer takes it over.
int
rtm_getroute(sk_buff *in_skb, nlmsghdr *nlh)
{
	netlink_attr *tb[RTA_MAX + 1];
	if (int err = nlmsg_parse(nlh, sizeof(rtmsg), tb, RTA_MAX, rtm_ipv6_policy))
		return err;
	net_namespace *net = &init_net;
	flow_key fl = {};
	if (tb[RTA_SRC]) {
		// A lookup needs a whole address, so the prefix lengths in the header are not consulted
		// and a shortened attribute is refused, unlike in rtm_to_request.
		if (nla_len(tb[RTA_SRC]) < 16)
			return -EINVAL;
		memcpy(fl.u.ip6.saddr, nla_data(tb[RTA_SRC]), 16);
	}
	if (tb[RTA_DST]) {
		if (nla_len(tb[RTA_DST]) < 16)
			return -EINVAL;
		memcpy(fl.u.ip6.daddr, nla_data(tb[RTA_DST]), 16);
	}
	const int iif = tb[RTA_IIF] ? int(nla_get_u32(tb[RTA_IIF])) : 0;
	if (tb[RTA_OIF])
		fl.common.oif = int(nla_get_u32(tb[RTA_OIF]));
	if (tb[RTA_MARK])
		fl.common.mark = nla_get_u32(tb[RTA_MARK]);
	dst *entry;
	net_device *in_dev = nullptr;
	if (iif) {
		net_device *dev = __dev_get_by_index(net, iif);
		if (!dev)
			return -ENODEV;
		fl.common.iif = iif;
		in_dev = dev;
		// A zero source in the flow looks the same as none given; the flag tells the lookup which
		// it is.
		entry = ipv6_route_input_lookup(net, dev, &fl,
						tb[RTA_SRC] ? RT6_LOOKUP_F_HAS_SADDR : 0);
	} else {
		entry = ip6_route_output(net, nullptr, &fl);
	}
	sk_buff *skb = alloc_skb(NLMSG_DEFAULT_SIZE, GFP_KERNEL);
	if (!skb) {
		// The buffer does not own the route yet, so the reference is dropped by hand. Once dst_ref
		// is set below, freeing the buffer drops it.
		dst_release(entry);
		return -ENOBUFS;
	}
	skb_reserve(skb, 216);
	skb->dst_ref = reinterpret_cast<uintptr_t>(entry);
	// A multicast query names its mif through the reply's device.
	skb->dev = in_dev;
	const int err = ipv6_route_fill_message(
		net, skb, reinterpret_cast<ipv6_route *>(entry),
		reinterpret_cast<const in6_addr *>(fl.u.ip6.daddr),
		reinterpret_cast<const in6_addr *>(fl.u.ip6.saddr), iif, RTM_NEWROUTE,
		NETLINK_CB(in_skb)->portid, nlh->nlmsg_seq, false, 0);
	// 0: multicast routing holds the query and answers once the flow resolves.
	if (err <= 0) {
		kfree_skb(skb);
		return err;
	}
	return rtnl_unicast(skb, net, NETLINK_CB(in_skb)->portid);
}

u8
message_type(const ipv6_route *rt)
{
	// Has to come before the loopback test: reject routes sit on the loopback device and would
	// otherwise be reported as RTN_LOCAL.
	if (rt->flags & RTF_REJECT) {
		switch (rt->base.error) {
		case -EINVAL:
			return RTN_BLACKHOLE;
		case -EACCES:
			return RTN_PROHIBIT;
		case -EAGAIN:
			return RTN_THROW;
		case -EPERM:
			return RTN_POLICY_FAILED;
		default:
			return RTN_UNREACHABLE;
		}
	}
	if ((rt->flags & RTF_LOCAL) || (rt->base.dev && (rt->base.dev->flags & IFF_LOOPBACK)))
		return RTN_LOCAL;
	return RTN_UNICAST;
}

u8
message_protocol(const ipv6_route *rt)
{
	// The flags outrank the stored protocol: a route learned from a redirect or by
	// autoconfiguration is reported by its origin, whatever protocol holds.
	if (rt->flags & RTF_DYNAMIC)
		return RTPROT_REDIRECT;
	if (rt->flags & RTF_ADDRCONF)
		return (rt->flags & (RTF_DEFAULT | RTF_ROUTEINFO)) ? RTPROT_RA : RTPROT_KERNEL;
	return rt->protocol;
}

bool
multicast_destination(const ipv6_route *rt, const in6_addr *given)
{
	return (given ? given : &rt->dst_key.addr)->s6_addr[0] == 0xff;
}

int
put_prefix(sk_buff *skb, int type, const in6_addr *given, const ipv6_prefix_key *key)
{
	if (given)
		return nla_put(skb, type, 16, given);
	// A zero-length prefix writes no attribute, so a default route shows only as length 0 in the
	// header.
	if (key->plen)
		return nla_put(skb, type, 16, &key->addr);
	return 0;
}

} // namespace

int
ipv6_route_fill_message(net_namespace *net, sk_buff *skb, ipv6_route *rt, const in6_addr *dst,
			const in6_addr *src, int iif, int type, u32 portid, u32 seq,
			bool prefix_only, unsigned nlflags)
{
	// Positive though nothing was written, so that a filtered route does not look like a full
	// buffer or an error.
	if (prefix_only && !(rt->flags & RTF_PREFIX_RT))
		return 1;
	nlmsghdr *nlh = nlmsg_put(skb, portid, seq, type, sizeof(rtmsg), int(nlflags));
	if (!nlh)
		return -EMSGSIZE;
	auto *rtm = static_cast<rtmsg *>(nlmsg_data(nlh));
	rtm->rtm_family = AF_INET6;
	rtm->rtm_dst_len = u8(dst ? 128 : rt->dst_key.plen);
	rtm->rtm_src_len = u8(src ? 128 : rt->src_key.plen);
	rtm->rtm_tos = 0;
	const u32 table = rt->table ? rt->table->id : 0;
	// Keeps the low 8 bits only: table 4000 shows here as 160, and RTA_TABLE carries the full id.
	rtm->rtm_table = u8(table);
	rtm->rtm_type = message_type(rt);
	rtm->rtm_flags = 0;
	rtm->rtm_scope = 0;
	rtm->rtm_protocol = message_protocol(rt);
	if (rt->flags & RTF_CACHE)
		rtm->rtm_flags |= RTM_F_CLONED;
	in6_addr saddr;
	// The unsigned difference is read as signed: 500 ticks ahead gives 500, 20 ticks past gives
	// -20.
	long expires = (rt->flags & RTF_EXPIRES) ? long(rt->base.expires - jiffies) : 0;
	if (nla_put_u32(skb, RTA_TABLE, table) || put_prefix(skb, RTA_DST, dst, &rt->dst_key) ||
	    put_prefix(skb, RTA_SRC, src, &rt->src_key))
		goto cancel;
	if (iif && multicast_destination(rt, dst)) {
		// Multicast routing answers from its cache, or holds a copy until it can.
		const int answer = ip6mr_route_query(skb, rtm, src ? src : &rt->src_key.addr,
						     dst ? dst : &rt->dst_key.addr, portid, false);
		// The message stays unfinished, so the caller must drop the buffer, as rtm_getroute does.
		// Dumps and notifications pass iif 0 and never get here.
		if (answer == 0)
			return 0;
		if (answer < 0)
			goto cancel;
	} else if (iif) {
		if (nla_put_u32(skb, RTA_IIF, u32(iif)))
			goto cancel;
	} else if (dst && ipv6_route_source_address(net, rt, dst, 0, &saddr) == 0) {
		if (nla_put(skb, RTA_PREFSRC, 16, &saddr))
			goto cancel;
	}
	if (rt->prefsrc.plen && nla_put(skb, RTA_PREFSRC, 16, &rt->prefsrc.addr))
		goto cancel;
	if (rtnetlink_put_metrics(skb, dst_metrics_ptr(&rt->base)) < 0)
		goto cancel;
	if ((rt->flags & RTF_GATEWAY) && nla_put(skb, RTA_GATEWAY, 16, &rt->gateway))
		goto cancel;
	if (rt->base.dev && nla_put_u32(skb, RTA_OIF, u32(rt->base.dev->ifindex)))
		goto cancel;
	if (nla_put_u32(skb, RTA_PRIORITY, rt->metric))
		goto cancel;
	if (rtnl_put_cacheinfo(skb, &rt->base, 0, expires, u32(rt->base.error)) < 0)
		goto cancel;
	nlmsg_end(skb, nlh);
	// Length of the whole buffer, which in a dump includes the messages before this one.
	return int(skb->len);
// Trims the buffer back to where this message began, so the earlier messages of a dump stay whole.
cancel:
	nlmsg_cancel(skb, nlh);
	return -EMSGSIZE;
}

void
ipv6_route_notify(int type, ipv6_route *rt, const fib6_notify_info *info)
{
	// info may be null; the change then counts as nobody's request, with port and sequence 0, in
	// the initial namespace.
	net_namespace *net = info && info->net ? info->net : &init_net;
	const nlmsghdr *nlh = info ? info->nlh : nullptr;
	const u32 seq = nlh ? nlh->nlmsg_seq : 0;
	const u32 portid = info ? info->portid : 0;
	// A clone made for a packet is announced to nobody most of the time: build the message
	// only when someone will read it.
	const bool echo = nlh && (nlh->nlmsg_flags & NLM_F_ECHO);
	if (!echo && !rtnl_has_listeners(net, RTNLGRP_IPV6_ROUTE))
		return;
	sk_buff *skb = nlmsg_new(280, in_interrupt() ? GFP_ATOMIC : GFP_KERNEL);
	if (!skb) {
		// Listeners find the error on their sockets and so learn that they missed a change.
		rtnl_set_sk_err(net, RTNLGRP_IPV6_ROUTE, -ENOBUFS);
		return;
	}
	const int err = ipv6_route_fill_message(net, skb, rt, nullptr, nullptr, 0, type, portid,
						seq, false, 0);
	if (err < 0) {
		// The size given to nlmsg_new has to fit any route's message; running out of room means
		// that size is too small, hence the warning.
		if (err == -EMSGSIZE)
			warn_slowpath_null("net/ipv6/route", __LINE__);
		kfree_skb(skb);
		rtnl_set_sk_err(net, RTNLGRP_IPV6_ROUTE, err);
		return;
	}
	// Takes over the buffer, so it is not freed here. nlh lets it see whether the requester asked
	// for an echo.
	rtnl_notify(skb, net, portid, RTNLGRP_IPV6_ROUTE, nlh,
		    in_interrupt() ? GFP_ATOMIC : GFP_KERNEL);
}

int
ipv6_route_dump_one(ipv6_route *rt, sk_buff *skb, netlink_callback *cb)
{
	bool prefix_only = false;
	// A dump request may be a bare netlink header with no rtmsg behind it; its flags are read only
	// when present, and otherwise every route is listed.
	if (nlmsg_len(cb->nlh) >= int(sizeof(rtmsg)))
		prefix_only = static_cast<const rtmsg *>(nlmsg_data(cb->nlh))->rtm_flags &
			      RTM_F_PREFIX;
	return ipv6_route_fill_message(&init_net, skb, rt, nullptr, nullptr, 0, RTM_NEWROUTE,
				       NETLINK_CB(cb->skb)->portid, cb->nlh->nlmsg_seq,
				       prefix_only, NLM_F_MULTI);
}

int
ipv6_route_netlink_init()
{
	// Stops at the first failure, and the handlers already in place are then removed by family.
	// Only RTM_GETROUTE has a dump function.
	if (__rtnl_register(AF_INET6, RTM_NEWROUTE, rtm_newroute, nullptr, nullptr) ||
	    __rtnl_register(AF_INET6, RTM_DELROUTE, rtm_delroute, nullptr, nullptr) ||
	    __rtnl_register(AF_INET6, RTM_GETROUTE, rtm_getroute, fib6_netlink_dump,
			    nullptr)) {
		rtnl_unregister_all(AF_INET6);
		return -ENOBUFS;
	}
	return 0;
}

void
ipv6_route_netlink_exit()
{
	rtnl_unregister(AF_INET6, RTM_NEWROUTE);
	rtnl_unregister(AF_INET6, RTM_DELROUTE);
	rtnl_unregister(AF_INET6, RTM_GETROUTE);
}

} // namespace kernel

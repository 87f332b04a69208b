// The input route decision: a received packet is refused as martian, or routed as
// multicast, broadcast, local, forwarded or unreachable, and gets its route attached.
// Routes of local and forwarded unicast traffic are cached in the nexthop and attached
// borrowed; the others are made for the packet and attached with their reference. A flow
// whose decision can be trusted to stand gets it from the input memo (input_memo.h) from its
// second packet on, without the table lookups.
#include <kernel/errno.h>
#include <kernel/net/mroute/mroute.h>
#include <kernel/net/ipv4/inetdevice.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv4/ip_fib.h>
#include <kernel/net/core/net_utils.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/ipv4/route.h>
#include <kernel/printk/printk.h>
#include <lib/byteorder.h>
#include <lib/text/hexdump.h>
#include <uapi/net/if_ether.h>
#include <uapi/net/in.h>
#include <uapi/netlink/rtnetlink.h>

#include "input_memo.h"
#include "route_internal.h"

namespace kernel {

namespace {

bool
route_localnet(const in_device *idev)
{
	return in_dev_conf_or(idev, IPV4_DEVCONF_ROUTE_LOCALNET);
}

// Whether the packet's route is a cached one attached borrowed.
bool
attached_borrowed(const sk_buff *skb)
{
	return skb->dst_ref & 1;
}

void
attach_counted(sk_buff *skb, ipv4_route *route)
{
	skb_dst_drop(skb);
	skb->dst_ref = reinterpret_cast<uintptr_t>(&route->entry);
}

ipv4_route *
input_route_alloc(net_device *dev, u32 flags, u16 type, const in_device *idev, bool noxfrm,
		  bool will_cache)
{
	ipv4_route *route = ipv4_route_alloc(dev, flags, type,
					     in_dev_conf_get(idev, IPV4_DEVCONF_NOPOLICY), noxfrm,
					     will_cache);
	if (route) {
		route->is_input = 1;
		route->entry.output = ipv4_route_bug_output;
	}
	return route;
}

int
martian_destination(const net_device *dev, const in_device *idev, u32 daddr, u32 saddr)
{
	if (in_dev_conf_or(idev, IPV4_DEVCONF_LOG_MARTIANS) && net_ratelimit())
		printk(KERN_WARNING "IPv4: martian destination %pI4 from %pI4, dev %s\n", &daddr,
		       &saddr, dev->name);
	return -EINVAL;
}

int
martian_source(net_device *dev, in_device *idev, const sk_buff *skb, u32 daddr, u32 saddr,
	       int error)
{
	ipv4_log_martian_source(dev, idev, skb, daddr, saddr);
	return error;
}

[[gnu::noinline]] int
multicast_input(sk_buff *skb, u32 daddr, u32 saddr, u8 tos, net_device *dev)
{
	in_device *idev = __in_dev_get_rcu(dev);
	if (!idev)
		return -EINVAL;
	const bool ours = in_dev_mc_check(idev, daddr, saddr, ip_hdr(skb)->protocol);
	const bool routed = !ipv4_is_local_multicast(daddr) && ipmr_forwarding_on(idev);
	if (!ours && !routed)
		return -EINVAL;
	if (ipv4_is_multicast(saddr) || ipv4_is_lbcast(saddr) || !input_is_ipv4_packet(skb))
		return -EINVAL;
	if (ipv4_is_loopback(saddr) && !route_localnet(idev))
		return -EINVAL;
	u32 itag = 0;
	if (ipv4_is_zeronet(saddr)) {
		if (!ipv4_is_local_multicast(daddr))
			return -EINVAL;
	} else {
		const int err = fib_validate_source(skb, saddr, 0, tos, 0, dev, idev, &itag);
		if (err < 0)
			return err;
	}
	ipv4_route *route = input_route_alloc(dev_net(dev)->loopback_dev,
					      RTCF_MULTICAST | (ours ? RTCF_LOCAL : 0u), RTN_MULTICAST,
					      idev, false, false);
	if (!route)
		return -ENOBUFS;
	route->entry.class_id = itag;
	if (routed)
		route->entry.input = ipmr_route_input;
	attach_counted(skb, route);
	return 0;
}

// A local (or unreachable, with error) route for the packet, from the nexthop's input cache
// when the result allows.
int
local_input(sk_buff *skb, net_device *dev, in_device *idev, fib_lookup_result *res,
	    u32 flags, u32 itag, int error)
{
	bool do_cache = false;
	fib_nexthop *nh = nullptr;
	if (res->fi && !itag) {
		nh = &res->fi->nexthops[res->nexthop_index];
		ipv4_route *cached = rcu_dereference(nh->input_cache);
		if (input_route_cached_valid(cached)) {
			input_route_attach_borrowed(skb, cached);
			return 0;
		}
		do_cache = true;
	}
	ipv4_route *route = input_route_alloc(dev_net(dev)->loopback_dev, flags | RTCF_LOCAL,
					      res->type, idev, false, do_cache);
	if (!route)
		return -ENOBUFS;
	route->entry.class_id = itag;
	if (res->type == RTN_UNREACHABLE) {
		route->entry.input = ipv4_route_error_input;
		route->entry.error = static_cast<s16>(-error);
		route->route_flags &= ~RTCF_LOCAL;
	}
	if (do_cache && !nexthop_route_cache_store(nh, route)) {
		route->entry.flags |= DST_NOCACHE;
		ipv4_route_add_uncached(route);
	}
	attach_counted(skb, route);
	return 0;
}

// A first address byte with no special meaning: not 0 (this network), 127 (loopback), nor
// 224 and above (multicast, reserved and the limited broadcast).
bool
ordinary_first_byte(u32 address)
{
	const u32 first = address & 0xff;	// network order on a little-endian machine
	return first - 1 < 223 && first != 127;
}

// Remembers the decision that attached a cached route, when it can be trusted again. In
// line: callers that may not use the memo pay a test, not a call.
[[gnu::always_inline]] inline void
input_memo_store(const sk_buff *skb, u32 daddr, u32 saddr, u8 tos, const net_device *dev,
		 const in_device *idev, const fib_info *fi, ipv4_route *route)
{
	// Ordinary addresses only: a flow that matches an entry then needs no martian checks.
	if (!input_memo_usable() || fi->nexthop_count != 1 || !input_is_ipv4_packet(skb) ||
	    !ordinary_first_byte(saddr) || !ordinary_first_byte(daddr) ||
	    !fib_validate_source_by_tables(dev_net(dev), idev))
		return;
	*input_memo_slot(daddr, saddr) = {
		.dev = dev,
		.route = route,
		.daddr = daddr,
		.saddr = saddr,
		.mark = skb->mark,
		.generation = atomic_read(&input_memo_generation),
		.tos = tos,
		.plain_forward = route->entry.input == ipv4_forward &&
				 route->entry.output == ipv4_output && !route->entry.class_id &&
				 !(dst_metric_raw(&route->entry, RTAX_LOCK) & (1u << RTAX_MTU)) &&
				 !ipv4_route_is_mcast_or_bcast(route),
	};
}

int
forward_input(sk_buff *skb, net_device *dev, in_device *idev, fib_lookup_result *res, u32 daddr,
	      u32 saddr, u8 tos)
{
	if (res->fi && res->fi->nexthop_count > 1)
		fib_multipath_select(res);
	fib_nexthop *nh = &res->fi->nexthops[res->nexthop_index];
	in_device *out_dev = __in_dev_get_rcu(nh->dev);
	if (!out_dev) {
		if (net_ratelimit())
			printk(KERN_CRIT "IPv4: Bug in ip_route_input_slow(). Please report.\n");
		return -EINVAL;
	}
	u32 itag = 0;
	const int err = fib_validate_source(skb, saddr, daddr, tos, nh->dev->ifindex, dev, idev,
					    &itag);
	if (err < 0)
		return martian_source(dev, idev, skb, daddr, saddr, err);
	const bool do_cache = res->fi && !itag;
	if (out_dev == idev && err && in_dev_conf_or(out_dev, IPV4_DEVCONF_SEND_REDIRECTS) &&
	    input_is_ipv4_packet(skb) &&
	    (in_dev_conf_or(out_dev, IPV4_DEVCONF_SHARED_MEDIA) ||
	     ifa_prefix_onlink(out_dev, saddr, nh->gateway)))
		IPCB(skb)->flags |= IPSKB_DOREDIRECT;
	if (!input_is_ipv4_packet(skb) && out_dev == idev &&
	    !in_dev_conf_get(idev, IPV4_DEVCONF_PROXY_ARP_PVLAN))
		return -EINVAL;
	nexthop_exception *fnhe = rcu_dereference(nh->exceptions) ? nexthop_exception_find(nh, daddr)
								   : nullptr;
	if (do_cache) {
		ipv4_route *cached = fnhe ? rcu_dereference(fnhe->input_route)
					  : rcu_dereference(nh->input_cache);
		if (input_route_cached_valid(cached)) {
			input_route_attach_borrowed(skb, cached);
			// Back out of the same device: the redirect is judged per packet.
			if (nh->dev != dev)
				input_memo_store(skb, daddr, saddr, tos, dev, idev, res->fi, cached);
			return 0;
		}
	}
	ipv4_route *route = ipv4_route_alloc(nh->dev, 0, res->type,
					     in_dev_conf_get(idev, IPV4_DEVCONF_NOPOLICY),
					     in_dev_conf_get(out_dev, IPV4_DEVCONF_NOXFRM), do_cache);
	if (!route)
		return -ENOBUFS;
	route->is_input = 1;
	route->entry.input = ipv4_forward;
	ipv4_route_set_nexthop(route, daddr, res, fnhe, res->fi, res->type, itag);
	attach_counted(skb, route);
	// Made and cached now, it serves the flow's next packets as a cached one would.
	if (!(route->entry.flags & DST_NOCACHE) && nh->dev != dev)
		input_memo_store(skb, daddr, saddr, tos, dev, idev, res->fi, route);
	return 0;
}

int
broadcast_input(sk_buff *skb, u32 daddr, u32 saddr, u8 tos, net_device *dev, in_device *idev,
		fib_lookup_result *res)
{
	if (!input_is_ipv4_packet(skb))
		return -EINVAL;
	u32 itag = 0;
	if (!ipv4_is_zeronet(saddr)) {
		const int err = fib_validate_source(skb, saddr, 0, tos, 0, dev, idev, &itag);
		if (err < 0)
			return martian_source(dev, idev, skb, daddr, saddr, err);
	}
	res->type = RTN_BROADCAST;
	return local_input(skb, dev, idev, res, RTCF_BROADCAST, itag, 0);
}

int
no_route(sk_buff *skb, net_device *dev, in_device *idev, fib_lookup_result *res,
	 int err)
{
	res->type = RTN_UNREACHABLE;
	res->fi = nullptr;
	res->table = nullptr;
	return local_input(skb, dev, idev, res, 0, 0, err);
}

// The martian and broadcast cases of unicast_input, each with its answer; 1 when none is
// met.
int
special_addresses(sk_buff *skb, u32 daddr, u32 saddr, u8 tos, net_device *dev,
		  in_device *idev, fib_lookup_result *res)
{
	if (ipv4_is_multicast(saddr) || ipv4_is_lbcast(saddr))
		return martian_source(dev, idev, skb, daddr, saddr, -EINVAL);
	if (ipv4_is_lbcast(daddr) || (saddr == 0 && daddr == 0))
		return broadcast_input(skb, daddr, saddr, tos, dev, idev, res);
	if (ipv4_is_zeronet(saddr))
		return martian_source(dev, idev, skb, daddr, saddr, -EINVAL);
	if (ipv4_is_zeronet(daddr))
		return martian_destination(dev, idev, daddr, saddr);
	if (ipv4_is_loopback(daddr)) {
		if (!route_localnet(idev))
			return martian_destination(dev, idev, daddr, saddr);
	} else if (ipv4_is_loopback(saddr) && !route_localnet(idev)) {
		return martian_source(dev, idev, skb, daddr, saddr, -EINVAL);
	}
	return 1;
}

// Out of line: a remembered flow does not pay for the frame of the full decision.
[[gnu::noinline]] int
unicast_input(sk_buff *skb, u32 daddr, u32 saddr, u8 tos, net_device *dev)
{
	in_device *idev = __in_dev_get_rcu(dev);
	if (!idev)
		return -EINVAL;
	// Filled by the lookup, or cleared for the cases that answer without one.
	fib_lookup_result res;
	// Ordinary first bytes on both sides rule out every special case at once.
	if (!ordinary_first_byte(saddr) || !ordinary_first_byte(daddr)) {
		res = {};
		const int answer = special_addresses(skb, daddr, saddr, tos, dev, idev, &res);
		if (answer != 1)
			return answer;
	}

	flow_key fl;
	flow_key_ipv4_clear(&fl);
	fl.common.iif = dev->ifindex;
	fl.common.mark = skb->mark;
	fl.common.tos = tos;
	fl.common.scope = RT_SCOPE_UNIVERSE;
	fl.u.ip4.daddr = daddr;
	fl.u.ip4.saddr = saddr;
	int err = fib_route_lookup(dev_net(dev), &fl, &res);
	if (err) {
		if (!in_dev_forward(idev))
			err = -EHOSTUNREACH;
		return no_route(skb, dev, idev, &res, err);
	}
	if (res.type == RTN_BROADCAST)
		return broadcast_input(skb, daddr, saddr, tos, dev, idev, &res);
	if (res.type == RTN_LOCAL) {
		u32 itag = 0;
		err = fib_validate_source(skb, saddr, daddr, tos, 0, dev, idev, &itag);
		if (err < 0)
			return martian_source(dev, idev, skb, daddr, saddr, err);
		err = local_input(skb, dev, idev, &res, 0, itag, 0);
		if (!err && attached_borrowed(skb))
			input_memo_store(skb, daddr, saddr, tos, dev, idev, res.fi, skb_route(skb));
		return err;
	}
	if (!in_dev_forward(idev))
		return no_route(skb, dev, idev, &res, -EHOSTUNREACH);
	if (res.type != RTN_UNICAST)
		return martian_destination(dev, idev, daddr, saddr);
	return forward_input(skb, dev, idev, &res, daddr, saddr, tos);
}

} // namespace

void
ipv4_log_martian_source(net_device *dev, in_device *idev, const sk_buff *skb, u32 daddr,
			u32 saddr)
{
	if (!in_dev_conf_or(idev, IPV4_DEVCONF_LOG_MARTIANS) || !net_ratelimit())
		return;
	printk(KERN_WARNING "IPv4: martian source %pI4 from %pI4, on dev %s\n", &daddr, &saddr,
	       dev->name);
	if (dev->hard_header_len && skb->l2_off != SKB_OFFSET_UNSET)
		print_hex_dump(KERN_WARNING, "ll header: ", DUMP_PREFIX_OFFSET, 16, 1,
			       skb->head + skb->l2_off, dev->hard_header_len, true);
}

int
ip_route_input_decide(sk_buff *skb, u32 daddr, u32 saddr, u8 tos, net_device *dev)
{
	rcu_read_guard rcu;
	if (ipv4_is_multicast(daddr))
		return multicast_input(skb, daddr, saddr, tos, dev);
	return unicast_input(skb, daddr, saddr, tos & IPTOS_RT_MASK, dev);
}

int
ip_route_input_noref(sk_buff *skb, u32 daddr, u32 saddr, u8 tos, net_device *dev)
{
	if (input_memo_attach(skb, daddr, saddr, tos, dev) != input_memo_hit::none)
		return 0;
	return ip_route_input_decide(skb, daddr, saddr, tos, dev);
}

int
ip_route_input(sk_buff *skb, u32 daddr, u32 saddr, u8 tos, net_device *dev)
{
	const int err = ip_route_input_noref(skb, daddr, saddr, tos, dev);
	if (!err)
		skb_dst_force(skb);
	return err;
}

} // namespace kernel

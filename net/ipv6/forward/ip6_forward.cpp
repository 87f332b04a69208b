// IPv6 forwarding: the input of routes that lead to another node. A packet routed through
// this router is checked (forwarding on, owner, offload aggregates, router alert, hop
// limit, proxied neighbour discovery, source scope, the next link's MTU), answered with
// ICMPv6 where it cannot go on, redirected when it leaves by the link it came in on, its
// hop limit decremented, and handed through the forward hook to the route's output.
//
// Runs in the receive softirq; the packet holds its route. No IPsec framework exists, so
// no forward policy refuses a packet (beyond the inbound check's answer) and no transform
// replaces its route.
#include <kernel/errno.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv6/ip6_route.h>
#include <kernel/net/ipv6/ipv6.h>
#include <kernel/net/ipv6/ipv6_device.h>
#include <kernel/net/ipv6/ipv6_exthdrs.h>
#include "ipv6_forward.h"
#include <kernel/net/ipv6/ipv6_icmp.h>
#include <kernel/net/ipv6/ipv6_mib.h>
#include <kernel/net/ipv6/ipv6_protocol.h>
#include "../raw/ipv6_raw.h"
#include <kernel/net/ipv6/ndisc.h>
#include <kernel/net/core/neighbour.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netfilter/netfilter.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/xfrm/xfrm6.h>
#include <uapi/net/if_packet.h>
#include <uapi/net/ipv6.h>
#include <uapi/net/netfilter.h>
#include <uapi/net/route.h>
#include <uapi/netlink/rtnetlink.h>

#include "../ipv6_rcv.h"

namespace kernel {

namespace {

constexpr int REDIRECT_INTERVAL = 100;	// jiffies: one redirect a second per destination

[[gnu::noinline, gnu::cold]] int
forward_drop(sk_buff *skb, int err)
{
	kfree_skb(skb);
	return err;
}

[[gnu::noinline, gnu::cold]] int
counted_drop(net_namespace *net, inet6_device *idev, sk_buff *skb, ipv6_stat field, int err)
{
	ip6_stats_inc(net, idev, field);
	return forward_drop(skb, err);
}

ipv6_route *
packet_route(const sk_buff *skb)
{
	return reinterpret_cast<ipv6_route *>(skb_dst(skb));
}

// Merged by large-receive offload: paged data with a segment size but no segment type.
bool
is_lro_aggregate(const sk_buff *skb)
{
	const skb_shared_block *shared = skb_shinfo(skb);
	return skb_is_nonlinear(skb) && shared->gso_size && !shared->gso_type;
}

// The offset of the IPv6 header in skb's data.
int
network_offset(const sk_buff *skb)
{
	return int(skb->l3_off) - int(skb->data - skb->head);
}

// A proxied destination: neighbour-discovery messages are ours to answer (1, the result in
// *res), a link-local destination cannot be forwarded (-1), anything else goes on (0).
int
proxied_packet(sk_buff *skb, int *res)
{
	const ipv6hdr *h = ipv6_hdr(skb);
	const int start = network_offset(skb) + int(sizeof(ipv6hdr));
	u8 nexthdr = h->nexthdr;
	int offset = start;
	if (ipv6_ext_hdr(nexthdr)) {
		u16 frag_off;
		offset = ipv6_skip_exthdr(skb, start, &nexthdr, &frag_off);
		if (offset < 0)
			return 0;
	}
	if (nexthdr == NEXTHDR_ICMP) {
		if (!pskb_may_pull(skb, unsigned(offset) + 1))
			return 0;
		const u8 type = skb->data[offset];
		if (type >= ICMPV6_ROUTER_SOLICIT && type <= ICMPV6_REDIRECT) {
			*res = ip6_deliver_local(skb);
			return 1;
		}
	}
	if (ipv6_addr_type(&ipv6_hdr(skb)->daddr) & IPV6_ADDR_LINKLOCAL) {
		if (const dst *route = skb_dst(skb); route->ops->link_failure)
			route->ops->link_failure(skb);
		return -1;
	}
	return 0;
}

[[gnu::always_inline]] inline bool
is_proxied(net_namespace *net, const sk_buff *skb) REQUIRES(bh_off)
{
	return net->ipv6.devconf_all->proxy_ndp &&
	       __pneigh_lookup(&ndisc_table, &ipv6_hdr(skb)->daddr, skb->dev);
}

void
maybe_redirect(net_namespace *net, sk_buff *skb, const ipv6_route *rt)
{
	const in6_addr *target = (rt->flags & RTF_GATEWAY) ? &rt->gateway : &ipv6_hdr(skb)->daddr;
	if (ipv6_peer_rate_allow(net, &rt->dst_key.addr, REDIRECT_INTERVAL))
		ndisc_redirect_send(skb, target);
}

// Global unicast by its first three bits, the common source, which needs no classifying.
[[gnu::always_inline]] inline bool
source_is_global_unicast(const sk_buff *skb)
{
	const unsigned top3 = ipv6_hdr(skb)->saddr.s6_addr[0] & 0xe0;
	return top3 != 0x00 && top3 != 0xe0;
}

// The source may not leave its scope (0) or is no source at all (-1); 1 when it may go on.
[[gnu::always_inline]] inline int
source_scope_verdict(const sk_buff *skb)
{
	if (source_is_global_unicast(skb))
		return 1;
	const unsigned type = ipv6_addr_type(&ipv6_hdr(skb)->saddr);
	if (type == IPV6_ADDR_ANY || (type & (IPV6_ADDR_MULTICAST | IPV6_ADDR_LOOPBACK)))
		return -1;
	return (type & IPV6_ADDR_LINKLOCAL) ? 0 : 1;
}

bool
route_mtu_locked(const ipv6_route *rt)
{
	return dst_metric_raw(&rt->base, RTAX_LOCK) & (1u << RTAX_MTU);
}

[[gnu::always_inline]] inline unsigned
forward_mtu(const ipv6_route *rt)
{
	unsigned mtu = 0;
	if (route_mtu_locked(rt))
		mtu = dst_metric_raw(&rt->base, RTAX_MTU);
	if (!mtu) {
		const inet6_device *out = __in6_dev_get(rt->base.dev);
		mtu = out ? in6_dev_mtu(out) : IPV6_MIN_MTU;
	}
	return mtu < IPV6_MIN_MTU ? IPV6_MIN_MTU : mtu;
}

// Too big for mtu: a reassembled packet by its largest fragment, an offload buffer by its
// segments, and a packet that may be fragmented here never.
[[gnu::always_inline]] inline bool
too_big(sk_buff *skb, unsigned mtu)
{
	if (skb->len <= mtu)
		return false;
	const u16 frag_max = IP6CB(skb)->frag_max_size;
	if (frag_max && frag_max > mtu)
		return true;
	if (skb->ignore_dont_fragment)
		return false;
	return !(skb_shinfo(skb)->gso_size && skb_gso_network_seglen(skb) <= mtu);
}

// The refusals that answer with ICMPv6, out of line so that the usual packet's frame keeps
// to a few registers: the device becomes the route's, the answer goes, the packet is
// counted and dropped.
[[gnu::noinline, gnu::cold]] int
hop_limit_exceeded(net_namespace *net, inet6_device *idev, sk_buff *skb, const ipv6_route *rt)
{
	skb->dev = rt->base.dev;
	icmpv6_send(skb, ICMPV6_TIME_EXCEED, ICMPV6_EXC_HOPLIMIT, 0);
	return counted_drop(net, idev, skb, IPSTATS6_INHDRERRORS, -ETIMEDOUT);
}

[[gnu::noinline, gnu::cold]] int
packet_too_big(net_namespace *net, inet6_device *idev, sk_buff *skb, const ipv6_route *rt,
	       unsigned mtu)
{
	skb->dev = rt->base.dev;
	icmpv6_send(skb, ICMPV6_PKT_TOOBIG, 0, mtu);
	ip6_stats_inc(net, idev, IPSTATS6_INTOOBIGERRORS);
	return counted_drop(net, idev, skb, IPSTATS6_FRAGFAILS, -EMSGSIZE);
}

// The packet's own data with room for the next link's header, as a received frame usually
// arrives: nothing for skb_cow to do, so the usual packet asks it nothing.
[[gnu::always_inline]] inline bool
writable_with_room(const sk_buff *skb, unsigned headroom)
{
	return skb_headroom(skb) >= headroom && !skb_cloned(skb);
}

// The received checksum no longer holds once the header changes.
[[gnu::always_inline]] inline void
forget_received_checksum(sk_buff *skb)
{
	if (skb->ip_summed == CSUM_COMPLETE)
		skb->ip_summed = CSUM_NONE;
}

// Every forwarded packet's hop spent and counted.
[[gnu::always_inline]] inline void
count_forwarded(net_namespace *net, inet6_device *idev, sk_buff *skb)
{
	ipv6_hdr(skb)->hop_limit--;
	ip6_stats_add_pair(net, idev, IPSTATS6_OUTFORWDATAGRAMS, 1, IPSTATS6_OUTOCTETS, skb->len);
}

[[gnu::noinline]] int
forward_hook_walk(sk_buff *skb)
{
	return nf_hook_walk(NFPROTO_IPV6, NF_INET_FORWARD, skb, skb->dev,
			    packet_route(skb)->base.dev, ip6_forward_continue);
}

// The forward hook, then the route's output. Each way is a tail call of its own, so that
// a caller with nothing else to call keeps no frame.
[[gnu::always_inline]] inline int
through_forward_hook(sk_buff *skb)
{
	if (!nf_hooks_none(NFPROTO_IPV6, NF_INET_FORWARD))
		[[clang::musttail]] return forward_hook_walk(skb);
	[[clang::musttail]] return ip6_forward_continue(skb);
}

// Every check with its answer, in order. Out of line: ip6_forward_packet comes here with any
// packet that one of them might stop, answer, redirect or change.
[[gnu::noinline]] int
forward_checked(sk_buff *skb) REQUIRES(bh_off)
{
	ipv6_route *rt = packet_route(skb);
	net_namespace *net = dev_net(rt->base.dev);
	inet6_device *idev = rt->idev;
	const ipv6_packet_state *cb = IP6CB(skb);

	if (!net->ipv6.devconf_all->forwarding)
		return counted_drop(net, idev, skb, IPSTATS6_INADDRERRORS, -EINVAL);
	if (skb->packet_type != PACKET_HOST || skb->sock)
		return forward_drop(skb, -EINVAL);
	if (is_lro_aggregate(skb)) {
		__skb_warn_lro_forwarding(skb);
		return forward_drop(skb, -EINVAL);
	}
	if (!xfrm6_policy_check(nullptr, XFRM_POLICY_FWD, skb))
		return counted_drop(net, idev, skb, IPSTATS6_INDISCARDS, -EINVAL);
	forget_received_checksum(skb);
	if ((cb->flags & IP6SKB_ROUTERALERT) && ip6_router_alert_deliver(skb))
		return 0;

	if (ipv6_hdr(skb)->hop_limit <= 1) [[unlikely]]
		return hop_limit_exceeded(net, idev, skb, rt);
	if (is_proxied(net, skb)) {
		int res = 0;
		const int verdict = proxied_packet(skb, &res);
		if (verdict > 0)
			return res;
		if (verdict < 0)
			return counted_drop(net, idev, skb, IPSTATS6_INDISCARDS, -EINVAL);
	}
	// A flow under an output policy leaves through its bundle.
	if (!xfrm6_route_forward(skb))
		return counted_drop(net, idev, skb, IPSTATS6_INDISCARDS, -EINVAL);
	rt = packet_route(skb);

	if (skb->dev == rt->base.dev && !cb->srcrt && !skb->ipsec_path) {
		maybe_redirect(net, skb, rt);
	} else {
		const int scope = source_scope_verdict(skb);
		if (scope == 0)
			icmpv6_send(skb, ICMPV6_DEST_UNREACH, ICMPV6_NOT_NEIGHBOUR, 0);
		if (scope <= 0)
			return counted_drop(net, idev, skb, IPSTATS6_INADDRERRORS, -EINVAL);
	}

	const unsigned mtu = forward_mtu(rt);
	if (too_big(skb, mtu)) [[unlikely]]
		return packet_too_big(net, idev, skb, rt, mtu);
	const unsigned headroom = dev_link_reserve(rt->base.dev);
	if (!writable_with_room(skb, headroom) && skb_cow(skb, headroom))
		return counted_drop(net, idev, skb, IPSTATS6_OUTDISCARDS, -EINVAL);
	count_forwarded(net, idev, skb);
	[[clang::musttail]] return through_forward_hook(skb);
}

// A packet that every check above lets through untouched, told without a call: forwarding
// on, for this host and no socket's, linear, under no forward policy and no reroute through
// a bundle, no router alert, hop limit to spare, no proxied neighbours, leaving by another
// link from a global source, within the MTU and writable with room.
[[gnu::always_inline]] inline bool
passes_every_check(const net_namespace *net, sk_buff *skb, const ipv6_route *rt)
{
	const inet6_device_config *all = net->ipv6.devconf_all;
	const ipv6_packet_state *cb = IP6CB(skb);
	return all->forwarding && !all->proxy_ndp && skb->packet_type == PACKET_HOST &&
	       !skb->sock && !skb_is_nonlinear(skb) &&
	       !xfrm_policy_applies(nullptr, XFRM_POLICY_FWD, skb) &&
	       xfrm6_route_forward_idle(skb) &&
	       !(cb->flags & IP6SKB_ROUTERALERT) && ipv6_hdr(skb)->hop_limit > 1 &&
	       skb->dev != rt->base.dev && source_is_global_unicast(skb) &&
	       skb->len <= forward_mtu(rt) && writable_with_room(skb, dev_link_reserve(rt->base.dev));
}

} // namespace

// The usual packet needs no call before its output, so this function keeps no frame; any
// other takes the checked way.
int
ip6_forward_packet(sk_buff *skb) REQUIRES(bh_off)
{
	const ipv6_route *rt = packet_route(skb);
	net_namespace *net = dev_net(rt->base.dev);
	if (!passes_every_check(net, skb, rt)) [[unlikely]]
		[[clang::musttail]] return forward_checked(skb);
	forget_received_checksum(skb);
	count_forwarded(net, rt->idev, skb);
	[[clang::musttail]] return through_forward_hook(skb);
}

int
ip6_forward_continue(sk_buff *skb)
{
	return skb_dst(skb)->output(skb->sock, skb);
}

} // namespace kernel

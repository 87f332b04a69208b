// The steps of forwarding in line: ipv4_forward runs them, and so does receive for a flow
// the input memo knows as plainly forwarded when no pre-routing hook ran, so that such a
// packet goes from its header checks to its neighbour in one frame (with ip_output_steps.h,
// and until a hook point that has hooks). The order of the checks and counters is the same
// either way.
//
// Runs in the receive softirq under RCU; the packet holds its route.
#pragma once

#include <kernel/net/core/dst.h>
#include <kernel/net/ipv4/icmp.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv4/ip_sockopt.h>
#include <kernel/net/ipv4/ipv4_mib.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netfilter/netfilter.h>
#include <kernel/net/ipv4/netns_ipv4.h>
#include <kernel/net/ipv4/route.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/xfrm/xfrm4.h>
#include <lib/byteorder.h>
#include <uapi/net/icmp.h>
#include <uapi/net/if_packet.h>
#include <uapi/net/netfilter.h>
#include <uapi/netlink/rtnetlink.h>

#include "ip_output_steps.h"

namespace kernel {

[[gnu::always_inline]] inline int
ipv4_forward_drop(sk_buff *skb)
{
	kfree_skb(skb);
	return 1;
}

// Merged by large-receive offload: paged data with a segment size but no segment type.
[[gnu::always_inline]] inline bool
ipv4_forward_is_lro_aggregate(const sk_buff *skb)
{
	const skb_shared_block *shared = skb_shinfo(skb);
	return skb_is_nonlinear(skb) && shared->gso_size && !shared->gso_type;
}

// Too big for the MTU with DF set; an offload buffer counts by its segments.
[[gnu::always_inline]] inline bool
ipv4_forward_exceeds_mtu(const sk_buff *skb, const iphdr *iph, unsigned mtu)
{
	if (!(iph->frag_off & cpu_to_be16(IP_DF)) || skb->ignore_dont_fragment)
		return false;
	if (skb->len <= mtu)
		return false;
	if (skb_shinfo(skb)->gso_size)
		return skb_gso_network_seglen(skb) > mtu;
	return true;
}

// TTL one less: the checksum word grows by 0x0100 in network order, carry wrapped around.
[[gnu::always_inline]] inline void
ipv4_forward_decrease_ttl(iphdr *iph)
{
	u32 sum = u32{iph->check} + cpu_to_be16(0x0100);
	iph->check = static_cast<u16>(sum + (sum >> 16));
	iph->ttl--;
}

// The packet on its route. InLine: a packet of ipv4_forward_plain_steps (no options, no
// flag but forwarded, a route that sends by ipv4_output; in the receive softirq), where no
// hook ran since the forward step found fwd, with the route's output in line; else
// (ipv4_forward, the forward hook's continuation) the route's output is called.
template <bool InLine>
[[gnu::always_inline]] inline int
ipv4_forward_send_steps(sk_buff *skb, dst *route, const ipv4_forward_found &fwd = {})
{
	// A unicast route's output in line: no call and frame between here and the neighbour.
	// Its count follows at once (the options keep the length): one octet count for both,
	// in the one namespace's block.
	if (InLine) {
		ip_stats_inc(fwd.mib, IPSTATS_MIB_OUTFORWDATAGRAMS);
		ip_stats_inc(fwd.mib, IPSTATS_MIB_OUTREQUESTS);
		// A packet is far below 2 GiB: its bytes twice fit a word.
		ip_stats_add(fwd.mib, IPSTATS_MIB_OUTOCTETS, 2 * skb->len);
		return ipv4_output_steps<true>(skb, route, fwd);
	}
	ip_stats_packet(dev_net(route->dev), IPSTATS_MIB_OUTFORWDATAGRAMS, IPSTATS_MIB_OUTOCTETS,
			skb->len);
	if (IPCB(skb)->opt.optlen)
		ip_forward_options(skb);
	return route->output(nullptr, skb);
}

// A plain flow's MTU: ipv4_output_mtu_of's for a forwarded packet, on a route whose MTU
// the input memo found not locked; out is the route's device.
[[gnu::always_inline]] inline unsigned
ipv4_forward_plain_mtu(const dst *route, const net_device *out)
{
	if (!init_net.ipv4.sysctl_ip_fwd_use_pmtu)
		return ipv4_device_mtu(out);
	return route->ops->mtu(route);
}

// The steps after the checks that refuse a packet before it is marked forwarded: the
// MTU, the link room, the TTL and the forward hook. InLine as for ipv4_forward_send_steps,
// with mib the namespace's counters (receive found them) and a control block that receive
// cleared.
template <bool InLine>
[[gnu::always_inline]] inline int
ipv4_forward_onward(sk_buff *skb, ipv4_route *route, iphdr *iph, ipv4_mib *mib = nullptr)
{
	if (InLine)
		IPCB(skb)->flags = IPSKB_FORWARDED;
	else
		IPCB(skb)->flags |= IPSKB_FORWARDED;

	// A learned path MTU counts only when ip_forward_use_pmtu says so or the MTU is locked
	// (others' reports must not shrink what this router sends on): the output's rule for a
	// forwarded packet, so that its output need not find it again.
	net_device *out = route->entry.dev;
	const unsigned mtu = InLine ? ipv4_forward_plain_mtu(&route->entry, out)
				    : ipv4_output_mtu_of(skb, &route->entry);
	if (ipv4_forward_exceeds_mtu(skb, iph, mtu)) {
		ip_stats_inc(dev_net(out), IPSTATS_MIB_FRAGFAILS);
		icmp_send(skb, ICMP_DEST_UNREACH, ICMP_FRAG_NEEDED, cpu_to_be32(mtu));
		return ipv4_forward_drop(skb);
	}

	// Most buffers have the room and their own data: the call only for the others, after
	// which the header is found again.
	const unsigned room = dev_link_reserve(out) + route->entry.header_room;
	if (skb_headroom(skb) < room || skb_cloned(skb)) {
		if (skb_cow(skb, room))
			return ipv4_forward_drop(skb);
		iph = ip_hdr(skb);
	}
	ipv4_forward_decrease_ttl(iph);
	// A plain packet's flow leaves by another device than it came in on: no redirect.
	if (!InLine && (IPCB(skb)->flags & IPSKB_DOREDIRECT) && !IPCB(skb)->opt.srr &&
	    !skb->ipsec_path)
		ipv4_send_redirect(skb);
	skb->priority = ip_tos2prio[(iph->tos >> 1) & 15];
	// In line, the forward and post-routing hook points are asked together (no hook runs
	// between them); with a hook at either, the packet goes on as ipv4_forward's do.
	if (InLine && nf_hooks_none(NFPROTO_IPV4, NF_INET_FORWARD) &&
	    nf_hooks_none(NFPROTO_IPV4, NF_INET_POST_ROUTING))
		return ipv4_forward_send_steps<true>(skb, &route->entry,
						     {.iph = iph, .dev = out, .mib = mib, .mtu = mtu});
	if (nf_hooks_none(NFPROTO_IPV4, NF_INET_FORWARD))
		return ipv4_forward_send_steps<false>(skb, &route->entry);
	return nf_hook_walk(NFPROTO_IPV4, NF_INET_FORWARD, skb, skb->dev, out, ipv4_forward_send);
}

// ipv4_forward of skb, every check in its order.
[[gnu::always_inline]] inline int
ipv4_forward_steps(sk_buff *skb)
{
	if (skb->packet_type != PACKET_HOST || skb->sock)
		return ipv4_forward_drop(skb);
	if (ipv4_forward_is_lro_aggregate(skb)) {
		__skb_warn_lro_forwarding(skb);
		return ipv4_forward_drop(skb);
	}
	if (!xfrm4_policy_check(nullptr, XFRM_POLICY_FWD, skb))
		return ipv4_forward_drop(skb);
	// Router alert and strict routes come with options; the checks keep their order.
	const bool has_options = IPCB(skb)->opt.optlen;
	if (has_options && IPCB(skb)->opt.router_alert && ipv4_router_alert_deliver(skb))
		return 0;
	// The header changes: a checksum over the received bytes no longer holds.
	if (skb->ip_summed == CSUM_COMPLETE)
		skb->ip_summed = CSUM_NONE;

	if (!xfrm4_route_forward(skb))
		return ipv4_forward_drop(skb);
	ipv4_route *route = skb_route(skb);
	iphdr *iph = ip_hdr(skb);
	if (iph->ttl <= 1) {
		ip_stats_inc(dev_net(route->entry.dev), IPSTATS_MIB_INHDRERRORS);
		icmp_send(skb, ICMP_TIME_EXCEEDED, ICMP_EXC_TTL, 0);
		return ipv4_forward_drop(skb);
	}
	if (has_options && IPCB(skb)->opt.is_strictroute && route->uses_gateway) {
		icmp_send(skb, ICMP_DEST_UNREACH, ICMP_SR_FAILED, 0);
		return ipv4_forward_drop(skb);
	}
	return ipv4_forward_onward<false>(skb, route, iph);
}

// Whether each of forwarding's checks before the packet is marked forwarded would pass
// with nothing to do, for a packet without options: one for this host's link address
// without an owner, linear (so no offload aggregate), with no forward or output policy in
// the namespace and no security path (so neither policy step has work), with a TTL above
// 1. As one word, for one branch.
[[gnu::always_inline]] inline bool
ipv4_forward_checks_pass(const sk_buff *skb, const iphdr *iph)
{
	const xfrm_net *x = &init_net.xfrm;
	const uintptr_t declined =
		skb->packet_type | reinterpret_cast<uintptr_t>(skb->sock) | skb->data_len |
		xfrm_policy_count_unlocked(x, XFRM_POLICY_FWD) |
		xfrm_policy_count_unlocked(x, XFRM_POLICY_OUT) |
		reinterpret_cast<uintptr_t>(skb->ipsec_path) | (iph->ttl <= 1);
	return !declined;
}

// ipv4_forward on receive's path, where no hook ran, of a packet of a flow the input memo
// knows as plainly forwarded: no options, a control block cleared by receive, a unicast
// route of the tables without a locked MTU that leaves by another device; iph is its
// header and mib the namespace's counters. Its first checks are one test (see above); a
// packet that fails it takes ipv4_forward's steps from the start.
[[gnu::always_inline]] inline int
ipv4_forward_plain_steps(sk_buff *skb, iphdr *iph, ipv4_mib *mib)
{
	if (!ipv4_forward_checks_pass(skb, iph)) [[unlikely]]
		return ipv4_forward(skb);
	// The header changes: a checksum over the received bytes no longer holds.
	if (skb->ip_summed == CSUM_COMPLETE)
		skb->ip_summed = CSUM_NONE;
	return ipv4_forward_onward<true>(skb, skb_route(skb), iph, mib);
}

} // namespace kernel

// IPv4 forwarding: the input of forwarding routes. A packet routed through this host is
// checked (owner, offload aggregates, router alert, TTL, strict source route, DF against
// the MTU), answered with ICMP where it cannot go on, its TTL decremented with an
// incremental checksum update, a redirect sent when it leaves by the interface it came in
// on, and handed through the forward hook to the route's output, which fragments.
//
// Runs in the receive softirq under RCU; the packet holds its route. No state of its own.
// The forward policies may refuse a packet, and the output lookup may put a bundle in
// front of its route.
#include <kernel/net/dst.h>
#include <kernel/net/icmp.h>
#include <kernel/net/ip.h>
#include <kernel/net/ip_sockopt.h>
#include <kernel/net/ipv4_mib.h>
#include <kernel/net/netdevice.h>
#include <kernel/net/netfilter.h>
#include <kernel/net/netns_ipv4.h>
#include <kernel/net/route.h>
#include <kernel/net/skbuff.h>
#include <kernel/net/xfrm4.h>
#include <lib/byteorder.h>
#include <uapi/icmp.h>
#include <uapi/if_packet.h>
#include <uapi/netfilter.h>
#include <uapi/rtnetlink.h>

#include "ip_output_steps.h"

namespace kernel {

// Best effort for TOS 0-3, bulk 4-7, interactive 8-11, interactive bulk 12-15.
const u8 ip_tos2prio[16] = {0, 0, 0, 0, 2, 2, 2, 2, 6, 6, 6, 6, 4, 4, 4, 4};

unsigned
skb_gso_network_seglen(const sk_buff *skb)
{
	// TCP segments carry their header's data offset, the others an 8-byte UDP header.
	const skb_shared_block *shared = skb_shinfo(skb);
	unsigned transport = 8;
	if (shared->gso_type & (GSO_TCP4 | GSO_TCP6))
		transport = (skb->head[skb->l4_off + 12] >> 4) * 4u;
	return shared->gso_size + (skb->l4_off - skb->l3_off) + transport;
}

namespace {

int
forward_drop(sk_buff *skb)
{
	kfree_skb(skb);
	return 1;
}

// Merged by large-receive offload: paged data with a segment size but no segment type.
bool
is_lro_aggregate(const sk_buff *skb)
{
	const skb_shared_block *shared = skb_shinfo(skb);
	return skb_is_nonlinear(skb) && shared->gso_size && !shared->gso_type;
}

bool
route_mtu_locked(const ipv4_route *route)
{
	return dst_metric_raw(&route->entry, RTAX_LOCK) & (1u << RTAX_MTU);
}

// A learned path MTU counts only when ip_forward_use_pmtu says so or the MTU is locked:
// others' reports must not shrink what this router sends on.
[[gnu::always_inline]] inline unsigned
forward_mtu(const net_namespace *net, const ipv4_route *route)
{
	if (net->ipv4.sysctl_ip_fwd_use_pmtu || route_mtu_locked(route))
		return route->entry.ops->mtu(&route->entry);
	const unsigned mtu = route->entry.dev->mtu;
	return mtu > 65535 ? 65535 : mtu;
}

// Too big for the MTU with DF set; an offload buffer counts by its segments. Only such a
// packet needs the MTU.
[[gnu::always_inline]] inline bool
forward_exceeds_mtu(const sk_buff *skb, const net_namespace *net, const ipv4_route *route)
{
	if (!(ip_hdr(skb)->frag_off & cpu_to_be16(IP_DF)) || skb->ignore_dont_fragment)
		return false;
	const unsigned mtu = forward_mtu(net, route);
	if (skb->len <= mtu)
		return false;
	if (skb_shinfo(skb)->gso_size)
		return skb_gso_network_seglen(skb) > mtu;
	return true;
}

// TTL one less: the checksum word grows by 0x0100 in network order, carry wrapped around.
void
decrease_ttl(iphdr *iph)
{
	u32 sum = u32{iph->check} + cpu_to_be16(0x0100);
	iph->check = static_cast<u16>(sum + (sum >> 16));
	iph->ttl--;
}

// In line on the forward path, out of line as the forward hook's continuation.
[[gnu::always_inline]] inline int
forward_send(sk_buff *skb)
{
	dst *route = skb_dst(skb);
	net_namespace *net = dev_net(route->dev);
	ip_stats_packet(net, IPSTATS_MIB_OUTFORWDATAGRAMS, IPSTATS_MIB_OUTOCTETS, skb->len);
	if (IPCB(skb)->opt.optlen)
		ip_forward_options(skb);
	// A unicast route's output in line: no call and frame between here and the neighbour.
	if (route->output == ipv4_output)
		return ipv4_output_steps(skb, route);
	return route->output(nullptr, skb);
}

} // namespace

int
ipv4_forward(sk_buff *skb)
{
	if (skb->packet_type != PACKET_HOST || skb->sock)
		return forward_drop(skb);
	if (is_lro_aggregate(skb)) {
		__skb_warn_lro_forwarding(skb);
		return forward_drop(skb);
	}
	if (!xfrm4_policy_check(nullptr, XFRM_POLICY_FWD, skb))
		return forward_drop(skb);
	// Router alert and strict routes come with options; the checks keep their order.
	const bool has_options = IPCB(skb)->opt.optlen;
	if (has_options && IPCB(skb)->opt.router_alert && ipv4_router_alert_deliver(skb))
		return 0;
	// The header changes: a checksum over the received bytes no longer holds.
	if (skb->ip_summed == CSUM_COMPLETE)
		skb->ip_summed = CSUM_NONE;

	if (!xfrm4_route_forward(skb))
		return forward_drop(skb);
	ipv4_route *route = skb_route(skb);
	net_namespace *net = dev_net(route->entry.dev);
	if (ip_hdr(skb)->ttl <= 1) {
		ip_stats_inc(net, IPSTATS_MIB_INHDRERRORS);
		icmp_send(skb, ICMP_TIME_EXCEEDED, ICMP_EXC_TTL, 0);
		return forward_drop(skb);
	}
	if (has_options && IPCB(skb)->opt.is_strictroute && route->uses_gateway) {
		icmp_send(skb, ICMP_DEST_UNREACH, ICMP_SR_FAILED, 0);
		return forward_drop(skb);
	}
	IPCB(skb)->flags |= IPSKB_FORWARDED;

	if (forward_exceeds_mtu(skb, net, route)) {
		const unsigned mtu = forward_mtu(net, route);
		ip_stats_inc(net, IPSTATS_MIB_FRAGFAILS);
		icmp_send(skb, ICMP_DEST_UNREACH, ICMP_FRAG_NEEDED, cpu_to_be32(mtu));
		return forward_drop(skb);
	}

	// Most buffers have the room and their own data: the call only for the others.
	const unsigned room = dev_link_reserve(route->entry.dev) + route->entry.header_room;
	if ((skb_headroom(skb) < room || skb_cloned(skb)) && skb_cow(skb, room))
		return forward_drop(skb);
	iphdr *iph = ip_hdr(skb);
	decrease_ttl(iph);
	if ((IPCB(skb)->flags & IPSKB_DOREDIRECT) && !IPCB(skb)->opt.srr && !skb->ipsec_path)
		ipv4_send_redirect(skb);
	skb->priority = ip_tos2prio[(iph->tos >> 1) & 15];
	if (nf_hooks_none(NFPROTO_IPV4, NF_INET_FORWARD))
		return forward_send(skb);
	return nf_hook_walk(NFPROTO_IPV4, NF_INET_FORWARD, skb, skb->dev, route->entry.dev,
			    ipv4_forward_send);
}

int
ipv4_forward_send(sk_buff *skb)
{
	return forward_send(skb);
}

} // namespace kernel

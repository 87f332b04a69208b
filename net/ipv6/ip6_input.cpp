// IPv6 receive and local delivery. ipv6_receive checks the fixed header in a fixed order,
// each failure with its counter, parses a hop-by-hop header and runs the pre-routing hook;
// ip6_rcv_post_hook attaches the input route and calls its input; local routes lead to
// ip6_deliver_upper, which hands the packet to raw sockets and walks the handler chain of
// its next headers. Multicast routes enter at ip6_multicast_receive.
//
// Everything runs in the receive softirq; the statistics are plain increments.
#include <kernel/checksum.h>
#include <kernel/mm/gfp.h>
#include <kernel/net/dev/dev_rx.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv6/ip6_route.h>
#include <kernel/net/ipv6/ipv6.h>
#include <kernel/net/ipv6/ipv6_device.h>
#include <kernel/net/ipv6/ipv6_exthdrs.h>
#include <kernel/net/ipv6/ipv6_icmp.h>
#include <kernel/net/ipv6/ipv6_mcast.h>
#include <kernel/net/ipv6/ipv6_mib.h>
#include <kernel/net/ipv6/ipv6_protocol.h>
#include "raw/ipv6_raw.h"
#include "mroute/mroute6.h"
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netfilter/netfilter.h>
#include <kernel/net/xfrm/xfrm6.h>
#include <uapi/net/if.h>
#include <uapi/net/if_packet.h>
#include <uapi/net/netfilter.h>

#include "ipv6_rcv.h"

namespace kernel {

packet_handler ipv6_ethertype_handler = {
	.type = cpu_to_be16(0x86dd),
	.func = ipv6_receive,
};

namespace {

int
drop_counted(net_namespace *net, inet6_device *idev, sk_buff *skb, ipv6_stat field)
{
	ip6_stats_inc(net, idev, field);
	kfree_skb(skb);
	return NET_RX_DROP;
}

// The ECN counter of hdr's codepoint and the segments it counts: the counters follow the
// codepoints' order.
static_assert(IPSTATS6_ECT1PKTS == IPSTATS6_NOECTPKTS + 1 &&
	      IPSTATS6_ECT0PKTS == IPSTATS6_NOECTPKTS + 2 && IPSTATS6_CEPKTS == IPSTATS6_NOECTPKTS + 3);

ipv6_stat
ecn_counter(const ipv6hdr *hdr)
{
	return static_cast<ipv6_stat>(IPSTATS6_NOECTPKTS + (ipv6_get_dsfield(hdr) & 3));
}

unsigned
ecn_segments(const sk_buff *skb)
{
	const unsigned segs = skb_shinfo(skb)->gso_segment_count;
	return segs ? segs : 1;
}

// The usual packet: held alone, on a device with IPv6 on, its fixed header in the linear
// area and of version 6, so that its first counters (steps 2 and 8) go in one update.
[[gnu::always_inline]] inline bool
usual_start(const sk_buff *skb, const inet6_device *idev)
{
	return !skb_shared(skb) && idev && !idev->cnf.disable_ipv6 &&
	       skb_headlen(skb) >= sizeof(ipv6hdr) && ipv6_hdr(skb)->version == IPV6_VERSION;
}

// The arrival interface: the input route's device when the packet already has a route.
void
start_state(sk_buff *skb, const net_device *dev)
{
	*IP6CB(skb) = {};
	const dst *route = skb_dst(skb);
	IP6CB(skb)->iif = route && route->dev ? route->dev->ifindex : dev->ifindex;
}

// Steps 2 to 8 for any other packet, each failure with its counter: the packet to go on
// with, or null when it was dropped.
sk_buff *
general_start(net_namespace *net, inet6_device *idev, sk_buff *skb, const net_device *dev)
{
	ip6_stats_add_pair(net, idev, IPSTATS6_INRECEIVES, 1, IPSTATS6_INOCTETS, skb->len);
	if (skb_shared(skb)) {
		sk_buff *clone = skb_clone(skb, GFP_ATOMIC);
		kfree_skb(skb);
		if (!clone) {
			ip6_stats_inc(net, idev, IPSTATS6_INDISCARDS);
			return nullptr;
		}
		skb = clone;
	}
	if (!idev || idev->cnf.disable_ipv6) {
		drop_counted(net, idev, skb, IPSTATS6_INDISCARDS);
		return nullptr;
	}
	start_state(skb, dev);
	if (!pskb_may_pull(skb, sizeof(ipv6hdr)) || ipv6_hdr(skb)->version != IPV6_VERSION) {
		drop_counted(net, idev, skb, IPSTATS6_INHDRERRORS);
		return nullptr;
	}
	ip6_stats_add(net, idev, ecn_counter(ipv6_hdr(skb)), ecn_segments(skb));
	return skb;
}

// The address rules a packet from a link must keep.
bool
addresses_acceptable(const ipv6hdr *hdr, const net_device *dev, const sk_buff *skb)
{
	// A destination whose first byte is neither 0 (as ::1's) nor 0xff (multicast), the
	// usual one, leaves the source's rule alone to check.
	const u8 first = hdr->daddr.s6_addr[0];
	if (first != 0 && first != 0xff) [[likely]]
		return !ipv6_addr_is_multicast(&hdr->saddr);
	const bool loopback_dev = dev->flags & IFF_LOOPBACK;
	if (ipv6_addr_loopback(&hdr->daddr) && !loopback_dev)
		return false;
	if (ipv6_addr_is_multicast(&hdr->daddr)) {
		const unsigned scope = ipv6_addr_mc_scope(&hdr->daddr);
		if (scope == IPV6_ADDR_SCOPE_NODELOCAL && !loopback_dev &&
		    skb->packet_type != PACKET_LOOPBACK)
			return false;
		if (scope == 0)
			return false;
	}
	return !ipv6_addr_is_multicast(&hdr->saddr);
}

// Steps 9 to 11 of the checks on skb's header hdr; the counter of the failure, or
// IPSTATS6_NUM.
ipv6_stat
check_header(sk_buff *skb, const ipv6hdr *hdr, const net_device *dev)
{
	if (!addresses_acceptable(hdr, dev, skb))
		return IPSTATS6_INHDRERRORS;
	skb->l4_off = static_cast<u16>(skb->l3_off + sizeof(ipv6hdr));
	IP6CB(skb)->nhoff = __builtin_offsetof(ipv6hdr, nexthdr);
	const unsigned plen = be16_to_cpu(hdr->payload_len);
	if (plen || hdr->nexthdr != NEXTHDR_HOP) {
		const unsigned total = plen + sizeof(ipv6hdr);
		const unsigned have = skb->len - (skb->l3_off - (skb->data - skb->head));
		if (total > have)
			return IPSTATS6_INTRUNCATEDPKTS;
		if (total < have && ip6_trim_to(skb, skb->len - (have - total)) < 0)
			return IPSTATS6_INHDRERRORS;
	}
	return IPSTATS6_NUM;
}

// The early demultiplexing of a packet with no route: true when it gave the packet one.
bool
early_demux_routed(sk_buff *skb)
{
	if (!init_net.ipv4.sysctl_ip_early_demux || skb->sock)
		return false;
	const inet6_protocol *ipprot = inet6_protos[ipv6_hdr(skb)->nexthdr];
	if (!ipprot || !ipprot->early_demux)
		return false;
	ipprot->early_demux(skb);
	return skb_dst(skb);
}

} // namespace

int
ipv6_receive(sk_buff *skb, net_device *dev, packet_handler *, net_device *)
{
	if (skb->packet_type == PACKET_OTHERHOST) {
		kfree_skb(skb);
		return NET_RX_DROP;
	}
	net_namespace *net = dev_net(dev);
	inet6_device *idev = __in6_dev_get(dev);
	if (usual_start(skb, idev)) {
		ip6_stats_add_triple(net, idev, IPSTATS6_INRECEIVES, 1, IPSTATS6_INOCTETS, skb->len,
				     ecn_counter(ipv6_hdr(skb)), ecn_segments(skb));
		start_state(skb, dev);
	} else if (!(skb = general_start(net, idev, skb, dev))) {
		return NET_RX_DROP;
	}

	// The header's place and next header read once: the checks may trim the packet, which
	// leaves the header as it is.
	const ipv6hdr *hdr = ipv6_hdr(skb);
	const u8 nexthdr = hdr->nexthdr;
	const ipv6_stat failure = check_header(skb, hdr, dev);
	if (failure != IPSTATS6_NUM)
		return drop_counted(net, idev, skb, failure);

	if (nexthdr == NEXTHDR_HOP && ipv6_parse_hopopts(skb) < 0) {
		ip6_stats_inc(net, idev, IPSTATS6_INHDRERRORS);
		return NET_RX_DROP;
	}
	if (skb->sock || skb->owner_release)
		skb_orphan(skb);
	// The walk out of line: while nothing is registered no packet saves its registers.
	return nf_hook_lean(NFPROTO_IPV6, NF_INET_PRE_ROUTING, skb, dev, nullptr, ip6_rcv_post_hook);
}

int
ip6_rcv_post_hook(sk_buff *skb)
{
	if (!skb_dst(skb) && !early_demux_routed(skb))
		ipv6_route_attach_input(skb);
	dst *route = skb_dst(skb);
	if (!route) {
		kfree_skb(skb);
		return NET_RX_DROP;
	}
	return route->input(skb);
}

namespace {

bool
is_mld_type(u8 type)
{
	return type == ICMPV6_MGM_QUERY || type == ICMPV6_MGM_REPORT ||
	       type == ICMPV6_MGM_REDUCTION || type == ICMPV6_MLD2_REPORT;
}

// The ICMPv6 type at offset in the data is an MLD message.
bool
mld_message_at(const sk_buff *skb, int offset)
{
	u8 type;
	return skb_copy_bits(skb, offset, &type, 1) == 0 && is_mld_type(type);
}

// The fixed header alone, on a word as drivers leave it: summed in line, its addresses
// apart, whose sum is kept for the upper layer's pseudo-header, which would sum them again.
[[gnu::always_inline]] inline bool
fixed_header_summed_in_line(const sk_buff *skb)
{
	return skb->l4_off - skb->l3_off == sizeof(ipv6hdr) &&
	       !(reinterpret_cast<uintptr_t>(skb->head + skb->l3_off) & 3);
}

[[gnu::always_inline]] inline u32
fixed_header_sum(sk_buff *skb)
{
	const u8 *nh = skb->head + skb->l3_off;
	const u32 addrs = ip_header_words_sum(nh + 8, 8);
	IP6CB(skb)->addr_sum = static_cast<u16>(~csum_fold(addrs));
	return csum_block_add(ip_header_words_sum(nh, 2), addrs, 0);
}

// The sum of the headers in front of the upper layer's.
u32
passed_headers_sum(sk_buff *skb)
{
	if (fixed_header_summed_in_line(skb))
		return fixed_header_sum(skb);
	return csum_partial(skb->head + skb->l3_off, skb->l4_off - skb->l3_off, 0);
}

// Multicast reaches the upper layer only for joined groups (MLD always).
[[gnu::noinline]] bool
multicast_final(sk_buff *skb, u8 nexthdr)
{
	const ipv6hdr *hdr = ipv6_hdr(skb);
	if (mc6_dev_listens(skb->dev, &hdr->daddr, &hdr->saddr))
		return true;
	return nexthdr == NEXTHDR_ICMP && mld_message_at(skb, 0);
}

// prepare_final for any packet: connection tracking let go, then the checksum and the
// destination's rule.
[[gnu::noinline]] bool
prepare_final_general(sk_buff *skb, u8 nexthdr)
{
	if (skb->conntrack_ref || skb->bridge_nf_info)
		ipv4_release_netfilter_refs(skb);
	IP6CB(skb)->addr_sum = 0;
	if (skb->ip_summed == CSUM_COMPLETE) {
		skb->csum = csum_block_sub(skb->csum, passed_headers_sum(skb), 0);
	} else if (skb->ip_summed == CSUM_PARTIAL &&
		   skb->partial.csum_from < skb->data - skb->head) {
		skb->ip_summed = CSUM_NONE;
	}
	if (ipv6_addr_is_multicast(&ipv6_hdr(skb)->daddr))
		return multicast_final(skb, nexthdr);
	return true;
}

// What an upper layer needs before it takes the packet: connection tracking let go, a
// complete checksum without the headers passed over, and multicast only for joined groups
// (MLD always). False when the packet must be discarded. The usual packet (nothing to let
// go, no partial checksum, a complete one over the fixed header alone) is prepared in line
// with no call, the rest by tail calls.
bool
prepare_final(sk_buff *skb, u8 nexthdr)
{
	if (skb->conntrack_ref || skb->bridge_nf_info || skb->ip_summed == CSUM_PARTIAL ||
	    (skb->ip_summed == CSUM_COMPLETE && !fixed_header_summed_in_line(skb))) [[unlikely]]
		return prepare_final_general(skb, nexthdr);
	IP6CB(skb)->addr_sum = 0;
	if (skb->ip_summed == CSUM_COMPLETE)
		skb->csum = csum_block_sub(skb->csum, fixed_header_sum(skb), 0);
	if (ipv6_addr_is_multicast(&ipv6_hdr(skb)->daddr))
		return multicast_final(skb, nexthdr);
	return true;
}

void
deliver_unknown(net_namespace *net, inet6_device *idev, sk_buff *skb, bool raw_took)
{
	if (raw_took) {
		ip6_stats_inc(net, idev, IPSTATS6_INDELIVERS);
		consume_skb(skb);
		return;
	}
	if (!xfrm6_policy_check(nullptr, XFRM_POLICY_IN, skb)) {
		kfree_skb(skb);
		return;
	}
	ip6_stats_inc(net, idev, IPSTATS6_INUNKNOWNPROTOS);
	icmpv6_param_prob(skb, ICMPV6_UNK_NEXTHDR, IP6CB(skb)->nhoff);
}

// A packet no handler took, counted and freed.
[[gnu::noinline]] int
discard_undelivered(sk_buff *skb)
{
	ip6_stats_inc(dev_net(skb->dev), ip6_rcv_idev(skb), IPSTATS6_INDISCARDS);
	kfree_skb(skb);
	return 0;
}

// The handler of the packet's next header; a handler that passes the packet on (an
// extension header's) leads to the next one by a tail call. Without a loop nothing is
// kept in registers across the handler but the device to count into, so that the usual
// packet, which has one header to deliver, saves few registers.
[[gnu::always_inline]] inline int
deliver_upper(sk_buff *skb)
{
	net_namespace *net = dev_net(skb->dev);
	inet6_device *idev = ip6_rcv_idev(skb);
	const unsigned ahead = skb->l4_off - static_cast<unsigned>(skb->data - skb->head);
	if (!pskb_may_pull(skb, ahead))
		return discard_undelivered(skb);
	skb_pull(skb, ahead);
	const u8 nexthdr = (skb->head + skb->l3_off)[IP6CB(skb)->nhoff];
	const bool raw_took = raw6_local_deliver(skb, nexthdr);
	const inet6_protocol *ipprot = inet6_protos[nexthdr];
	if (!ipprot) {
		deliver_unknown(net, idev, skb, raw_took);
		return 0;
	}
	if ((ipprot->flags & INET6_PROTO_FINAL) && !prepare_final(skb, nexthdr))
		return discard_undelivered(skb);
	if (!(ipprot->flags & INET6_PROTO_NOPOLICY) &&
	    !xfrm6_policy_check(nullptr, XFRM_POLICY_IN, skb))
		return discard_undelivered(skb);
	const int ret = ipprot->handler(skb);
	if (ret > 0)
		return ip6_deliver_upper(skb);
	if (ret == 0)
		ip6_stats_inc(net, idev, IPSTATS6_INDELIVERS);
	return 0;
}

} // namespace

namespace {

// The local-input hooks, then the handler chain for a packet they let pass.
[[gnu::noinline]] int
local_in_walk(sk_buff *skb)
{
	return nf_hook_walk(NFPROTO_IPV6, NF_INET_LOCAL_IN, skb, skb->dev, nullptr,
			    ip6_deliver_upper);
}

} // namespace

// The hook point with the handler chain in line after it and the walk out of line: while
// nothing is registered no packet saves the registers of a walk.
int
ip6_deliver_local(sk_buff *skb)
{
	if (!nf_hooks_none(NFPROTO_IPV6, NF_INET_LOCAL_IN))
		[[clang::musttail]] return local_in_walk(skb);
	return deliver_upper(skb);
}

int
ip6_deliver_upper(sk_buff *skb)
{
	return deliver_upper(skb);
}

namespace {

// A packet with an MLD router alert stays here, and only when it is an MLD message.
int
deliver_router_alert_mld(sk_buff *skb)
{
	u8 nexthdr = ipv6_hdr(skb)->nexthdr;
	u16 frag_off;
	const int start = static_cast<int>(skb->l3_off - (skb->data - skb->head) + sizeof(ipv6hdr));
	const int offset = ipv6_skip_exthdr(skb, start, &nexthdr, &frag_off);
	if (offset >= 0 && nexthdr == NEXTHDR_ICMP && mld_message_at(skb, offset))
		return ip6_deliver_local(skb);
	kfree_skb(skb);
	return 0;
}

bool
multicast_forwarding_applies(sk_buff *skb)
{
	const inet6_device_config *all = dev_net(skb->dev)->ipv6.devconf_all;
	if (!all || !all->mc_forwarding)
		return false;
	const unsigned scope = ipv6_addr_mc_scope(&ipv6_hdr(skb)->daddr);
	return scope > IPV6_ADDR_SCOPE_LINKLOCAL && !(IP6CB(skb)->flags & IP6SKB_FORWARDED);
}

} // namespace

int
ip6_multicast_receive(sk_buff *skb)
{
	net_namespace *net = dev_net(skb->dev);
	inet6_device *idev = ip6_rcv_idev(skb);
	ip6_stats_add_pair(net, idev, IPSTATS6_INMCASTPKTS, 1, IPSTATS6_INMCASTOCTETS, skb->len);
	const bool deliver = mc6_dev_listens(skb->dev, &ipv6_hdr(skb)->daddr, nullptr);

	if (multicast_forwarding_applies(skb)) {
		const ipv6_packet_state *opt = IP6CB(skb);
		if ((opt->flags & IP6SKB_ROUTERALERT) && opt->ra == 0)
			return deliver_router_alert_mld(skb);
		if (!deliver)
			return ip6_mr_input(skb);
		if (sk_buff *clone = skb_clone(skb, GFP_ATOMIC))
			ip6_mr_input(clone);
		return ip6_deliver_local(skb);
	}
	if (deliver)
		return ip6_deliver_local(skb);
	kfree_skb(skb);
	return 0;
}

} // namespace kernel

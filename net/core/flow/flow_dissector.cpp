// The flow dissector: a walk over network headers (IPv4, IPv6, VLAN tags, PPPoE, and GRE
// and IP-in-IP tunnels) that names the packet's flow. Every step moves the offset forward,
// so nested tags and tunnels end where the packet does. Headers are read in place when the
// linear part holds them, else copied out of the packet.
#include <kernel/net/core/flow_dissector.h>
#include <kernel/net/core/skbuff.h>
#include <lib/byteorder.h>
#include <uapi/net/if_ether.h>

namespace kernel {

namespace {

constexpr u8 ipproto_ipip = 4, ipproto_tcp = 6, ipproto_udp = 17, ipproto_dccp = 33,
	     ipproto_ipv6 = 41, ipproto_gre = 47, ipproto_esp = 50, ipproto_ah = 51,
	     ipproto_sctp = 132, ipproto_udplite = 136, ipproto_icmp = 1, ipproto_igmp = 2,
	     ipproto_icmpv6 = 58;
constexpr u16 ppp_ip = 0x0021, ppp_ipv6 = 0x0057;
constexpr u16 gre_csum = 0x8000, gre_routing = 0x4000, gre_key = 0x2000, gre_seq = 0x1000,
	      gre_version = 0x0007;

// len bytes at offset, in place or copied to buffer; null when they cannot be had.
const u8 *
header_at(const sk_buff *skb, int offset, int len, const void *data, int hlen, void *buffer)
{
	if (offset >= 0 && hlen - offset >= len)
		return data ? static_cast<const u8 *>(data) + offset : nullptr;
	if (!skb || offset < 0 || skb_copy_bits(skb, offset, buffer, len))
		return nullptr;
	return static_cast<const u8 *>(buffer);
}

// Header fields at any alignment, as the packet holds them. The builtin copies compile to
// unaligned loads; the kernel is built without builtins, where memcpy would be a call.
u32
word_at(const u8 *p)
{
	u32 w;
	__builtin_memcpy(&w, p, 4);
	return w;
}

u16
half_at(const u8 *p)
{
	u16 h;
	__builtin_memcpy(&h, p, 2);
	return h;
}

u32
ipv6_fold(const u8 *addr)
{
	return word_at(addr) ^ word_at(addr + 4) ^ word_at(addr + 8) ^ word_at(addr + 12);
}

} // namespace

namespace {

// Inline in the dissector: fq_codel and queue choice dissect every packet.
[[gnu::always_inline]] inline u32
ports_of(const sk_buff *skb, int thoff, u8 ip_proto, const void *data, int hlen)
{
	int poff;
	switch (ip_proto) {
	case ipproto_tcp:
	case ipproto_udp:
	case ipproto_dccp:
	case ipproto_esp:
	case ipproto_sctp:
	case ipproto_udplite:
		poff = 0;
		break;
	case ipproto_ah:
		poff = 4;
		break;
	default:
		return 0;
	}
	u8 buf[4];
	const u8 *ports = header_at(skb, thoff + poff, 4, data, hlen, buf);
	return ports ? word_at(ports) : 0;
}

} // namespace

u32
__skb_flow_get_ports(const sk_buff *skb, int thoff, u8 ip_proto, const void *data, int hlen)
{
	if (!data) {
		data = skb->data;
		hlen = static_cast<int>(skb_headlen(skb));
	}
	return ports_of(skb, thoff, ip_proto, data, hlen);
}

namespace {

// The transport protocol behind an IPv4 header; 0 for a fragment, whose ports are unknown.
[[gnu::always_inline]] inline u8
ipv4_transport(const u8 *iph)
{
	return (get_be16(iph + 6) & 0x3fff) ? 0 : iph[9];
}

[[gnu::always_inline]] inline void
ipv4_addresses(const u8 *iph, dissected_flow *flow)
{
	flow->src_word = word_at(iph + 12);
	flow->dst_word = word_at(iph + 16);
}

bool
tunnelled(u8 ip_proto)
{
	return ip_proto == ipproto_gre || ip_proto == ipproto_ipip || ip_proto == ipproto_ipv6;
}

// The walk's end: the transport header of protocol ip_proto at nhoff.
[[gnu::always_inline]] inline bool
flow_found(const sk_buff *skb, dissected_flow *flow, u16 proto, u8 ip_proto, int nhoff,
	   const void *data, int hlen)
{
	flow->net_proto = proto;
	flow->transport_proto = ip_proto;
	flow->transport_offset = static_cast<u16>(nhoff);
	if (skb)
		flow->port_word = ports_of(skb, nhoff, ip_proto, data, hlen);
	return true;
}

// Every header kind, tags and tunnels included, from proto at nhoff on.
[[gnu::noinline]] bool
flow_dissect_walk(const sk_buff *skb, dissected_flow *flow, const void *data, u16 proto,
		  int nhoff, int hlen)
{
	*flow = {};
	u8 ip_proto = 0;
	u8 buf[40];

again:
	switch (be16_to_cpu(proto)) {
	case ETH_P_IP:
	ip: {
		const u8 *iph = header_at(skb, nhoff, 20, data, hlen, buf);
		if (!iph || (iph[0] & 0x0f) < 5)
			return false;
		nhoff += 4 * (iph[0] & 0x0f);
		ip_proto = ipv4_transport(iph);
		if (skb)
			ipv4_addresses(iph, flow);
		break;
	}
	case ETH_P_IPV6:
	ipv6: {
		const u8 *iph = header_at(skb, nhoff, 40, data, hlen, buf);
		if (!iph)
			return false;
		ip_proto = iph[6];
		nhoff += 40;
		if (skb) {
			flow->src_word = ipv6_fold(iph + 8);
			flow->dst_word = ipv6_fold(iph + 24);
			const u32 label = word_at(iph) & cpu_to_be32(0xfffff);
			if (label) {
				flow->net_proto = proto;
				flow->transport_proto = ip_proto;
				flow->port_word = label;
				flow->transport_offset = static_cast<u16>(nhoff);
				return true;
			}
		}
		break;
	}
	case ETH_P_8021Q:
	case ETH_P_8021AD: {
		const u8 *vlan = header_at(skb, nhoff, 4, data, hlen, buf);
		if (!vlan)
			return false;
		proto = half_at(vlan + 2);
		nhoff += 4;
		goto again;
	}
	case ETH_P_PPP_SES: {
		const u8 *hdr = header_at(skb, nhoff, 8, data, hlen, buf);
		if (!hdr)
			return false;
		proto = half_at(hdr + 6);
		nhoff += 8;
		switch (be16_to_cpu(proto)) {
		case ppp_ip:
			goto ip;
		case ppp_ipv6:
			goto ipv6;
		default:
			return false;
		}
	}
	case ETH_P_FCOE:
		flow->transport_offset = static_cast<u16>(nhoff + 38);
		return false;
	default:
		return false;
	}

	switch (ip_proto) {
	case ipproto_gre: {
		const u8 *hdr = header_at(skb, nhoff, 4, data, hlen, buf);
		if (!hdr)
			return false;
		const u16 flags = get_be16(hdr);
		if (flags & (gre_version | gre_routing))
			break;
		proto = half_at(hdr + 2);
		nhoff += 4;
		nhoff += (flags & gre_csum) ? 4 : 0;
		nhoff += (flags & gre_key) ? 4 : 0;
		nhoff += (flags & gre_seq) ? 4 : 0;
		if (be16_to_cpu(proto) == ETH_P_TEB) {
			const u8 *eth = header_at(skb, nhoff, ETH_HLEN, data, hlen, buf);
			if (!eth)
				return false;
			proto = half_at(eth + 12);
			nhoff += ETH_HLEN;
		}
		goto again;
	}
	case ipproto_ipip:
		proto = cpu_to_be16(ETH_P_IP);
		goto ip;
	case ipproto_ipv6:
		proto = cpu_to_be16(ETH_P_IPV6);
		goto ipv6;
	default:
		break;
	}

	return flow_found(skb, flow, proto, ip_proto, nhoff, data, hlen);
}

} // namespace

bool
__skb_flow_dissect(const sk_buff *skb, dissected_flow *flow, const void *data, u16 proto,
		   int nhoff, int hlen)
{
	if (!data) {
		data = skb->data;
		proto = skb->protocol;
		nhoff = skb->l3_off - static_cast<int>(skb->data - skb->head);
		hlen = static_cast<int>(skb_headlen(skb));
	}
	// Most packets hold one IPv4 header in the linear part: read it without the walk.
	if (proto == cpu_to_be16(ETH_P_IP) && nhoff >= 0 && hlen - nhoff >= 20) {
		const u8 *iph = static_cast<const u8 *>(data) + nhoff;
		const unsigned ihl = iph[0] & 0x0f;
		const u8 ip_proto = ipv4_transport(iph);
		if (ihl >= 5 && !tunnelled(ip_proto)) {
			*flow = {};
			if (skb)
				ipv4_addresses(iph, flow);
			return flow_found(skb, flow, proto, ip_proto, nhoff + 4 * int(ihl), data, hlen);
		}
	}
	return flow_dissect_walk(skb, flow, data, proto, nhoff, hlen);
}

u32
flow_payload_offset(const sk_buff *skb, const void *data, const dissected_flow *flow, int hlen)
{
	u32 poff = flow->transport_offset;
	switch (flow->transport_proto) {
	case ipproto_tcp: {
		u8 byte;
		const u8 *doff = header_at(skb, static_cast<int>(poff) + 12, 1, data, hlen, &byte);
		if (!doff)
			return poff;
		const u32 len = (*doff & 0xf0) >> 2;
		poff += len < 20 ? 20 : len;
		break;
	}
	case ipproto_udp:
	case ipproto_udplite:
	case ipproto_icmp:
	case ipproto_icmpv6:
	case ipproto_igmp:
		poff += 8;
		break;
	case ipproto_dccp:
	case ipproto_sctp:
		poff += 12;
		break;
	default:
		break;
	}
	return poff;
}

u32
skb_payload_offset(const sk_buff *skb)
{
	dissected_flow flow;
	if (!__skb_flow_dissect(skb, &flow, nullptr, 0, 0, 0))
		return 0;
	return flow_payload_offset(skb, skb->data, &flow, static_cast<int>(skb_headlen(skb)));
}

} // namespace kernel

// Frames for the offload cases: Ethernet + IPv4 + TCP or UDP with a known payload pattern,
// built linear or with the payload in pages, and the checks of a header's checksums.
#pragma once

#include <kernel/checksum.h>
#include <kernel/mm/gfp.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/core/skbuff.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <uapi/net/if_ether.h>
#include <uapi/net/tcp.h>
#include <uapi/net/udp.h>
#include <ktest/offload_test_rig.h>

#include "inet_offload_internal.h"

namespace kernel::offload_test {

using offload_test_rig::alloc_test_frame;
using offload_test_rig::fill_payload;
using offload_test_rig::HEADROOM;
using offload_test_rig::payload_byte;
using offload_test_rig::payload_matches;
using offload_test_rig::read_segment;
using offload_test_rig::write_test_transport;

constexpr u32 SADDR = 0xc0000201, DADDR = 0xc0000202;	// 192.0.2.1 -> 192.0.2.2

struct frame_spec {
	unsigned payload;	// transport payload bytes
	bool paged;		// payload in page fragments
	u8 protocol;		// IPPROTO_TCP or IPPROTO_UDP
	u8 tcp_flags;
	u32 seq;
	u16 sport;
	u16 ip_id;
	unsigned tcp_option_words;	// 0, or 3 for a timestamp option
	u32 tsval;
	u8 ttl = 64;
	bool more_fragments = false;
};

inline unsigned
transport_header_len(const frame_spec &f)
{
	return f.protocol == IPPROTO_TCP ? 20 + 4 * f.tcp_option_words : 8;
}

// A frame with data at its link header and l2/l3/l4 offsets set; null when out of memory.
inline sk_buff *
build_frame(const frame_spec &f, unsigned payload_first = 0)
{
	const unsigned thl = transport_header_len(f);
	const unsigned hdrs = ETH_HLEN + 20 + thl;
	sk_buff *skb = alloc_test_frame(hdrs, f.payload, f.paged, ETH_P_IP);
	if (!skb)
		return nullptr;
	skb->l4_off = static_cast<u16>(skb->l3_off + 20);
	iphdr *iph = ip_hdr(skb);
	memset(iph, 0, 20);
	iph->version = 4;
	iph->ihl = 5;
	iph->tot_len = cpu_to_be16(static_cast<u16>(20 + thl + f.payload));
	iph->id = cpu_to_be16(f.ip_id);
	iph->frag_off = cpu_to_be16(f.more_fragments ? IP_MF : IP_DF);
	iph->ttl = f.ttl;
	iph->protocol = f.protocol;
	iph->saddr = cpu_to_be32(SADDR);
	iph->daddr = cpu_to_be32(DADDR);
	ip_send_check(iph);
	u8 *l4 = skb->head + skb->l4_off;
	const unsigned l4_len = thl + f.payload;
	write_test_transport(l4, f.protocol, thl, l4_len, f.sport, f.seq, f.tcp_flags, f.tsval);
	fill_payload(skb, hdrs, f.payload, payload_first);
	if (f.protocol == IPPROTO_TCP) {
		const u32 sum = skb_checksum(skb, static_cast<int>(ETH_HLEN + 20),
					     static_cast<int>(l4_len), 0);
		reinterpret_cast<tcphdr *>(l4)->check = csum_fold(inet_offload_pseudo_sum(
			iph->saddr, iph->daddr, l4_len, IPPROTO_TCP, sum));
	}
	return skb;
}

// Whether the transport checksum of an IPv4 packet at ip (len bytes of IP packet) verifies.
inline bool
transport_checksum_ok(const u8 *ip, unsigned len, u8 protocol)
{
	const auto *iph = reinterpret_cast<const iphdr *>(ip);
	const unsigned ihl = iph->ihl * 4u;
	const u32 sum = csum_partial(ip + ihl, len - ihl, 0);
	return csum_fold(inet_offload_pseudo_sum(iph->saddr, iph->daddr, len - ihl, protocol, sum)) ==
	       0;
}

} // namespace kernel::offload_test

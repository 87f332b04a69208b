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

#include "inet_offload_internal.h"

namespace kernel::offload_test {

constexpr u32 SADDR = 0xc0000201, DADDR = 0xc0000202;	// 192.0.2.1 -> 192.0.2.2
constexpr unsigned HEADROOM = NET_SKB_PAD + NET_IP_ALIGN;	// the IPv4 header word-aligned

inline u8
payload_byte(unsigned k)
{
	return static_cast<u8>(k * 7 + 3);
}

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

// Writes the payload pattern from stream offset first.
inline void
fill_payload(sk_buff *skb, unsigned at, unsigned len, unsigned first)
{
	u8 chunk[64];
	for (unsigned done = 0; done < len;) {
		const unsigned n = len - done < sizeof(chunk) ? len - done : sizeof(chunk);
		for (unsigned k = 0; k < n; k++)
			chunk[k] = payload_byte(first + done + k);
		(void)skb_store_bits(skb, static_cast<int>(at + done), chunk, static_cast<int>(n));
		done += n;
	}
}

// A frame with data at its link header and l2/l3/l4 offsets set; null when out of memory.
inline sk_buff *
build_frame(const frame_spec &f, unsigned payload_first = 0)
{
	const unsigned thl = transport_header_len(f);
	const unsigned hdrs = ETH_HLEN + 20 + thl;
	sk_buff *skb;
	if (f.paged) {
		int err;
		skb = alloc_skb_with_frags(HEADROOM + hdrs, f.payload, 0, &err, GFP_KERNEL);
		if (!skb)
			return nullptr;
		skb->len = skb->data_len = f.payload;
	} else {
		skb = alloc_skb(HEADROOM + hdrs + f.payload, GFP_KERNEL);
		if (!skb)
			return nullptr;
	}
	skb_reserve(skb, HEADROOM);
	// Linear headers first; a linear payload follows them.
	skb->tail += hdrs + (f.paged ? 0 : f.payload);
	skb->len += hdrs + (f.paged ? 0 : f.payload);
	u8 *eth = skb->data;
	memset(eth, 0, ETH_HLEN);
	eth[0] = 0x02, eth[5] = 0x02, eth[6] = 0x02, eth[11] = 0x01;
	put_be16(ETH_P_IP, eth + 12);
	skb->l2_off = static_cast<u16>(skb->data - skb->head);
	skb->l3_off = static_cast<u16>(skb->l2_off + ETH_HLEN);
	skb->l4_off = static_cast<u16>(skb->l3_off + 20);
	skb->link_header_len = ETH_HLEN;
	skb->protocol = cpu_to_be16(ETH_P_IP);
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
	memset(l4, 0, thl);
	fill_payload(skb, hdrs, f.payload, payload_first);
	const unsigned l4_len = thl + f.payload;
	if (f.protocol == IPPROTO_TCP) {
		auto *th = reinterpret_cast<tcphdr *>(l4);
		th->source = cpu_to_be16(f.sport);
		th->dest = cpu_to_be16(80);
		th->seq = cpu_to_be32(f.seq);
		th->ack_seq = cpu_to_be32(0x1000);
		th->off_flags = cpu_to_be16(static_cast<u16>(((thl / 4) << 12) | f.tcp_flags));
		th->window = cpu_to_be16(8192);
		if (f.tcp_option_words == 3) {
			u8 *o = l4 + 20;
			o[0] = TCPOPT_NOP, o[1] = TCPOPT_NOP, o[2] = TCPOPT_TIMESTAMP, o[3] = 10;
			const u32 words[2] = {cpu_to_be32(f.tsval), cpu_to_be32(0x77)};
			memcpy(o + 4, words, sizeof(words));
		}
		const u32 sum = skb_checksum(skb, static_cast<int>(ETH_HLEN + 20),
					     static_cast<int>(l4_len), 0);
		th->check = csum_fold(inet_offload_pseudo_sum(iph->saddr, iph->daddr, l4_len,
							      IPPROTO_TCP, sum));
	} else {
		auto *uh = reinterpret_cast<udphdr *>(l4);
		uh->source = cpu_to_be16(f.sport);
		uh->dest = cpu_to_be16(4789);
		uh->len = cpu_to_be16(static_cast<u16>(l4_len));
	}
	return skb;
}

// Reads a segment whole (at most 2048 bytes) into buf from its link header: its length.
inline unsigned
read_segment(const sk_buff *s, u8 *buf)
{
	const unsigned from = static_cast<unsigned>(s->data - (s->head + s->l2_off));
	const unsigned len = s->len + from;
	memcpy(buf, s->head + s->l2_off, from);
	(void)skb_copy_bits(s, 0, buf + from, static_cast<int>(s->len));
	return len;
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

inline bool
payload_matches(const u8 *p, unsigned len, unsigned first)
{
	for (unsigned k = 0; k < len; k++)
		if (p[k] != payload_byte(first + k))
			return false;
	return true;
}

} // namespace kernel::offload_test

// Frames for the IPv6 offload cases: Ethernet + IPv6 (with an optional 8-byte extension
// header) + TCP or UDP with a known payload pattern, built linear or with the payload in
// pages, and the checks of a transport checksum.
#pragma once

#include <kernel/checksum.h>
#include <kernel/mm/gfp.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/ipv6/ipv6.h>
#include <kernel/net/udp/ipv6_udp.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <uapi/net/if_ether.h>
#include <uapi/net/in.h>
#include <uapi/net/ipv6.h>
#include <uapi/net/tcp.h>
#include <uapi/net/udp.h>
#include <ktest/offload_test_rig.h>

namespace kernel::offload6_test {

using offload_test_rig::alloc_test_frame;
using offload_test_rig::fill_payload;
using offload_test_rig::HEADROOM;
using offload_test_rig::payload_byte;
using offload_test_rig::payload_matches;
using offload_test_rig::read_segment;
using offload_test_rig::write_test_transport;


inline in6_addr
test_addr(u8 last)
{
	in6_addr a = {};
	a.s6_addr[0] = 0x20, a.s6_addr[1] = 0x01, a.s6_addr[2] = 0x0d, a.s6_addr[3] = 0xb8;
	a.s6_addr[15] = last;
	return a;
}

struct frame6_spec {
	unsigned payload;	// transport payload bytes
	bool paged;		// payload in page fragments
	u8 protocol;		// IPPROTO_TCP or IPPROTO_UDP
	u8 tcp_flags = 0x10;	// ACK
	u32 seq = 1000;
	u16 sport = 40000;
	u8 exthdr = 0xff;	// NEXTHDR_HOP or NEXTHDR_DEST for an 8-byte header; 0xff: none
	u8 hop_limit = 64;
	u8 tclass = 0;
	u32 flow_label = 0;
	bool timestamps = false;	// a 12-byte timestamp option on TCP
	u32 tsval = 7;
};

inline unsigned
ext_len(const frame6_spec &f)
{
	return f.exthdr == 0xff ? 0 : 8;
}

inline unsigned
transport_header_len(const frame6_spec &f)
{
	return f.protocol == IPPROTO_TCP ? 20 + (f.timestamps ? 12 : 0) : 8;
}

// A frame with data at its link header and l2/l3/l4 offsets set, its TCP checksum whole;
// null when out of memory.
inline sk_buff *
build_frame6(const frame6_spec &f, unsigned payload_first = 0)
{
	const unsigned thl = transport_header_len(f), ext = ext_len(f);
	const unsigned hdrs = ETH_HLEN + 40 + ext + thl;
	sk_buff *skb = alloc_test_frame(hdrs, f.payload, f.paged, ETH_P_IPV6);
	if (!skb)
		return nullptr;
	skb->l4_off = static_cast<u16>(skb->l3_off + 40 + ext);
	u8 *ip = skb->head + skb->l3_off;
	const u32 word = 0x60000000u | u32(f.tclass) << 20 | (f.flow_label & 0xfffff);
	put_be16(u16(word >> 16), ip);
	put_be16(u16(word), ip + 2);
	put_be16(u16(ext + thl + f.payload), ip + 4);
	ip[6] = ext ? f.exthdr : f.protocol;
	ip[7] = f.hop_limit;
	const in6_addr saddr = test_addr(1), daddr = test_addr(2);
	memcpy(ip + 8, &saddr, 16);
	memcpy(ip + 24, &daddr, 16);
	if (ext) {
		// Next header, length 0, then PadN over the rest.
		const u8 opts[8] = {f.protocol, 0, 1, 4, 0, 0, 0, 0};
		memcpy(ip + 40, opts, 8);
	}
	u8 *l4 = skb->head + skb->l4_off;
	const unsigned l4_len = thl + f.payload;
	write_test_transport(l4, f.protocol, thl, l4_len, f.sport, f.seq, f.tcp_flags, f.tsval);
	fill_payload(skb, hdrs, f.payload, payload_first);
	if (f.protocol == IPPROTO_TCP) {
		const u32 sum = skb_checksum(skb, static_cast<int>(hdrs - thl),
					     static_cast<int>(l4_len), 0);
		reinterpret_cast<tcphdr *>(l4)->check =
			csum_ipv6_magic(&saddr, &daddr, l4_len, IPPROTO_TCP, sum);
	}
	return skb;
}

// As TCP hands a buffer down: partial, the pseudo-header sum in the field.
inline void
make_partial(sk_buff *skb, unsigned l4_len)
{
	const auto *ip = reinterpret_cast<const ipv6hdr *>(skb->head + skb->l3_off);
	auto *th = reinterpret_cast<tcphdr *>(skb->head + skb->l4_off);
	th->check = static_cast<u16>(~csum_ipv6_magic(&ip->saddr, &ip->daddr, l4_len,
						      IPPROTO_TCP, 0));
	skb->ip_summed = CSUM_PARTIAL;
	skb->partial.csum_from = skb->l4_off;
	skb->partial.csum_at = 16;
}

// Whether the transport checksum of len bytes at l4 verifies for the IPv6 header at ip.
inline bool
transport_checksum_ok(const u8 *ip, const u8 *l4, unsigned len, u8 protocol)
{
	const auto *h = reinterpret_cast<const ipv6hdr *>(ip);
	return csum_ipv6_magic(&h->saddr, &h->daddr, len, protocol, csum_partial(l4, len, 0)) == 0;
}

} // namespace kernel::offload6_test

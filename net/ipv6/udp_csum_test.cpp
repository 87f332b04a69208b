// UDP checksums over IPv6: a datagram summed by the send side passes the receive side, a
// flipped byte does not, a device's complete sum is taken at once, and UDP-Lite's coverage
// rules.
#include <kernel/checksum.h>
#include <kernel/ktest.h>
#include <kernel/net/core/datagram.h>
#include <kernel/net/udp/ipv6_udp.h>
#include <kernel/net/udp/udp.h>
#include <uapi/net/in.h>

#include "ipv6_test_frames.h"

namespace kernel {

namespace {

using namespace ipv6_test;

// An IPv6 packet of a UDP datagram with payload bytes; data at the UDP header.
sk_buff *
udp_packet(unsigned payload, u8 proto)
{
	const unsigned ulen = sizeof(udphdr) + payload;
	// 32 bytes are reserved in front of the packet and 32 remain behind it: 40 + ulen + 64 in all.
	sk_buff *skb = alloc_skb(40 + ulen + 64, GFP_KERNEL);
	if (!skb)
		return nullptr;
	skb_reserve(skb, 32);
	u8 *p = skb_put(skb, 40 + ulen);
	memset(p, 0, 40 + ulen);
	p[0] = 0x60;
	put_be16(static_cast<u16>(ulen), p + 4);
	// The next-header byte. It should agree with the protocol passed to udp6_csum_init, though the
	// sum uses that argument and not this byte.
	p[6] = proto;
	memcpy(p + 8, &peer_addr, 16);
	memcpy(p + 24, &own_addr, 16);
	// Order matters: the network header is recorded while data is at the IPv6 header, the 40 bytes
	// are pulled, and only then is the transport header recorded. Afterwards skb->len is the UDP
	// length.
	skb_reset_network_header(skb);
	skb_pull(skb, 40);
	skb_reset_transport_header(skb);
	auto *uh = reinterpret_cast<udphdr *>(skb->data);
	uh->source = cpu_to_be16(5000);
	uh->dest = cpu_to_be16(53);
	uh->len = cpu_to_be16(static_cast<u16>(ulen));
	for (unsigned i = 0; i < payload; i++)
		skb->data[8 + i] = static_cast<u8>(i * 7 + 1);
	return skb;
}

// Valid only while data stands at the UDP header, as udp_packet leaves it.
udphdr *
uh_of(sk_buff *skb)
{
	return reinterpret_cast<udphdr *>(skb->data);
}

} // namespace

KTEST(ipv6_udp, a_sum_made_here_verifies_and_a_flipped_byte_does_not)
{
	// One size on each side of the receive limit of 76 bytes with the 8-byte header: 20 gives 28
	// and is verified on arrival, 300 gives 308 and is left for later. The 68 below is 76 - 8.
	const unsigned payloads[] = {20, 300};
	for (unsigned payload : payloads) {
		sk_buff *skb = udp_packet(payload, IPPROTO_UDP);
		KTEST_ASSERT(skb);
		udp6_set_csum(false, skb, &peer_addr, &own_addr, static_cast<int>(skb->len));
		// A computed sum of 0 is sent as 0xffff, since 0 in the field means no checksum.
		KTEST_EXPECT(uh_of(skb)->check != 0);
		// These packets have no route, so udp6_set_csum computes the sum itself and marks the
		// packet CSUM_UNNECESSARY. Left so, udp6_csum_init would return 0 without looking at the
		// data.
		skb->ip_summed = CSUM_NONE;
		KTEST_EXPECT_EQ(udp6_csum_init(skb, uh_of(skb), IPPROTO_UDP), 0);
		if (payload > 68) {
			// Long datagrams are verified later, against the pseudo-header sum kept.
			KTEST_EXPECT_EQ(__skb_checksum_complete(skb), 0);
		}
		kfree_skb(skb);

		skb = udp_packet(payload, IPPROTO_UDP);
		KTEST_ASSERT(skb);
		udp6_set_csum(false, skb, &peer_addr, &own_addr, static_cast<int>(skb->len));
		// Offset 10 is the third payload byte: 2 * 7 + 1 = 0x0f becomes 0x4f.
		skb->data[10] ^= 0x40;
		skb->ip_summed = CSUM_NONE;
		const int bad = udp6_csum_init(skb, uh_of(skb), IPPROTO_UDP);
		if (payload <= 68)
			KTEST_EXPECT(bad != 0);
		else
			KTEST_EXPECT(bad == 0 && __skb_checksum_complete(skb) != 0);
		kfree_skb(skb);
	}

	// A device's complete sum over the datagram is checked against the pseudo-header.
	sk_buff *skb = udp_packet(300, IPPROTO_UDP);
	KTEST_ASSERT(skb);
	udp6_set_csum(false, skb, &peer_addr, &own_addr, static_cast<int>(skb->len));
	skb->ip_summed = CSUM_COMPLETE;
	// Taken after the check field is filled in, as a device would sum what it received. Together
	// with the pseudo-header it then folds to zero.
	skb->csum = skb_checksum(skb, 0, static_cast<int>(skb->len), 0);
	KTEST_EXPECT_EQ(udp6_csum_init(skb, uh_of(skb), IPPROTO_UDP), 0);
	KTEST_EXPECT_EQ(skb->ip_summed, static_cast<u32>(CSUM_UNNECESSARY));
	kfree_skb(skb);
}

// The pseudo-header sum folds as the sum of its 40-byte block does, carries included.
KTEST(ipv6_udp, pseudo_header_sum_matches_the_block_sum)
{
	struct row {
		u8 fill_s, fill_d;
		u32 len, sum;
		u8 proto;
	};
	const row rows[] = {
		{0x00, 0x00, 0, 0, 0},
		{0xff, 0xff, 0xffffffff, 0xffffffff, 255},
		{0xff, 0x00, 8, 0, IPPROTO_UDP},
		{0x80, 0x7f, 65535, 0x12345678, 58},
		{0xfe, 0xff, 0x10000, 0xfffffffe, IPPROTO_UDPLITE},
	};
	for (const row &r : rows) {
		// Ten words: four for each address, one for the length, one for the protocol.
		u32 block[10];
		in6_addr s, d;
		memset(&s, r.fill_s, sizeof(s));
		memset(&d, r.fill_d, sizeof(d));
		// Breaks the uniform fill, so that a word skipped or added twice shows in the sum.
		s.s6_addr[15] = 0x01;
		d.s6_addr[0] = 0xfd;
		memcpy(block, &s, 16);
		memcpy(block + 4, &d, 16);
		block[8] = cpu_to_be32(r.len);
		block[9] = cpu_to_be32(r.proto);
		const u16 want = csum_fold(csum_partial(block, sizeof(block), r.sum));
		// Compared after folding, since two 32-bit partial sums may differ and still stand for the
		// same 16-bit checksum.
		const u16 got = csum_fold(ipv6_pseudo_sum(&s, &d, r.len, r.proto, r.sum));
		if (got != want || csum_ipv6_magic(&s, &d, r.len, r.proto, r.sum) != want)
			ktest_fail(ktest_self, __FILE__, __LINE__, "fill %#x/%#x: %#x, want %#x",
				   r.fill_s, r.fill_d, got, want);
	}
}

KTEST(ipv6_udp, udplite_coverage_rules)
{
	struct row {
		const char *what;
		u16 coverage;
		// Stored without a swap; the refusal rows only need it to be zero or not.
		u16 check;
		int refused;
		const char *message;
	};
	// The datagram is 8 + 20 = 28 bytes, so 29 is the first coverage too long, while 4 does not
	// even cover the header.
	const row rows[] = {
		{"coverage 4", 4, 1, 1, "UDPLite: bad csum coverage 4/28"},
		{"coverage past the end", 29, 1, 1, "UDPLite: bad csum coverage 29/28"},
		{"zero checksum", 0, 0, 1, "UDPLite: zeroed checksum field"},
	};
	// The messages are printed only while net_msg_warn is set, so it is switched on for these rows
	// and put back after them.
	const int warnings = net_msg_warn;
	net_msg_warn = 1;
	for (const row &r : rows) {
		sk_buff *skb = udp_packet(20, IPPROTO_UDPLITE);
		KTEST_ASSERT(skb);
		uh_of(skb)->len = cpu_to_be16(r.coverage);
		uh_of(skb)->check = r.check;
		const u32 mark = ktest_log_mark();
		const int refused = udp6_csum_init(skb, uh_of(skb), IPPROTO_UDPLITE) != 0;
		// A row needs both the refusal and its message, so a drop for another reason does not
		// pass.
		if (refused != r.refused || !ktest_logged_since(mark, r.message))
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: refused %d", r.what, refused);
		kfree_skb(skb);
	}
	net_msg_warn = warnings;

	// Coverage 0 is the whole datagram; 16 covers part of it.
	const u16 coverages[] = {0, 16};
	for (u16 coverage : coverages) {
		sk_buff *skb = udp_packet(20, IPPROTO_UDPLITE);
		KTEST_ASSERT(skb);
		uh_of(skb)->len = cpu_to_be16(coverage);
		const unsigned covered = coverage ? coverage : skb->len;
		// The check field is still zero here from udp_packet's memset, as it must be while the sum
		// is taken.
		const u32 sum = skb_checksum(skb, 0, static_cast<int>(covered), 0);
		// The pseudo-header carries the full length of 28 even when 16 bytes are covered; the
		// receive side does the same.
		uh_of(skb)->check = csum_ipv6_magic(&peer_addr, &own_addr, skb->len, IPPROTO_UDPLITE,
						    sum);
		// 28 bytes are within the limit for verifying on arrival, so 0 here means the sum was
		// really checked over the covered bytes.
		KTEST_EXPECT_EQ(udp6_csum_init(skb, uh_of(skb), IPPROTO_UDPLITE), 0);
		KTEST_EXPECT_EQ(UDP_SKB_CB(skb)->partial_cov, coverage ? 1 : 0);
		kfree_skb(skb);
	}
}

} // namespace kernel

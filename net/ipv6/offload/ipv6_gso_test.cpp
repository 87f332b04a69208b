// Software segmentation of IPv6 buffers from the entry the transmit path uses: TCP buffers
// cut at the segment size with Payload Length, sequence numbers, flags and checksums right,
// over an extension header too, for linear and paged sources and devices with and without
// scatter-gather or checksumming; a device that segments gets the buffer back with its
// count; UDP fragmentation gives fragments of one datagram behind the unfragmentable
// headers; kinds IPv6 cannot carry and protocols without an offload are refused.
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/core/offload.h>
#include <kernel/net/dev/dev_tx.h>
#include <kernel/net/tcp/tcp.h>
#include <lib/err.h>

#include "ipv6_offload_test_frames.h"

namespace kernel {

using namespace offload6_test;

namespace {

// Builds oversized IPv6 frames, sends them through __skb_gso_segment and checks the resulting list
// or error. Each segment is copied into a flat buffer, where its headers are compared with values
// predicted from a running count of payload bytes. The payload follows a known pattern and TCP
// sequence numbers start at 1000, so a lost, repeated or misplaced byte shows up. Mismatches are
// added up in a counter and reported once with the row's name. Segmentation leaves the source
// buffer with the caller, so the tests free it as well as the list.
sk_buff *
tcp6_gso_buffer(unsigned payload, unsigned mss, bool paged, u8 exthdr = 0xff)
{
	frame6_spec f = {payload, paged, IPPROTO_TCP};
	// All four flags are set so that the segments show which ones are kept everywhere and which
	// only on the first or last.
	f.tcp_flags = TCPHDR_ACK | TCPHDR_PSH | TCPHDR_FIN | TCPHDR_CWR;
	f.exthdr = exthdr;
	sk_buff *skb = build_frame6(f);
	if (!skb)
		return nullptr;
	skb_shinfo(skb)->gso_size = static_cast<u16>(mss);
	skb_shinfo(skb)->gso_type = GSO_TCP6;
	// Rounds up: 4285 bytes at 1428 give (4285 + 1427) / 1428 = 4.
	skb_shinfo(skb)->gso_segment_count = static_cast<u16>((payload + mss - 1) / mss);
	// The length covers the 20-byte TCP header, without options, and the payload.
	make_partial(skb, 20 + payload);
	return skb;
}

// One source buffer, the device features offered and the segment count expected. An exthdr of 0xff
// means no extension header.
struct tcp6_gso_row {
	const char *what;
	unsigned payload;
	unsigned mss;
	bool paged;
	netdev_features_t features;
	u8 exthdr;
	unsigned segments;
};

} // namespace

KTEST(ipv6_gso, tcp_buffers_become_mss_sized_segments_with_their_headers)
{
	// Counts are the payload divided by the segment size, rounded up: 64000 / 1428 is 44 full
	// segments and one of 1168 bytes, so 45. Rows with an extension header use 1420, leaving 8
	// bytes for it.
	static const tcp6_gso_row rows[] = {
		{"three and one byte, pages, SG", 3 * 1428 + 1, 1428, true, NETIF_F_SG, 0xff, 4},
		{"exactly two mss, linear, no SG", 2 * 1428, 1428, false, 0, 0xff, 2},
		{"64000 bytes, pages, no SG", 64000, 1428, true, 0, 0xff, 45},
		{"64000 bytes, pages, SG and checksums", 64000, 1428, true,
		 NETIF_F_SG | NETIF_F_IPV6_CSUM, 0xff, 45},
		{"behind destination options, pages, SG", 5000, 1420, true, NETIF_F_SG,
		 NEXTHDR_DEST, 4},
		{"behind hop-by-hop options, linear, no SG", 3000, 1420, false, 0, NEXTHDR_HOP, 3},
	};
	// Large enough for the longest segment: 14 + 40 + 20 + 1428 = 1502 bytes.
	u8 *buf = static_cast<u8 *>(kmalloc(2048, GFP_KERNEL));
	KTEST_ASSERT(buf);
	for (const tcp6_gso_row &row : rows) {
		sk_buff *skb = tcp6_gso_buffer(row.payload, row.mss, row.paged, row.exthdr);
		KTEST_ASSERT(skb);
		const unsigned ext = row.exthdr == 0xff ? 0 : 8;
		sk_buff *segs = __skb_gso_segment(skb, row.features, true);
		if (IS_ERR_OR_NULL(segs)) {
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: no segments (%ld)", row.what,
				   PTR_ERR(segs));
			kfree_skb(skb);
			continue;
		}
		const bool csum_by_device = row.features & NETIF_F_IPV6_CSUM;
		unsigned n = 0, bad = 0, done = 0;
		for (sk_buff *s = segs; s; s = s->next, n++) {
			// Full size until the remainder is smaller: in the first row the fourth segment
			// carries 1 byte.
			const unsigned seg = row.payload - done < row.mss ? row.payload - done : row.mss;
			const unsigned len = read_segment(s, buf);
			const u8 *ip = buf + ETH_HLEN;
			const auto *th = reinterpret_cast<const tcphdr *>(ip + 40 + ext);
			const u8 flags = tcp_hdr_flags(th);
			const bool last = !s->next;
			bad += len != ETH_HLEN + 40 + ext + 20 + seg;
			// Payload Length leaves out the fixed 40-byte header but counts the extension header:
			// 8 + 20 + 1420 = 1448.
			bad += get_be16(ip + 4) != ext + 20 + seg;
			bad += ip[6] != (ext ? row.exthdr : IPPROTO_TCP);
			bad += s->l3_off != s->l2_off + ETH_HLEN;
			bad += be32_to_cpu(th->seq) != 1000 + done;
			// CWR signals one congestion event and so belongs on the first segment alone; FIN and
			// PSH belong after the final byte, on the last.
			bad += !!(flags & TCPHDR_CWR) != (n == 0);
			bad += !!(flags & TCPHDR_FIN) != last;
			bad += !!(flags & TCPHDR_PSH) != last;
			bad += !payload_matches(ip + 40 + ext + 20, seg, done);
			if (csum_by_device) {
				const auto *h = reinterpret_cast<const ipv6hdr *>(ip);
				bad += s->ip_summed != CSUM_PARTIAL;
				// For a checksumming device the field holds only the folded pseudo-header sum, not
				// complemented, over this segment's own length. The device adds the TCP bytes.
				bad += th->check != static_cast<u16>(~csum_ipv6_magic(
							    &h->saddr, &h->daddr, 20 + seg, IPPROTO_TCP, 0));
			} else {
				bad += !transport_checksum_ok(ip, ip + 40 + ext, 20 + seg, IPPROTO_TCP);
			}
			// Without scatter-gather the device cannot fetch data from pages, so each segment must
			// be linear even when the source was paged.
			if (!(row.features & NETIF_F_SG))
				bad += s->data_len != 0;
			done += seg;
		}
		if (n != row.segments || bad || done != row.payload)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: %u segments (%u), %u wrong",
				   row.what, n, row.segments, bad);
		kfree_skb_list(segs);
		kfree_skb(skb);
	}
	kfree(buf);
}

// A null result, unlike an error, means the buffer can go to the device whole. The count must be
// worked out anew from payload and segment size, 45 here, and the data pointer must be back at the
// link-layer header after the headers were pulled.
KTEST(ipv6_gso, a_device_that_segments_gets_the_buffer_back_with_its_count)
{
	sk_buff *skb = tcp6_gso_buffer(64000, 1428, true);
	KTEST_ASSERT(skb);
	skb_shinfo(skb)->gso_segment_count = 1;	// as an untrusted sender might have set it
	sk_buff *segs = __skb_gso_segment(skb, NETIF_F_SG | NETIF_F_IPV6_CSUM | NETIF_F_TSO6, true);
	KTEST_EXPECT(segs == nullptr);
	KTEST_EXPECT_EQ(skb_shinfo(skb)->gso_segment_count, 45);
	KTEST_EXPECT_EQ(skb->len, ETH_HLEN + 60 + 64000u);
	KTEST_EXPECT(skb->data == skb->head + skb->l2_off);
	kfree_skb(skb);
}

KTEST(ipv6_gso, what_ipv6_cannot_segment_is_refused)
{
	static const struct {
		const char *what;
		u16 gso_type;
		u8 nexthdr;	// rewritten into the header
		long want;
	} rows[] = {
		{"Fibre Channel", GSO_TCP6 | GSO_FCOE, IPPROTO_TCP, -EINVAL},
		{"a kind past MPLS", GSO_TCP6 | 0x2000, IPPROTO_TCP, -EINVAL},
		{"ICMPv6, which has no offload", GSO_TCP6, NEXTHDR_ICMP, -EPROTONOSUPPORT},
	};
	for (const auto &row : rows) {
		// The buffer is otherwise valid, so the refusal can only come from the type or next header
		// changed below. The type bits are tested before the header is read; the missing offload
		// shows only at the protocol lookup.
		sk_buff *skb = tcp6_gso_buffer(3000, 1428, false);
		KTEST_ASSERT(skb);
		skb_shinfo(skb)->gso_type = row.gso_type;
		(skb->head + skb->l3_off)[6] = row.nexthdr;
		sk_buff *segs = __skb_gso_segment(skb, NETIF_F_SG, true);
		if (PTR_ERR(segs) != row.want)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: %ld", row.what, PTR_ERR(segs));
		if (!IS_ERR_OR_NULL(segs))
			kfree_skb_list(segs);
		kfree_skb(skb);
	}
}

// 4000 bytes of datagram, segment size 1448; with a hop-by-hop header (unfragmentable, in
// every fragment) the offsets still count the datagram's bytes alone.
KTEST(ipv6_gso, udp_fragmentation_gives_fragments_of_one_datagram)
{
	static const struct {
		const char *what;
		u8 exthdr;
		u32 ident;	// set by the sender, network order; 0: chosen here
	} rows[] = {
		{"plain, identification set", 0xff, cpu_to_be32(0x12345678)},
		{"behind hop-by-hop options, identification chosen", NEXTHDR_HOP, 0},
	};
	u8 *whole = static_cast<u8 *>(kmalloc(4000, GFP_KERNEL));
	u8 *buf = static_cast<u8 *>(kmalloc(2048, GFP_KERNEL));
	KTEST_ASSERT(whole && buf);
	for (const auto &row : rows) {
		frame6_spec f = {4000 - 8, false, IPPROTO_UDP};
		f.exthdr = row.exthdr;
		sk_buff *skb = build_frame6(f);
		KTEST_ASSERT(skb);
		// Headers repeated in front of each fragment header: 40 bytes, or 48 with the hop-by-hop
		// header.
		const unsigned unfrag = 40 + (row.exthdr == 0xff ? 0 : 8);
		skb_shinfo(skb)->gso_size = 1448;
		skb_shinfo(skb)->gso_type = GSO_UDP;
		skb_shinfo(skb)->ipv6_frag_id = row.ident;
		skb->ip_summed = CSUM_PARTIAL;
		// The checksum runs from the UDP header on and is stored 6 bytes into it.
		skb->partial.csum_from = skb->l4_off;
		skb->partial.csum_at = 6;
		sk_buff *segs = __skb_gso_segment(skb, NETIF_F_SG, true);
		KTEST_ASSERT(!IS_ERR_OR_NULL(segs));
		// 1448 + 1448 + 1104 = 4000, the UDP header included. Fragment data other than the last
		// must be a multiple of 8, and 1448 is 181 * 8.
		static const unsigned sizes[] = {1448, 1448, 1104};
		unsigned n = 0, at = 0, bad = 0;
		u32 ident = 0;
		for (sk_buff *s = segs; s && n < 3; s = s->next, n++) {
			const unsigned len = read_segment(s, buf);
			const u8 *ip = buf + ETH_HLEN;
			const auto *fh = reinterpret_cast<const frag_hdr *>(ip + unfrag);
			const u16 field = be16_to_cpu(fh->frag_off);
			if (n == 0)
				ident = fh->identification;
			bad += len != ETH_HLEN + unfrag + 8 + sizes[n];
			bad += get_be16(ip + 4) != unfrag - 40 + 8 + sizes[n];
			// The fragment header is announced by whatever precedes it: the fixed header's byte 6,
			// or the first byte of the hop-by-hop header at 40.
			bad += (row.exthdr == 0xff ? ip[6] : ip[40]) != NEXTHDR_FRAGMENT;
			bad += fh->nexthdr != IPPROTO_UDP || fh->reserved;
			bad += fh->identification != ident;
			// Offsets count units of 8 above three low bits, so the masked field reads directly as
			// bytes: 0, 1448, 2896. The more-fragments bit is set on the first two.
			bad += (field & IP6_OFFSET) != at || !!(field & IP6_MF) != (n < 2);
			memcpy(whole + at, ip + unfrag + 8, sizes[n]);
			at += sizes[n];
		}
		if (n != 3 || bad || !ident || (row.ident && ident != row.ident))
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: %u fragments, %u wrong, id %x",
				   row.what, n, bad, be32_to_cpu(ident));
		// The UDP checksum covers the whole datagram, as the receiver reassembles it.
		const in6_addr saddr = test_addr(1), daddr = test_addr(2);
		// Summing the datagram with its checksum field in place folds to 0 when the checksum is
		// right.
		KTEST_EXPECT_EQ(csum_ipv6_magic(&saddr, &daddr, 4000, IPPROTO_UDP,
						csum_partial(whole, 4000, 0)),
				0);
		KTEST_EXPECT(payload_matches(whole + 8, 4000 - 8, 0));
		kfree_skb_list(segs);
		kfree_skb(skb);
	}
	kfree(whole);
	kfree(buf);
}

} // namespace kernel

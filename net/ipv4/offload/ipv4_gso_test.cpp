// Software segmentation of IPv4 buffers from the outside of the offload path (the entry
// the transmit path uses): TCP buffers cut at the segment size with their headers,
// sequence numbers, identifications, flags and checksums right, for linear and paged
// sources and devices with and without scatter-gather or checksumming; a device that can
// segment gets the buffer back with its segment count; UDP fragmentation gives fragments
// of one datagram.
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/dev/dev_tx.h>
#include <kernel/net/core/offload.h>
#include <kernel/net/tcp/tcp.h>
#include <ktest/net_test_device.h>
#include <lib/err.h>

#include "ipv4_offload_test_frames.h"

namespace kernel {

using namespace offload_test;

namespace {

// Builds the input the TCP tests cut up: 54 bytes of Ethernet, IPv4 and TCP header, then the
// payload, with sequence 1000 and identification 0x1234. PSH, FIN and CWR are all set so that the
// tests can see which segments keep them. Returns null when the frame cannot be made; otherwise
// the caller owns the buffer and must free it even after segmenting it.
sk_buff *
tcp_gso_buffer(unsigned payload, unsigned mss, bool paged)
{
	frame_spec f = {payload, paged, IPPROTO_TCP,
			TCPHDR_ACK | TCPHDR_PSH | TCPHDR_FIN | TCPHDR_CWR, 1000, 40000, 0x1234, 0, 0};
	sk_buff *skb = build_frame(f);
	if (!skb)
		return nullptr;
	skb_shinfo(skb)->gso_size = static_cast<u16>(mss);
	skb_shinfo(skb)->gso_type = GSO_TCP4;
	// Rounds up, so a partial last segment counts: 4345 bytes at 1448 give 5792 / 1448 = 4, and
	// 2896 bytes give exactly 2.
	skb_shinfo(skb)->gso_segment_count = static_cast<u16>((payload + mss - 1) / mss);
	// As TCP hands it down: partial, with the pseudo-header sum in the field.
	tcphdr *th = reinterpret_cast<tcphdr *>(skb->head + skb->l4_off);
	const iphdr *iph = ip_hdr(skb);
	// csum_fold returns the complement, and the outer ~ undoes it: a partial checksum needs the
	// plain folded sum here, to which the sum over the TCP header and data is still to be added.
	// The length covers the whole payload, so it has to change for every segment.
	th->check = static_cast<u16>(~csum_fold(inet_offload_pseudo_sum(
		iph->saddr, iph->daddr, 20 + payload, IPPROTO_TCP, 0)));
	skb->ip_summed = CSUM_PARTIAL;
	skb->partial.csum_from = skb->l4_off;
	// The checksum field sits 16 bytes into the TCP header; the position is relative to csum_from.
	skb->partial.csum_at = 16;
	return skb;
}

// One buffer shape and device feature set, with the number of segments it must give. in_head comes
// last with a default so that rows without a pull can omit it.
struct tcp_gso_row {
	const char *what;
	unsigned payload;
	unsigned mss;
	bool paged;
	netdev_features_t features;
	unsigned segments;
	unsigned in_head = 0;	// payload bytes moved from the pages into the linear part
};

} // namespace

KTEST(ipv4_gso, tcp_buffers_become_mss_sized_segments_with_their_headers)
{
	// 64000 bytes at 1448 are 44 full segments (63712 bytes) and one of 288, hence 45. Pulling 701
	// bytes puts the border between linear part and pages inside the first segment; pulling 3000
	// puts it inside the third, which covers 2896 to 4343, so whole segments come from the linear
	// part too.
	static const tcp_gso_row rows[] = {
		{"three and one byte, pages, SG", 3 * 1448 + 1, 1448, true, NETIF_F_SG, 4},
		{"exactly two mss, linear, no SG", 2 * 1448, 1448, false, 0, 2},
		{"64000 bytes, pages, SG", 64000, 1448, true, NETIF_F_SG, 45},
		{"64000 bytes, pages, no SG", 64000, 1448, true, 0, 45},
		{"64000 bytes, 701 in the head, pages, no SG", 64000, 1448, true, 0, 45, 701},
		{"64000 bytes, 3000 in the head, pages, no SG", 64000, 1448, true, 0, 45, 3000},
		{"64000 bytes, pages, SG and checksums", 64000, 1448, true,
		 NETIF_F_SG | NETIF_F_IP_CSUM, 45},
		{"short last, linear, SG", 1000 + 999, 1000, false, NETIF_F_SG, 2},
	};
	u8 *buf = static_cast<u8 *>(kmalloc(2048, GFP_KERNEL));
	KTEST_ASSERT(buf);
	for (const tcp_gso_row &row : rows) {
		sk_buff *skb = tcp_gso_buffer(row.payload, row.mss, row.paged);
		KTEST_ASSERT(skb);
		KTEST_ASSERT(!row.in_head || __pskb_pull_tail(skb, static_cast<int>(row.in_head)));
		// The source buffer stays with the caller whatever the result, so both the failure branch
		// and the normal path free it.
		sk_buff *segs = __skb_gso_segment(skb, row.features, true);
		if (IS_ERR_OR_NULL(segs)) {
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: no segments (%ld)", row.what,
				   PTR_ERR(segs));
			kfree_skb(skb);
			continue;
		}
		const bool csum_by_device = row.features & NETIF_F_IP_CSUM;
		// bad counts failed checks over all segments of a row, so one report covers the row; done
		// is the payload offset at which the next segment must begin.
		unsigned n = 0, bad = 0, done = 0;
		for (sk_buff *s = segs; s; s = s->next, n++) {
			// The expected size is the mss until less than that remains: 1999 bytes at 1000 give
			// 1000, then 999.
			const unsigned seg = row.payload - done < row.mss ? row.payload - done : row.mss;
			const unsigned len = read_segment(s, buf);
			const iphdr *iph = reinterpret_cast<const iphdr *>(buf + ETH_HLEN);
			const tcphdr *th = reinterpret_cast<const tcphdr *>(buf + ETH_HLEN + 20);
			const u8 flags = tcp_hdr_flags(th);
			const bool last = !s->next;
			bad += len != ETH_HLEN + 40 + seg;
			bad += be16_to_cpu(iph->tot_len) != 40 + seg;
			bad += be16_to_cpu(iph->id) != 0x1234 + n;
			bad += ip_fast_csum(iph, 5) != 0;
			bad += be32_to_cpu(th->seq) != 1000 + done;
			// CWR belongs to the first segment alone, while FIN and PSH may appear only on the
			// last; the !! turns each masked flag into a bool that can be compared with the
			// position.
			bad += !!(flags & TCPHDR_CWR) != (n == 0);
			bad += !!(flags & TCPHDR_FIN) != last;
			bad += !!(flags & TCPHDR_PSH) != last;
			bad += !(flags & TCPHDR_ACK);
			bad += !payload_matches(buf + ETH_HLEN + 40, seg, done);
			if (csum_by_device) {
				// Left for the device: the pseudo-header sum of this segment's length.
				bad += s->ip_summed != CSUM_PARTIAL;
				// Only the length differs from the source's sum: the 288-byte last segment of
				// 64000 bytes needs a pseudo-header length of 308.
				bad += th->check != static_cast<u16>(~csum_fold(inet_offload_pseudo_sum(
							    iph->saddr, iph->daddr, 20 + seg, IPPROTO_TCP,
							    0)));
			} else {
				bad += !transport_checksum_ok(buf + ETH_HLEN, 40 + seg, IPPROTO_TCP);
			}
			// A device without scatter-gather cannot take page fragments, so every byte must be in
			// the linear part.
			if (!(row.features & NETIF_F_SG))
				bad += s->data_len != 0;
			done += seg;
		}
		if (n != row.segments || bad || done != row.payload)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: %u segments (%u), %u wrong",
				   row.what, n, row.segments, bad);
		// The first segment's prev points at the tail, whose next is null.
		KTEST_EXPECT(segs->prev && !segs->prev->next);
		kfree_skb_list(segs);
		kfree_skb(skb);
	}
	kfree(buf);
}

KTEST(ipv4_gso, a_device_that_segments_gets_the_buffer_back_with_its_count)
{
	sk_buff *skb = tcp_gso_buffer(64000, 1448, true);
	KTEST_ASSERT(skb);
	skb_shinfo(skb)->gso_segment_count = 1;	// as an untrusted sender might have set it
	sk_buff *segs = __skb_gso_segment(skb, NETIF_F_SG | NETIF_F_IP_CSUM | NETIF_F_TSO, true);
	// Null is not an error here: it means nothing was cut and the buffer itself can go to the
	// device. The count is worked out again from the length, 64000 / 1448 rounded up, instead of
	// being taken from the buffer.
	KTEST_EXPECT(segs == nullptr);
	KTEST_EXPECT_EQ(skb_shinfo(skb)->gso_segment_count, 45);
	KTEST_EXPECT_EQ(skb->len, ETH_HLEN + 40 + 64000u);
	// The data pointer must be back at the link header, or the buffer could not be sent as it
	// stands.
	KTEST_EXPECT(skb->data == skb->head + skb->l2_off);
	kfree_skb(skb);
}

// The payload equals the mss, so there is nothing to cut. The refusal is an error pointer, not
// null, and the buffer must come back with its data pointer at the link header, still owned by the
// caller.
KTEST(ipv4_gso, a_buffer_no_longer_than_one_segment_is_refused)
{
	sk_buff *skb = tcp_gso_buffer(1448, 1448, false);
	KTEST_ASSERT(skb);
	sk_buff *segs = __skb_gso_segment(skb, NETIF_F_SG, true);
	KTEST_EXPECT_EQ(PTR_ERR(segs), -EINVAL);
	KTEST_EXPECT(skb->data == skb->head + skb->l2_off);
	kfree_skb(skb);
}

KTEST(ipv4_gso, udp_fragmentation_gives_fragments_of_one_datagram)
{
	// 4000 bytes of datagram (header included) for a 1480-byte fragment payload.
	frame_spec f = {4000 - 8, false, IPPROTO_UDP, 0, 0, 5000, 0x4321, 0, 0};
	sk_buff *skb = build_frame(f);
	KTEST_ASSERT(skb);
	skb_shinfo(skb)->gso_size = 1480;
	skb_shinfo(skb)->gso_type = GSO_UDP;
	skb->ip_summed = CSUM_PARTIAL;
	skb->partial.csum_from = skb->l4_off;
	// Offset of the checksum field in the UDP header.
	skb->partial.csum_at = 6;
	sk_buff *segs = __skb_gso_segment(skb, NETIF_F_SG, true);
	KTEST_ASSERT(!IS_ERR_OR_NULL(segs));
	u8 *whole = static_cast<u8 *>(kmalloc(4000, GFP_KERNEL));
	u8 *buf = static_cast<u8 *>(kmalloc(2048, GFP_KERNEL));
	KTEST_ASSERT(whole && buf);
	// Fragment offsets count units of 8 bytes: 1480 / 8 = 185 and 2960 / 8 = 370. The sizes add up
	// to 4000 because the UDP header travels once, as the first 8 bytes of the first fragment.
	static const u16 offsets[] = {0, 185, 370};
	static const unsigned sizes[] = {1480, 1480, 1040};
	unsigned n = 0, at = 0;
	for (sk_buff *s = segs; s; s = s->next, n++) {
		// The tables have three entries and whole has room for 4000 bytes, so a further fragment
		// must not be indexed or copied.
		if (n >= 3)
			break;
		const unsigned len = read_segment(s, buf);
		const iphdr *iph = reinterpret_cast<const iphdr *>(buf + ETH_HLEN);
		KTEST_EXPECT_EQ(len, ETH_HLEN + 20 + sizes[n]);
		KTEST_EXPECT_EQ(be16_to_cpu(iph->id), 0x4321);
		KTEST_EXPECT_EQ(be16_to_cpu(iph->frag_off) & IP_OFFSET, offsets[n]);
		KTEST_EXPECT_EQ(!!(be16_to_cpu(iph->frag_off) & IP_MF), n < 2);
		KTEST_EXPECT_EQ(be16_to_cpu(iph->tot_len), 20 + sizes[n]);
		KTEST_EXPECT_EQ(ip_fast_csum(iph, 5), 0);
		// Drops each fragment's IPv4 header and joins the rest, rebuilding the datagram for the
		// checks after the loop.
		memcpy(whole + at, buf + ETH_HLEN + 20, sizes[n]);
		at += sizes[n];
	}
	KTEST_EXPECT_EQ(n, 3u);
	// The UDP checksum covers the whole datagram, as the receiver reassembles it.
	const u32 sum = csum_partial(whole, 4000, 0);
	// Summing a datagram together with its correct checksum folds to zero, so the field needs no
	// separate comparison.
	KTEST_EXPECT_EQ(csum_fold(inet_offload_pseudo_sum(cpu_to_be32(SADDR), cpu_to_be32(DADDR),
							  4000, IPPROTO_UDP, sum)),
			0);
	KTEST_EXPECT(payload_matches(whole + 8, 4000 - 8, 0));
	kfree(whole);
	kfree(buf);
	kfree_skb_list(segs);
	kfree_skb(skb);
}

} // namespace kernel

namespace kernel {

KTEST(ipv4_gso, udp_tunnel_segments_get_outer_headers_and_checksums)
{
	// Outer Ethernet, IPv4 and UDP, an 8-byte tunnel header, then an Ethernet frame with
	// IPv4 TCP inside.
	constexpr unsigned outer = ETH_HLEN + 20 + 8 + 8, mss = 1000, payload = 2200;
	net_device *dev = ether_sink_test_device_up("kudpt%d");
	u8 *buf = static_cast<u8 *>(kmalloc(2048, GFP_KERNEL));
	frame_spec f = {payload, false, IPPROTO_TCP, TCPHDR_ACK, 1000, 40000, 0x20, 0, 0};
	sk_buff *inner = build_frame(f);
	KTEST_ASSERT(dev && buf && inner);
	sk_buff *skb = alloc_skb(HEADROOM + outer + inner->len, GFP_KERNEL);
	KTEST_ASSERT(skb);
	skb_reserve(skb, HEADROOM);
	u8 *p = skb_put(skb, outer + inner->len);
	memcpy(p, inner->data, ETH_HLEN);
	(void)skb_copy_bits(inner, 0, p + outer, static_cast<int>(inner->len));
	kfree_skb(inner);
	auto *iph = reinterpret_cast<iphdr *>(p + ETH_HLEN);
	// Total length and header checksum stay zero in the source; the loop below expects each
	// segment to carry its own.
	memset(iph, 0, 20);
	iph->version = 4;
	iph->ihl = 5;
	iph->id = cpu_to_be16(0x500);
	iph->ttl = 64;
	iph->protocol = IPPROTO_UDP;
	iph->saddr = cpu_to_be32(0xc6336401);
	iph->daddr = cpu_to_be32(0xc6336402);
	auto *uh = reinterpret_cast<udphdr *>(p + ETH_HLEN + 20);
	uh->source = cpu_to_be16(50000);
	uh->dest = cpu_to_be16(4789);
	uh->check = 1;	// any non-zero value: the segments get theirs
	memset(p + ETH_HLEN + 28, 0x08, 8);
	skb->dev = dev;
	// Offsets count from head, each built on the one before; the inner link header starts 50 bytes
	// after the outer one.
	skb->l2_off = static_cast<u16>(skb->data - skb->head);
	skb->l3_off = static_cast<u16>(skb->l2_off + ETH_HLEN);
	skb->l4_off = static_cast<u16>(skb->l3_off + 20);
	skb->inner_l2_off = static_cast<u16>(skb->l2_off + outer);
	skb->inner_l3_off = static_cast<u16>(skb->inner_l2_off + ETH_HLEN);
	skb->inner_l4_off = static_cast<u16>(skb->inner_l3_off + 20);
	skb->link_header_len = ETH_HLEN;
	skb->protocol = cpu_to_be16(ETH_P_IP);
	skb->encapsulated = 1;
	// The tunnel carries an Ethernet frame, so inner_proto holds an EtherType and the flag below
	// says it is not an IP protocol number.
	skb->inner_proto = cpu_to_be16(ETH_P_TEB);
	skb->inner_proto_is_ipproto = 0;
	skb_shinfo(skb)->gso_size = mss;
	skb_shinfo(skb)->gso_type = GSO_TCP4 | GSO_UDP_TUNNEL_CSUM;
	auto *th = reinterpret_cast<tcphdr *>(skb->head + skb->inner_l4_off);
	const auto *iiph = reinterpret_cast<const iphdr *>(skb->head + skb->inner_l3_off);
	th->check = static_cast<u16>(~csum_fold(inet_offload_pseudo_sum(
		iiph->saddr, iiph->daddr, 20 + payload, IPPROTO_TCP, 0)));
	skb->ip_summed = CSUM_PARTIAL;
	// The partial checksum describes the inner TCP segment, using the inner addresses; the outer
	// UDP checksum is asked for by the GSO type instead.
	skb->partial.csum_from = skb->inner_l4_off;
	skb->partial.csum_at = 16;

	// With scatter-gather as the only feature, no checksum may be left to the device, so the loop
	// expects finished inner and outer sums.
	sk_buff *segs = __skb_gso_segment(skb, NETIF_F_SG, true);
	KTEST_ASSERT(!IS_ERR_OR_NULL(segs));
	unsigned n = 0, done = 0;
	for (sk_buff *s = segs; s; s = s->next, n++) {
		const unsigned seg = payload - done < mss ? payload - done : mss;
		const unsigned len = read_segment(s, buf);
		const auto *oiph = reinterpret_cast<const iphdr *>(buf + ETH_HLEN);
		const auto *ouh = reinterpret_cast<const udphdr *>(buf + ETH_HLEN + 20);
		const u8 *in = buf + outer + ETH_HLEN;
		KTEST_EXPECT_EQ(len, outer + ETH_HLEN + 40 + seg);
		KTEST_EXPECT_EQ(be16_to_cpu(oiph->tot_len), len - ETH_HLEN);
		KTEST_EXPECT_EQ(ip_fast_csum(oiph, 5), 0);
		KTEST_EXPECT_EQ(be16_to_cpu(oiph->id), 0x500 + n);
		KTEST_EXPECT_EQ(be16_to_cpu(ouh->len), len - ETH_HLEN - 20);
		// This sum runs over the inner frame, inner TCP checksum included, so it holds only if it
		// was computed after the inner headers were final.
		KTEST_EXPECT(transport_checksum_ok(buf + ETH_HLEN, len - ETH_HLEN, IPPROTO_UDP));
		KTEST_EXPECT_EQ(ip_fast_csum(in, 5), 0);
		KTEST_EXPECT_EQ(be16_to_cpu(reinterpret_cast<const iphdr *>(in)->id), 0x20 + n);
		KTEST_EXPECT(transport_checksum_ok(in, 40 + seg, IPPROTO_TCP));
		KTEST_EXPECT(payload_matches(in + 40, seg, done));
		done += seg;
	}
	KTEST_EXPECT_EQ(n, 3u);
	kfree_skb_list(segs);
	kfree_skb(skb);
	kfree(buf);
	// Goes after the buffers, since skb->dev points at the device.
	test_device_stop_free(dev);
}

// A driver that emits the segments of one buffer itself takes a header and the data
// pieces per segment from the TSO helpers: each header has its own identification, length
// and sequence number, only the last keeps PSH and FIN, and the pieces are the payload in
// order across the linear area and the pages.
namespace {

// Joins two 16-bit reads, high half first: bytes 12 34 56 78 give 0x12345678. The cast comes
// before the shift so that a set top bit does not land in the sign of an int.
u32
read_be32(const u8 *p)
{
	return u32(get_be16(p)) << 16 | get_be16(p + 2);
}

} // namespace

KTEST(ipv4_gso, tso_helpers_give_each_segment_its_header_and_data)
{
	constexpr unsigned payload = 2448, mss = 1000, headers = ETH_HLEN + 40;
	frame_spec f = {payload, true, IPPROTO_TCP, TCPHDR_ACK | TCPHDR_PSH | TCPHDR_FIN, 5000,
			40000, 77, 0, 0};
	sk_buff *skb = build_frame(f);
	KTEST_ASSERT(skb);
	skb_shinfo(skb)->gso_size = mss;
	skb_shinfo(skb)->gso_type = GSO_TCP4;
	skb_shinfo(skb)->gso_segment_count = 3;
	// Two descriptors for each of the 3 segments, a header and a data piece, plus one for each
	// page fragment, where a piece may have to be split.
	KTEST_EXPECT_EQ(tso_count_descs(skb), 6 + int(skb_shinfo(skb)->frag_count));

	tso_state tso;
	// Call order matters: tso_start once, tso_build_hdr at the start of each segment, then
	// tso_build_data after each piece consumed.
	tso_start(skb, &tso);
	static u8 hdr[128], data[mss];
	int left = int(skb->len - headers);
	unsigned segment = 0, at = 0;
	while (left > 0) {
		const int size = left < int(mss) ? left : int(mss);
		// Reduced before the header is built, because left == 0 is what marks the last segment;
		// 2448 bytes go as 1000, 1000 and 448.
		left -= size;
		tso_build_hdr(skb, hdr, &tso, size, left == 0);
		const u8 *ip = hdr + ETH_HLEN;
		const u8 flags = ip[20 + 13];
		const u8 last_only = TCPHDR_PSH | TCPHDR_FIN;
		// Raw offsets from the IPv4 header: total length at 2, identification at 4, TCP sequence
		// at 20 + 4; the flags byte is at 20 + 13.
		if (get_be16(ip + 4) != 77 + segment || get_be16(ip + 2) != 40 + unsigned(size) ||
		    read_be32(ip + 24) != 5000 + at || !(flags & TCPHDR_ACK) ||
		    (flags & last_only) != (left == 0 ? last_only : 0))
			ktest_fail(ktest_self, __FILE__, __LINE__,
				   "segment %u: id %u, length %u, seq %u, flags %#x", segment,
				   get_be16(ip + 4), get_be16(ip + 2), read_be32(ip + 24), flags);
		for (int got = 0; got < size;) {
			// A piece ends at the end of the contiguous data or of the segment, whichever comes
			// first, so one segment may take several pieces.
			const int n = tso.size < size - got ? int(tso.size) : size - got;
			// An empty piece would leave got unchanged and the loop would not end.
			KTEST_ASSERT(n > 0);
			memcpy(data + got, tso.data, unsigned(n));
			got += n;
			// Moves the state past the n bytes, so it must come after the copy from tso.data.
			tso_build_data(skb, &tso, n);
		}
		KTEST_EXPECT(payload_matches(data, unsigned(size), at));
		at += unsigned(size);
		segment++;
	}
	KTEST_EXPECT_EQ(segment, 3u);
	KTEST_EXPECT_EQ(at, payload);
	kfree_skb(skb);
}

} // namespace kernel

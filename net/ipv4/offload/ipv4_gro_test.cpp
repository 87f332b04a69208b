// Receive merging of IPv4 TCP segments through a polling context, judged by what reaches
// the stack (a tap on the test device): in-order segments of a flow leave as one packet
// when the poll ends, and PSH, a short segment, a gap in the sequence, changed options,
// flags, TTL or identification, a fragment or another flow each end the merge as the
// rules say. Both buffer kinds are covered: kmalloc heads (merged by chaining) and heads
// in pages (merged as page fragments, chaining once the fragment table is full).
#include <kernel/irq/bottom_half.h>
#include <kernel/ktest.h>
#include <kernel/mm/mm_types.h>
#include <kernel/mm/page.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/net/dev/dev_rx.h>
#include <kernel/net/dev/napi.h>
#include <kernel/net/core/offload.h>
#include <kernel/net/tcp/tcp.h>
#include <kernel/time/jiffies.h>
#include <ktest/net_test_device.h>

#include "ipv4_offload_test_frames.h"

namespace kernel {

using namespace offload_test;

namespace {

struct delivered {
	unsigned payload;	// TCP payload bytes
	u16 gso_size;
	u16 segments;
	bool good;		// headers, checksums and payload bytes as merged
};

constexpr unsigned MAX_SEEN = 24;
delivered seen[MAX_SEEN];
unsigned seen_count;
u8 *seen_buf;

// The stack's view of a completed packet: lengths, the IPv4 header, the TCP checksum state
// and the payload against the pattern from the first segment's stream offset.
int
gro_tap(sk_buff *skb, net_device *, packet_handler *, net_device *)
{
	if (seen_count < MAX_SEEN) {
		delivered &d = seen[seen_count++];
		d.payload = skb->len - 20 - 32;	// IPv4 and TCP with timestamps
		d.gso_size = skb_shinfo(skb)->gso_size;
		d.segments = skb_shinfo(skb)->gso_segment_count;
		d.good = skb->len <= 65536 && !skb_copy_bits(skb, 0, seen_buf, static_cast<int>(skb->len));
		if (d.good) {
			const auto *iph = reinterpret_cast<const iphdr *>(seen_buf);
			const auto *th = reinterpret_cast<const tcphdr *>(seen_buf + 20);
			d.good = be16_to_cpu(iph->tot_len) == skb->len && !ip_fast_csum(iph, 5) &&
				 payload_matches(seen_buf + 52, d.payload, be32_to_cpu(th->seq) - 1000);
			if (d.segments > 1 && skb_shinfo(skb)->gso_size)
				d.good = d.good && skb->ip_summed == CSUM_PARTIAL &&
					 (skb_shinfo(skb)->gso_type & GSO_TCP4) &&
					 th->check == static_cast<u16>(~csum_fold(inet_offload_pseudo_sum(
						 iph->saddr, iph->daddr, skb->len - 20, IPPROTO_TCP, 0)));
		}
	}
	kfree_skb(skb);
	return 0;
}

using offload_test_rig::gro_rig;

// The same frame in a data area carved from a page, as drivers that build heads in pages
// hand it over.
sk_buff *
in_page_head(sk_buff *skb)
{
	void *area = netdev_alloc_frag(2048);
	sk_buff *p = area ? build_skb(area, 2048) : nullptr;
	if (!p) {
		if (area)
			netdev_frag_free(area);
		kfree_skb(skb);
		return nullptr;
	}
	skb_reserve(p, HEADROOM);
	(void)skb_copy_bits(skb, 0, skb_put(p, skb->len), static_cast<int>(skb->len));
	p->l2_off = static_cast<u16>(p->data - p->head);
	p->l3_off = static_cast<u16>(p->l2_off + ETH_HLEN);
	p->l4_off = static_cast<u16>(p->l3_off + 20);
	kfree_skb(skb);
	return p;
}

struct seg {
	unsigned seq_off;
	unsigned payload;
	u8 flags;		// besides ACK
	u16 sport;
	u32 tsval;
	u16 ip_id;
	u8 ttl;
	bool mf;
};

int
receive(gro_rig *rig, const seg &s, bool page_head)
{
	frame_spec f = {s.payload, false, IPPROTO_TCP, static_cast<u8>(TCPHDR_ACK | s.flags),
			1000 + s.seq_off, s.sport, s.ip_id, 3, s.tsval};
	f.ttl = s.ttl;
	f.more_fragments = s.mf;
	sk_buff *skb = build_frame(f, s.seq_off);
	if (skb && page_head)
		skb = in_page_head(skb);
	if (!skb)
		return -1;
	return rig->receive(skb);
}

struct flow_row {
	const char *what;
	seg segs[4];
	unsigned before_flush;	// packets delivered before the poll ended
	unsigned sizes[4];	// payload of each packet delivered, in order
};

// Segment of the default flow: timestamps option, identification and offset by index.
constexpr seg
s_(unsigned i, unsigned payload = 1000, u8 flags = 0)
{
	return {1000 * i, payload, flags, 40000, 7, static_cast<u16>(100 + i), 64, false};
}

constexpr seg
with_ts(seg s, u32 tsval)
{
	s.tsval = tsval;
	return s;
}

constexpr seg
with_port(seg s, u16 port)
{
	s.sport = port;
	return s;
}

constexpr seg
with_ttl(seg s, u8 ttl)
{
	s.ttl = ttl;
	return s;
}

constexpr seg
with_id(seg s, u16 id)
{
	s.ip_id = id;
	return s;
}

constexpr seg
with_mf(seg s)
{
	s.mf = true;
	return s;
}

const flow_row flow_rows[] = {
	{"in order", {s_(0), s_(1), s_(2), s_(3)}, 0, {4000}},
	{"PSH ends it", {s_(0), s_(1), s_(2, 1000, TCPHDR_PSH), s_(3)}, 1, {3000, 1000}},
	{"a short segment ends it", {s_(0), s_(1, 500)}, 1, {1500}},
	// The held packet leaves; the new segment starts the flow anew.
	{"out of order", {s_(0), s_(2)}, 1, {1000, 1000}},
	{"options changed", {s_(0), with_ts(s_(1), 8)}, 1, {1000, 1000}},
	{"another flow", {s_(0), with_port(s_(1), 40001)}, 0, {1000, 1000}},
	{"SYN", {s_(0), s_(1, 1000, TCPHDR_SYN)}, 2, {1000, 1000}},
	{"URG", {s_(0), s_(1, 1000, TCPHDR_URG)}, 2, {1000, 1000}},
	{"TTL changed", {s_(0), with_ttl(s_(1), 63)}, 1, {1000, 1000}},
	{"identification jumps", {s_(0), with_id(s_(1), 200)}, 1, {1000, 1000}},
	{"a fragment", {s_(0), with_mf(s_(1))}, 2, {1000, 1000}},
};

} // namespace

KTEST(ipv4_gro, segments_merge_or_flush_by_the_rules)
{
	seen_buf = static_cast<u8 *>(kmalloc(65536, GFP_KERNEL));
	KTEST_ASSERT(seen_buf);
	gro_rig rig;
	KTEST_ASSERT(rig.up("kgro%d", gro_tap));
	seen_count = 0;
	for (int page_head = 0; page_head < 2; page_head++) {
		for (const flow_row &row : flow_rows) {
			seen_count = 0;
			for (const seg &s : row.segs)
				if (s.payload)
					KTEST_EXPECT(receive(&rig, s, page_head) >= 0);
			const unsigned before = seen_count;
			rig.flush();
			bool same = before == row.before_flush;
			unsigned want = 0;
			while (want < 4 && row.sizes[want])
				want++;
			same = same && seen_count == want;
			for (unsigned i = 0; same && i < want; i++) {
				same = seen[i].payload == row.sizes[i] && seen[i].good;
				const unsigned segs = row.sizes[i] == 1500 ? 2 : row.sizes[i] / 1000;
				if (segs > 1)
					same = same && seen[i].segments == segs && seen[i].gso_size == 1000;
				else
					same = same && seen[i].gso_size == 0;
			}
			if (!same)
				ktest_fail(ktest_self, __FILE__, __LINE__,
					   "%s (%s heads): %u before the flush, %u in all, first %u "
					   "bytes gso %u count %u good %d",
					   row.what, page_head ? "page" : "kmalloc", before, seen_count,
					   seen_count ? seen[0].payload : 0, seen_count ? seen[0].gso_size : 0,
					   seen_count ? seen[0].segments : 0, seen_count ? seen[0].good : 0);
			KTEST_EXPECT_EQ(rig.context.gro_count, 0u);
		}
	}
	rig.down();
	kfree(seen_buf);
}

KTEST(ipv4_gro, page_heads_merge_as_fragments_until_the_table_is_full)
{
	seen_buf = static_cast<u8 *>(kmalloc(65536, GFP_KERNEL));
	KTEST_ASSERT(seen_buf);
	gro_rig rig;
	KTEST_ASSERT(rig.up("kgro%d", gro_tap));
	seen_count = 0;
	// Seventeen merged pages fill the table; the nineteenth segment cannot chain behind
	// a packet of many segments, so the packet leaves and the segment starts anew.
	for (unsigned i = 0; i < 20; i++)
		KTEST_EXPECT(receive(&rig, s_(i), true) >= 0);
	KTEST_EXPECT_EQ(seen_count, 1u);
	KTEST_EXPECT_EQ(seen[0].payload, 18000u);
	KTEST_EXPECT_EQ(seen[0].segments, 18);
	KTEST_EXPECT(seen[0].good);
	KTEST_ASSERT(rig.context.gro_list);
	KTEST_EXPECT_EQ(gro_cb(rig.context.gro_list)->count, 2);
	KTEST_EXPECT_EQ(skb_shinfo(rig.context.gro_list)->frag_count, 1);
	rig.flush();
	KTEST_EXPECT_EQ(seen_count, 2u);
	KTEST_EXPECT_EQ(seen[1].payload, 2000u);
	KTEST_EXPECT(seen[1].good);
	rig.down();
	kfree(seen_buf);
}

KTEST(ipv4_gro, a_packet_would_reach_64_kib_leaves_and_the_segment_starts_anew)
{
	seen_buf = static_cast<u8 *>(kmalloc(65536, GFP_KERNEL));
	KTEST_ASSERT(seen_buf);
	gro_rig rig;
	KTEST_ASSERT(rig.up("kgro%d", gro_tap));
	seen_count = 0;
	// 65 segments make 65 040 bytes of IPv4 packet; the 66th would make 66 040.
	for (unsigned i = 0; i < 66; i++)
		KTEST_EXPECT(receive(&rig, s_(i), false) >= 0);
	KTEST_EXPECT_EQ(seen_count, 1u);
	KTEST_EXPECT_EQ(seen[0].payload, 65000u);
	KTEST_EXPECT(seen[0].good);
	KTEST_EXPECT_EQ(rig.context.gro_count, 1u);
	rig.flush();
	KTEST_EXPECT_EQ(seen_count, 2u);
	KTEST_EXPECT_EQ(seen[1].payload, 1000u);
	rig.down();
	kfree(seen_buf);
}

KTEST(ipv4_gro, a_ninth_flow_evicts_the_oldest_and_bypass_disturbs_nothing)
{
	seen_buf = static_cast<u8 *>(kmalloc(65536, GFP_KERNEL));
	KTEST_ASSERT(seen_buf);
	gro_rig rig;
	KTEST_ASSERT(rig.up("kgro%d", gro_tap));
	seen_count = 0;
	for (u16 i = 0; i < 8; i++)
		KTEST_EXPECT_EQ(receive(&rig, with_port(s_(0), static_cast<u16>(41000 + i)), false),
				GRO_HELD);
	KTEST_EXPECT_EQ(rig.context.gro_count, 8u);
	KTEST_EXPECT_EQ(seen_count, 0u);
	KTEST_EXPECT_EQ(receive(&rig, with_port(s_(0), 42000), false), GRO_HELD);
	KTEST_EXPECT_EQ(rig.context.gro_count, 8u);
	KTEST_EXPECT_EQ(seen_count, 1u);
	// A buffer the device marked to bypass merging goes up at once; the held stay.
	frame_spec f = {1000, false, IPPROTO_TCP, TCPHDR_ACK, 2000, 41001, 101, 3, 7};
	sk_buff *skb = build_frame(f, 1000);
	KTEST_ASSERT(skb);
	skb->protocol = eth_type_trans(skb, rig.dev);
	skb->gro_bypass = 1;
	local_bh_disable();
	// Delivered at once (and dropped by IPv4: the frame is for another host).
	KTEST_EXPECT_EQ(napi_gro_receive(&rig.context, skb), GRO_DROP);
	local_bh_enable();
	KTEST_EXPECT_EQ(seen_count, 2u);
	KTEST_EXPECT_EQ(rig.context.gro_count, 8u);
	KTEST_EXPECT_EQ(gro_cb(rig.context.gro_list->next)->count, 1);
	// With flush-old, what was held during this tick stays and the older leave.
	for (sk_buff *p = rig.context.gro_list; p; p = p->next)
		gro_cb(p)->age = p->next ? jiffies : jiffies - 1;
	local_bh_disable();
	napi_gro_flush(&rig.context, true);
	local_bh_enable();
	KTEST_EXPECT_EQ(rig.context.gro_count, 7u);
	KTEST_EXPECT_EQ(seen_count, 3u);
	rig.flush();
	KTEST_EXPECT_EQ(seen_count, 10u);
	KTEST_EXPECT_EQ(rig.context.gro_count, 0u);
	rig.down();
	kfree(seen_buf);
}

} // namespace kernel

namespace kernel {

namespace {

// A frame written into a page and added as the fragment buffer's only fragment.
bool
fill_fragment_buffer(sk_buff *skb, const seg &s)
{
	frame_spec f = {s.payload, false, IPPROTO_TCP, static_cast<u8>(TCPHDR_ACK | s.flags),
			1000 + s.seq_off, s.sport, s.ip_id, 3, s.tsval};
	sk_buff *frame = build_frame(f, s.seq_off);
	page *pg = kernel_pages_alloc(GFP_KERNEL, 0);
	if (!frame || !pg) {
		kfree_skb(frame);
		if (pg)
			put_page(pg);
		return false;
	}
	memcpy(static_cast<u8 *>(page_address(pg)) + 64, frame->data, frame->len);
	skb_add_rx_frag(skb, 0, pg, 64, static_cast<int>(frame->len), 4096);
	kfree_skb(frame);
	return true;
}

} // namespace

KTEST(ipv4_gro, page_only_frames_merge_and_a_runt_is_dropped_for_reuse)
{
	seen_buf = static_cast<u8 *>(kmalloc(65536, GFP_KERNEL));
	KTEST_ASSERT(seen_buf);
	gro_rig rig;
	KTEST_ASSERT(rig.up("kgro%d", gro_tap));
	seen_count = 0;
	static const int want[] = {GRO_HELD, GRO_MERGED_FREE};
	for (unsigned i = 0; i < 2; i++) {
		local_bh_disable();
		sk_buff *skb = napi_get_frags(&rig.context);
		local_bh_enable();
		KTEST_ASSERT(skb && fill_fragment_buffer(skb, s_(i)));
		local_bh_disable();
		KTEST_EXPECT_EQ(napi_gro_frags(&rig.context), want[i]);
		local_bh_enable();
	}
	rig.flush();
	KTEST_EXPECT_EQ(seen_count, 1u);
	KTEST_EXPECT(seen_count && seen[0].payload == 2000 && seen[0].segments == 2 && seen[0].good);

	// Ten bytes cannot hold a link header: dropped, and the buffer comes back empty.
	local_bh_disable();
	sk_buff *skb = napi_get_frags(&rig.context);
	local_bh_enable();
	page *pg = kernel_pages_alloc(GFP_KERNEL, 0);
	KTEST_ASSERT(skb && pg);
	skb_add_rx_frag(skb, 0, pg, 0, 10, 4096);
	local_bh_disable();
	KTEST_EXPECT_EQ(napi_gro_frags(&rig.context), GRO_DROP);
	local_bh_enable();
	KTEST_EXPECT(rig.context.skb == skb);
	KTEST_EXPECT(skb->len == 0 && skb_shinfo(skb)->frag_count == 0);
	rig.down();
	kfree(seen_buf);
}

} // namespace kernel

// Receive merging of IPv6 TCP segments through a polling context, judged by what reaches
// the stack (a tap on the test device): in-order segments of a flow leave as one packet
// when the poll ends, with their Payload Length and the pseudo-header sum of TCPv6; a
// destination-options header is stepped over; another hop limit, flow label or source
// port is another flow; another traffic class, a Payload Length that is not the packet's,
// a bad checksum or a gap ends the merge.
#include <kernel/irq/bottom_half.h>
#include <kernel/ktest.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/core/offload.h>
#include <kernel/net/dev/dev_rx.h>
#include <kernel/net/dev/napi.h>
#include <kernel/net/tcp/tcp.h>
#include <ktest/net_test_device.h>

#include "ipv6_offload_test_frames.h"

namespace kernel {

using namespace offload6_test;

namespace {

struct delivered {
	unsigned payload;	// TCP payload bytes
	u16 gso_size;
	u16 segments;
	bool good;		// headers, checksum state and payload bytes as merged
};

constexpr unsigned MAX_SEEN = 8;
delivered seen[MAX_SEEN];
unsigned seen_count;
u8 *seen_buf;

// The stack's view of a completed packet: the Payload Length, the TCP checksum state and
// the payload against the pattern from the first segment's stream offset.
int
gro6_tap(sk_buff *skb, net_device *, packet_handler *, net_device *)
{
	if (seen_count < MAX_SEEN) {
		delivered &d = seen[seen_count++];
		d.good = skb->len <= 65536 && !skb_copy_bits(skb, 0, seen_buf, int(skb->len));
		const unsigned ext = seen_buf[6] == NEXTHDR_DEST ? 8 : 0;
		const unsigned plen = get_be16(seen_buf + 4);
		d.payload = plen - ext - 32;	// TCP with timestamps
		d.gso_size = skb_shinfo(skb)->gso_size;
		d.segments = skb_shinfo(skb)->gso_segment_count;
		if (d.good) {
			const auto *ip = reinterpret_cast<const ipv6hdr *>(seen_buf);
			const auto *th = reinterpret_cast<const tcphdr *>(seen_buf + 40 + ext);
			// Only an unmerged packet may carry bytes past its Payload Length.
			d.good = (d.segments > 1 ? plen + 40 == skb->len : plen + 40 <= skb->len) &&
				 payload_matches(seen_buf + 40 + ext + 32, d.payload,
						 be32_to_cpu(th->seq) - 1000);
			if (d.segments > 1 && d.gso_size)
				d.good = d.good && skb->ip_summed == CSUM_PARTIAL &&
					 (skb_shinfo(skb)->gso_type & GSO_TCP6) &&
					 th->check == static_cast<u16>(~csum_ipv6_magic(
						 &ip->saddr, &ip->daddr, skb->len - 40 - ext,
						 IPPROTO_TCP, 0));
		}
	}
	kfree_skb(skb);
	return 0;
}

using offload_test_rig::gro_rig;

struct seg {
	unsigned index;		// the segment's place in the stream, 1000 bytes each
	unsigned payload = 1000;
	u8 hop_limit = 64;
	u8 tclass = 0;
	u32 flow_label = 0;
	u16 sport = 40000;
	u8 exthdr = 0xff;
	bool padded = false;	// two bytes beyond the Payload Length
	bool bad_checksum = false;
};

int
receive(gro_rig *rig, const seg &s)
{
	frame6_spec f = {s.payload, false, IPPROTO_TCP};
	f.seq = 1000 + 1000 * s.index;
	f.sport = s.sport;
	f.exthdr = s.exthdr;
	f.hop_limit = s.hop_limit;
	f.tclass = s.tclass;
	f.flow_label = s.flow_label;
	f.timestamps = true;
	sk_buff *skb = build_frame6(f, 1000 * s.index);
	if (!skb)
		return -1;
	if (s.bad_checksum)
		reinterpret_cast<tcphdr *>(skb->head + skb->l4_off)->check ^= 0x100;
	if (s.padded)
		memset(skb_put(skb, 2), 0, 2);
	return rig->receive(skb);
}

constexpr seg
s_(unsigned i)
{
	seg s = {};
	s.index = i;
	return s;
}

template <typename F>
constexpr seg
with(unsigned i, F change)
{
	seg s = s_(i);
	change(s);
	return s;
}

struct flow_row {
	const char *what;
	seg segs[3];
	unsigned count;
	unsigned before_flush;	// packets delivered before the poll ended
	unsigned sizes[3];	// payload of each packet delivered, in order
};

constexpr flow_row flow_rows[] = {
	{"in order", {s_(0), s_(1), s_(2)}, 3, 0, {3000}},
	{"behind destination options",
	 {with(0, [](seg &s) { s.exthdr = NEXTHDR_DEST; }),
	  with(1, [](seg &s) { s.exthdr = NEXTHDR_DEST; })},
	 2, 0, {2000}},
	{"another hop limit is another flow",
	 {s_(0), with(1, [](seg &s) { s.hop_limit = 63; })}, 2, 0, {1000, 1000}},
	{"another flow label is another flow",
	 {s_(0), with(1, [](seg &s) { s.flow_label = 5; })}, 2, 0, {1000, 1000}},
	{"another traffic class completes the held packet first",
	 {s_(0), with(1, [](seg &s) { s.tclass = 1; })}, 2, 1, {1000, 1000}},
	{"a Payload Length short of the packet is not merged",
	 {s_(0), with(1, [](seg &s) { s.padded = true; })}, 2, 2, {1000, 1000}},
	{"a bad checksum is not merged",
	 {s_(0), with(1, [](seg &s) { s.bad_checksum = true; })}, 2, 1, {1000, 1000}},
	{"a gap completes the held packet", {s_(0), s_(2)}, 2, 1, {1000, 1000}},
};

} // namespace

KTEST(ipv6_gro, segments_merge_or_flush_by_the_rules)
{
	seen_buf = static_cast<u8 *>(kmalloc(65536, GFP_KERNEL));
	KTEST_ASSERT(seen_buf);
	gro_rig rig;
	KTEST_ASSERT(rig.up("kgro6%d", gro6_tap));
	for (const flow_row &row : flow_rows) {
		seen_count = 0;
		for (unsigned i = 0; i < row.count; i++)
			KTEST_EXPECT(receive(&rig, row.segs[i]) >= 0);
		const unsigned before = seen_count;
		rig.flush();
		unsigned want = 0;
		while (want < 3 && row.sizes[want])
			want++;
		bool same = before == row.before_flush && seen_count == want;
		for (unsigned i = 0; same && i < want; i++) {
			const unsigned segs = row.sizes[i] / 1000;
			same = seen[i].payload == row.sizes[i] && seen[i].good &&
			       (segs > 1 ? seen[i].segments == segs && seen[i].gso_size == 1000
					 : seen[i].gso_size == 0);
		}
		if (!same)
			ktest_fail(ktest_self, __FILE__, __LINE__,
				   "%s: %u before the flush, %u in all, first %u bytes gso %u "
				   "count %u good %d",
				   row.what, before, seen_count, seen_count ? seen[0].payload : 0,
				   seen_count ? seen[0].gso_size : 0, seen_count ? seen[0].segments : 0,
				   seen_count ? seen[0].good : 0);
		KTEST_EXPECT_EQ(rig.context.gro_count, 0u);
	}
	rig.down();
	kfree(seen_buf);
}

} // namespace kernel

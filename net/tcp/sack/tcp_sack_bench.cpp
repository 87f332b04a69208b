// The cost of one ACK's SACK blocks against a scoreboard with holes: every other segment of
// the queue SACKed, each block filling one hole, the blocks spread evenly over the queue. An
// option carries at most four blocks, so sixteen arrive as four ACKs of four and are measured
// together.
#include <kernel/kbench.h>
#include <kernel/mm/slab/slab_state.h>

#include "tcp_sack_test_fixture.h"

namespace kernel {

using namespace tcp_sack_fixture;

namespace {

// Odd segments SACKed, even ones holes, as earlier ACKs left them.
void
sack_every_other(scoreboard &b)
{
	u32 i = 0;
	for (sk_buff *skb = tcp_write_queue_head(b.sk); skb;
	     skb = tcp_write_queue_next(b.sk, skb)) {
		if (i++ % 2)
			tcp_cb(skb)->sack_tags = TCPCB_SACKED_ACKED;
	}
	b.tp->sacked_count = i / 2;
	b.tp->fack_count = i;
	b.tp->highest_sacked = nullptr;
}

u32
sack_bench(u32 segments, u32 blocks)
{
	if (!slab_allocator_ready())
		return 0;
	scoreboard b;
	b.sent(segments, 1);
	sack_every_other(b);
	b.tp->reorder_degree = 127;
	// Segment 0 is the hole at snd_una; the others are 2, 4, ... Each block fills the one
	// in the middle of its share of them; with fewer holes than blocks they repeat.
	const u32 holes = (segments - 1) / 2;
	tcp_sack_block hole[16];
	for (u32 k = 0; k < blocks; ++k) {
		const u32 h = blocks <= holes ? (2 * k + 1) * holes / (2 * blocks) : k % holes;
		hole[k] = {seg(2 + 2 * h), seg(3 + 2 * h)};
	}
	const u32 per_ack = blocks < 4 ? blocks : 4;
	const u32 acks = blocks / per_ack;
	sk_buff *ack[4];
	for (u32 i = 0; i < acks; ++i)
		ack[i] = scoreboard::ack_segment(seg(0), hole + i * per_ack,
						 static_cast<int>(per_ack));
	kbench_setup_done();
	for (u32 i = 0; i < acks; ++i)
		(void)b.apply(ack[i]);
	kbench_teardown_begins();
	for (u32 i = 0; i < acks; ++i)
		kfree_skb(ack[i]);
	return 1;
}

} // namespace

#define TCP_SACK_BENCH(segments, blocks, unit)                                              \
	KBENCH(tcp_sack_##blocks##_blocks_over_##segments##_segments_with_holes, unit)      \
	{                                                                                   \
		return sack_bench(segments, blocks);                                        \
	}

TCP_SACK_BENCH(10, 1, "ACK")
TCP_SACK_BENCH(100, 1, "ACK")
TCP_SACK_BENCH(1000, 1, "ACK")
TCP_SACK_BENCH(10, 4, "ACK")
TCP_SACK_BENCH(100, 4, "ACK")
TCP_SACK_BENCH(1000, 4, "ACK")
TCP_SACK_BENCH(10, 16, "4 ACKs")
TCP_SACK_BENCH(100, 16, "4 ACKs")
TCP_SACK_BENCH(1000, 16, "4 ACKs")

} // namespace kernel

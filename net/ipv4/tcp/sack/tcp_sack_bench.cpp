// The cost of one ACK's SACK blocks against a scoreboard with holes: every other segment of
// the queue SACKed, the blocks filling holes spread evenly over it. An option carries at most
// four blocks, so sixteen arrive as four ACKs of four and are measured together.
#include <kernel/kbench.h>
#include <kernel/mm/slab_state.h>

#include "tcp_sack_test_fixture.h"

namespace kernel {

using namespace tcp_sack_fixture;

namespace {

// Odd segments SACKed, even ones holes, as earlier ACKs left them.
void
sack_every_other(scoreboard &b)
{
	u32 i = 0;
	for (sk_buff *skb = tcp_write_queue_head(b.sk); skb; skb = tcp_write_queue_next(b.sk, skb)) {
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
	tcp_sack_block hole[16];
	for (u32 k = 0; k < blocks; ++k) {
		const u32 s = 2 * (k * segments / (2 * blocks));
		hole[k] = {seg(s), seg(s + 1)};
	}
	const u32 per_ack = blocks < 4 ? blocks : 4;
	kbench_setup_done();
	for (u32 k = 0; k < blocks; k += per_ack)
		(void)b.ack(seg(0), hole + k, static_cast<int>(per_ack));
	kbench_teardown_begins();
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

// The scoreboard from the outside: ACKs with SACK options against a queue of sent buffers,
// read back through the tags, the counters and the extended statistics.
#include <kernel/ktest.h>

#include "tcp_sack_test_fixture.h"

namespace kernel {

using namespace tcp_sack_fixture;

namespace {

constexpr u32 NXT = seg(8);	// eight single-segment buffers sent

struct counter_snapshot {
	u32 discard, dsack, dsack_ofo, ignored_old, ignored_no_undo;

	static counter_snapshot now()
	{
		return {ext_count(NET_EXT_TCP_SACK_DISCARD), ext_count(NET_EXT_TCP_DSACK_RECV),
			ext_count(NET_EXT_TCP_DSACK_OFO_RECV), ext_count(NET_EXT_TCP_DSACK_IGNORED_OLD),
			ext_count(NET_EXT_TCP_DSACK_IGNORED_NO_UNDO)};
	}
};

} // namespace

// Bad blocks are dropped one by one and counted; the good block beside them is still used.
KTEST(tcp_sack, invalid_blocks_are_ignored_and_counted)
{
	constexpr tcp_sack_block good = {seg(3), seg(4)};
	struct row {
		const char *what;
		u32 ack;
		tcp_sack_block first, second;
		u32 discard, ignored_no_undo;
	};
	const row rows[] = {
		{"beyond snd_nxt", seg(1), good, {seg(6), NXT + 1}, 1, 0},
		{"reversed", seg(1), good, {seg(6), seg(5)}, 1, 0},
		{"empty", seg(1), good, {seg(6), seg(6)}, 1, 0},
		{"wrapped", seg(1), good, {seg(6), seg(0) + 0x80000000u + 1}, 1, 0},
		{"below snd_una", seg(1), good, {seg(0), seg(1)}, 1, 0},
		// Starting below the ACK makes it a D-SACK, with no undo marker to check it by.
		{"across snd_una", seg(1), {seg(1) - 1, seg(2)}, good, 0, 1},
		// An ACK older than snd_una may report blocks below it; nothing is counted.
		{"below snd_una, old ACK", seg(0), good, {seg(0), seg(1)}, 0, 0},
	};
	for (const row &r : rows) {
		scoreboard b;
		b.sent(8, 1);
		b.acked_to(seg(1));
		const counter_snapshot was = counter_snapshot::now();
		const sack_ack_result res = b.ack(r.ack, {r.first, r.second});
		const counter_snapshot is = counter_snapshot::now();
		if (is.discard - was.discard != r.discard ||
		    is.ignored_no_undo - was.ignored_no_undo != r.ignored_no_undo)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: discarded %u, ignored %u",
				   r.what, is.discard - was.discard,
				   is.ignored_no_undo - was.ignored_no_undo);
		KTEST_EXPECT_EQ(b.tp->sacked_count, 1u);
		KTEST_EXPECT_EQ(b.tags(seg(3)), TCPCB_SACKED_ACKED);
		KTEST_EXPECT_EQ(b.tags(seg(6)), 0);
		KTEST_EXPECT(res.flags & FLAG_DATA_SACKED);
	}
}

// D-SACKs below the ACK and inside the next block: each is counted, proves one
// retransmission unnecessary while an undo is possible, and is ignored when none is.
KTEST(tcp_sack, dsacks_are_detected_both_ways_and_count_down_the_undo)
{
	struct row {
		const char *what;
		u32 undo_seq;
		tcp_sack_block first, second;
		u32 recv, ofo, ignored_old, ignored_no_undo;
		int undo_count_after;
		u32 rexmit_after;	// retransmissions still in flight (segment 4 was one)
	};
	const row rows[] = {
		{"below the ACK", seg(0), {seg(1), seg(2)}, {seg(6), seg(7)}, 1, 0, 0, 0, 0, 1},
		{"inside the next block", seg(0), {seg(4), seg(5)}, {seg(3), seg(7)}, 0, 1, 0, 0, 0, 0},
		{"with nothing to undo", 0, {seg(1), seg(2)}, {seg(6), seg(7)}, 1, 0, 0, 1, 1, 1},
		{"older than the episode", seg(2), {seg(1), seg(2)}, {seg(6), seg(7)}, 1, 0, 1, 0, 1, 1},
	};
	for (const row &r : rows) {
		scoreboard b;
		b.sent(8, 1);
		b.retransmitted(seg(4), NXT);
		b.acked_to(seg(2));
		b.tp->undo_seq = r.undo_seq;
		b.tp->undo_count = 1;
		const counter_snapshot was = counter_snapshot::now();
		const sack_ack_result res = b.ack(seg(2), {r.first, r.second});
		const counter_snapshot is = counter_snapshot::now();
		if (is.dsack - was.dsack != r.recv || is.dsack_ofo - was.dsack_ofo != r.ofo ||
		    is.ignored_old - was.ignored_old != r.ignored_old ||
		    is.ignored_no_undo - was.ignored_no_undo != r.ignored_no_undo)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: counted %u %u %u %u", r.what,
				   is.dsack - was.dsack, is.dsack_ofo - was.dsack_ofo,
				   is.ignored_old - was.ignored_old,
				   is.ignored_no_undo - was.ignored_no_undo);
		KTEST_EXPECT(res.flags & FLAG_DSACKING_ACK);
		KTEST_EXPECT(b.tp->peer_opts.sack_on & TCP_DSACK_SEEN);
		KTEST_EXPECT_EQ(b.tp->undo_count, r.undo_count_after);
		KTEST_EXPECT_EQ(b.tp->rexmit_in_flight, r.rexmit_after);
		KTEST_EXPECT(b.tags(seg(6)) & TCPCB_SACKED_ACKED);
	}
}

// A D-SACK of old data ahead of an ordinary block: the ordinary block's retransmitted
// segment is SACKed as data that arrived, its retransmission still believed in flight.
KTEST(tcp_sack, the_block_after_a_dsack_is_ordinary_sack)
{
	scoreboard b;
	b.sent(8, 1);
	b.retransmitted(seg(4), NXT);
	b.acked_to(seg(2));
	b.tp->undo_seq = seg(0);
	b.tp->undo_count = 2;
	(void)b.ack(seg(2), {{seg(1), seg(2)}, {seg(4), seg(5)}});
	KTEST_EXPECT_EQ(b.tp->undo_count, 1);
	KTEST_EXPECT_EQ(b.tags(seg(4)),
			TCPCB_SACKED_ACKED | TCPCB_SACKED_RETRANS | TCPCB_EVER_RETRANS);
	KTEST_EXPECT_EQ(b.tp->rexmit_in_flight, 1u);
	KTEST_EXPECT_EQ(b.tp->sacked_count, 1u);
}

// The peer got a retransmitted segment twice, after having SACKed it: the D-SACK lies in
// the previous ACK's block, where the walk would not look again, and is still heard.
KTEST(tcp_sack, a_dsack_inside_remembered_blocks_is_still_seen)
{
	scoreboard b;
	b.sent(8, 1);
	b.retransmitted(seg(3), NXT);
	b.tp->undo_seq = seg(0);
	b.tp->undo_count = 1;
	(void)b.ack(seg(0), {{seg(2), seg(6)}});
	KTEST_EXPECT_EQ(b.tp->rexmit_in_flight, 1u);
	const u32 ofo = ext_count(NET_EXT_TCP_DSACK_OFO_RECV);
	(void)b.ack(seg(0), {{seg(3), seg(4)}, {seg(2), seg(8)}});
	KTEST_EXPECT_EQ(ext_count(NET_EXT_TCP_DSACK_OFO_RECV) - ofo, 1u);
	KTEST_EXPECT_EQ(b.tp->undo_count, 0);
	KTEST_EXPECT_EQ(b.tp->rexmit_in_flight, 0u);
	KTEST_EXPECT_EQ(b.tags(seg(3)), TCPCB_SACKED_ACKED | TCPCB_EVER_RETRANS);
	KTEST_EXPECT_EQ(b.tp->sacked_count, 6u);
	KTEST_EXPECT_EQ(b.tp->fack_count, 8u);
}

// What a set of blocks tags, segment by segment: buffers covered in part are split at
// segment boundaries, blocks in any order are walked in sequence order.
KTEST(tcp_sack, blocks_tag_whole_segments_in_sequence_order)
{
	struct row {
		const char *what;
		u32 buffers, segs;	// sent as buffers of segs segments
		tcp_sack_block blocks[3];
		int n;
		u8 sacked;		// bit i: segment i is SACKed
		u32 queue_len;
		u32 fack;
	};
	const row rows[] = {
		{"half of a 4-segment buffer", 2, 4, {{seg(2), seg(4)}}, 1, 0x0c, 3, 4},
		{"head half of a 4-segment buffer", 2, 4, {{seg(4), seg(6)}}, 1, 0x30, 3, 6},
		{"from inside a segment", 2, 4, {{seg(2) + 50, seg(4)}}, 1, 0x08, 3, 4},
		{"less than a segment", 2, 4, {{seg(4), seg(4) + 50}}, 1, 0x00, 2, 0},
		{"a whole buffer", 2, 4, {{seg(4), seg(8)}}, 1, 0xf0, 2, 8},
		{"reverse order", 8, 1, {{seg(6), seg(7)}, {seg(2), seg(3)}}, 2, 0x44, 8, 7},
		{"three, shuffled", 8, 1, {{seg(5), seg(6)}, {seg(7), seg(8)}, {seg(1), seg(3)}}, 3,
		 0xa6, 8, 8},
	};
	for (const row &r : rows) {
		scoreboard b;
		b.sent(r.buffers, r.segs);
		const sack_ack_result res = b.ack(seg(0), r.blocks, r.n);
		u8 sacked = 0;
		for (u32 i = 0; i < 8; ++i)
			if (b.tags(seg(i)) & TCPCB_SACKED_ACKED)
				sacked = static_cast<u8>(sacked | (1u << i));
		if (sacked != r.sacked || b.buffers() != r.queue_len || b.tp->fack_count != r.fack)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: sacked %#x in %u buffers, fack %u",
				   r.what, sacked, b.buffers(), b.tp->fack_count);
		KTEST_EXPECT_EQ(b.tp->sacked_count, static_cast<u32>(__builtin_popcount(r.sacked)));
		KTEST_EXPECT_EQ(b.tp->in_flight, 8u);
		KTEST_EXPECT_EQ(res.rtt_us >= 0, r.sacked != 0);
	}
}

namespace {

// A protocol whose memory is used up: every new send buffer is refused.
proto *
starved_proto()
{
	static atomic_t allocated;
	static long limits[3] = {0, 1L << 30, 0};
	static int wmem[3] = {0, 0, 0};
	static proto p;
	p.memory_allocated = &allocated;
	p.sysctl_mem = limits;
	p.sysctl_wmem = wmem;
	p.sysctl_rmem = wmem;
	return &p;
}

} // namespace

// A buffer that cannot be split for want of memory ends the walk for this ACK, and the
// blocks are not remembered, so the next ACK tags what this one could not.
KTEST(tcp_sack, a_split_without_memory_ends_the_walk_and_is_not_remembered)
{
	scoreboard b;
	b.sent(3, 4);
	(void)b.ack(seg(0), {{seg(8), seg(12)}});
	KTEST_EXPECT_EQ(b.tp->sacked_count, 4u);
	proto *own = b.sk->common.prot;
	b.sk->common.prot = starved_proto();
	(void)b.ack(seg(0), {{seg(2), seg(4)}, {seg(4), seg(8)}, {seg(8), seg(12)}});
	b.sk->common.prot = own;
	KTEST_EXPECT_EQ(b.buffers(), 3u);
	KTEST_EXPECT_EQ(b.tp->sacked_count, 4u);
	KTEST_EXPECT_EQ(b.tags(seg(4)), 0);
	(void)b.ack(seg(0), {{seg(2), seg(4)}, {seg(4), seg(8)}, {seg(8), seg(12)}});
	KTEST_EXPECT_EQ(b.buffers(), 4u);
	KTEST_EXPECT_EQ(b.tp->sacked_count, 10u);
	KTEST_EXPECT_EQ(b.tags(seg(1)), 0);
	KTEST_EXPECT_EQ(b.tags(seg(2)), TCPCB_SACKED_ACKED);
	KTEST_EXPECT_EQ(b.tp->in_flight, 12u);
}

// A SACKed segment leaves the lost and retransmitted counts it was in; only original data
// gives an RTT sample and proves, below the recovery point, that the first send arrived.
KTEST(tcp_sack, tagging_settles_the_loss_and_retransmission_counts)
{
	constexpr u8 EVER = TCPCB_EVER_RETRANS, RETRANS = TCPCB_SACKED_RETRANS, LOST = TCPCB_LOST;
	struct row {
		const char *what;
		u8 tags_before, tags_after;
		u32 lost_after, rexmit_after;
		bool original;		// RTT sample and ORIG_SACK_ACKED
	};
	const row rows[] = {
		{"sent once", 0, TCPCB_SACKED_ACKED, 0, 0, true},
		{"sent once, marked lost", LOST, TCPCB_SACKED_ACKED, 0, 0, true},
		{"retransmission in flight", RETRANS | EVER, TCPCB_SACKED_ACKED | RETRANS | EVER, 0,
		 1, false},
		{"retransmission of a lost one", LOST | RETRANS | EVER, TCPCB_SACKED_ACKED | EVER, 0,
		 0, false},
		{"retransmitted once before", LOST | EVER, TCPCB_SACKED_ACKED | EVER, 0, 0, false},
	};
	for (const row &r : rows) {
		scoreboard b;
		b.sent(8, 1);
		b.tp->recovery_end_seq = NXT;
		tcp_cb(b.at(seg(3)))->sack_tags = r.tags_before;
		if (r.tags_before & LOST)
			b.tp->lost_count = 1;
		if (r.tags_before & RETRANS)
			b.tp->rexmit_in_flight = 1;
		const sack_ack_result res = b.ack(seg(0), {{seg(3), seg(4)}});
		if (b.tags(seg(3)) != r.tags_after || b.tp->lost_count != r.lost_after ||
		    b.tp->rexmit_in_flight != r.rexmit_after)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: tags %#x lost %u retrans %u",
				   r.what, b.tags(seg(3)), b.tp->lost_count, b.tp->rexmit_in_flight);
		KTEST_EXPECT_EQ(b.tp->sacked_count, 1u);
		KTEST_EXPECT_EQ(res.rtt_us >= 0, r.original);
		KTEST_EXPECT_EQ((res.flags & FLAG_ORIG_SACK_ACKED) != 0, r.original);
		KTEST_EXPECT(res.flags & FLAG_DATA_SACKED);
	}
}

// The blocks of the previous ACK are remembered: an ACK that only extends one walks the new
// part alone, unless nothing is SACKed any more and the memory means nothing.
KTEST(tcp_sack, an_extended_block_walks_only_its_new_part)
{
	constexpr bool forgetting[] = {false, true};
	for (const bool forget_all : forgetting) {
		scoreboard b;
		b.sent(8, 1);
		(void)b.ack(seg(0), {{seg(2), seg(4)}});
		// Untag what the first ACK tagged, as a walk over it would notice.
		const u32 untag_to = forget_all ? 4 : 3;
		for (u32 i = 2; i < untag_to; ++i) {
			tcp_cb(b.at(seg(i)))->sack_tags = 0;
			b.tp->sacked_count--;
		}
		if (forget_all)
			b.tp->fack_count = 0;
		(void)b.ack(seg(0), {{seg(2), seg(6)}});
		KTEST_EXPECT_EQ((b.tags(seg(2)) & TCPCB_SACKED_ACKED) != 0, forget_all);
		KTEST_EXPECT(b.tags(seg(4)) & TCPCB_SACKED_ACKED);
		KTEST_EXPECT(b.tags(seg(5)) & TCPCB_SACKED_ACKED);
		KTEST_EXPECT_EQ(b.tp->fack_count, 6u);
		KTEST_EXPECT(b.tp->highest_sacked == b.at(seg(6)));
	}
}

// With FACK in recovery, a retransmission is lost again once data sent after it is SACKed.
KTEST(tcp_sack, fack_finds_lost_retransmissions)
{
	struct row {
		const char *what;
		u16 sack_on;
		u8 state;
		tcp_sack_block block;
		bool lost;
	};
	const row rows[] = {
		{"data sent after it SACKed", TCP_SACK_SEEN | TCP_FACK_ENABLED, TCP_CA_RECOVERY,
		 {seg(6), seg(7)}, true},
		{"only data sent before it", TCP_SACK_SEEN | TCP_FACK_ENABLED, TCP_CA_RECOVERY,
		 {seg(3), seg(4)}, false},
		{"without FACK", TCP_SACK_SEEN, TCP_CA_RECOVERY, {seg(6), seg(7)}, false},
		{"outside recovery", TCP_SACK_SEEN | TCP_FACK_ENABLED, TCP_CA_DISORDER,
		 {seg(6), seg(7)}, false},
	};
	for (const row &r : rows) {
		scoreboard b;
		b.sent(8, 1);
		b.tp->peer_opts.sack_on = r.sack_on;
		inet_csk(b.sk)->cong_state = r.state;
		b.retransmitted(seg(1), seg(5));
		b.tp->lost_rexmit_low = seg(5);
		const u32 counted = ext_count(NET_EXT_TCP_LOST_RETRANSMIT);
		(void)b.ack(seg(0), {r.block});
		if (((b.tags(seg(1)) & TCPCB_LOST) != 0) != r.lost)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: tags %#x", r.what,
				   b.tags(seg(1)));
		KTEST_EXPECT_EQ(ext_count(NET_EXT_TCP_LOST_RETRANSMIT) - counted, r.lost ? 1u : 0u);
		KTEST_EXPECT_EQ(b.tp->rexmit_in_flight, r.lost ? 0u : 1u);
		KTEST_EXPECT_EQ(b.tp->lost_count, r.lost ? 1u : 0u);
		KTEST_EXPECT_EQ((b.tags(seg(1)) & TCPCB_SACKED_RETRANS) != 0, !r.lost);
		if (r.lost)
			KTEST_EXPECT(b.tp->rexmit_hint == b.at(seg(1)));
	}
}

// Without SACK, more duplicate ACKs than segments in flight less the holes mean the
// network reordered: the count stops and the metric grows instead.
KTEST(tcp_sack, reno_dupacks_beyond_the_flight_raise_reordering)
{
	struct row {
		u32 lost;
		int dupacks;
		u32 addend;		// segments a cumulative ACK then acknowledged
		u32 sacked, degree, counted;
	};
	const row rows[] = {
		{0, 3, 0, 3, 3, 0},
		{0, 5, 0, 3, 4, 1},
		{2, 3, 0, 2, 4, 1},
		{0, 0, 2, 3, 6, 1},
	};
	for (const row &r : rows) {
		scoreboard b;
		b.sent(4, 1);
		b.tp->peer_opts.sack_on = 0;
		b.tp->lost_count = r.lost;
		b.tp->early_rexmit_on = 1;
		const u32 counted = ext_count(NET_EXT_TCP_RENO_REORDER);
		for (int i = 0; i < r.dupacks; ++i)
			tcp_reno_dupack_count(b.sk);
		if (r.addend) {
			b.tp->sacked_count = 4;
			tcp_reno_sacked_limit(b.sk, r.addend);
		}
		KTEST_EXPECT_EQ(b.tp->sacked_count, r.sacked);
		KTEST_EXPECT_EQ(static_cast<u32>(b.tp->reorder_degree), r.degree);
		KTEST_EXPECT_EQ(ext_count(NET_EXT_TCP_RENO_REORDER) - counted, r.counted);
		KTEST_EXPECT_EQ(b.tp->early_rexmit_on, r.counted ? 0 : 1);
	}
}

// The metric only grows, never past 127; growing turns FACK off, and any reordering
// turns early retransmit off.
KTEST(tcp_sack, reordering_is_capped_and_turns_fack_and_early_retransmit_off)
{
	struct row {
		u16 sack_on;
		u32 metric;
		u32 degree;
		bool fack, early;
		net_ext_stat counter;
		u32 counted;
	};
	constexpr u16 fack = TCP_SACK_SEEN | TCP_FACK_ENABLED;
	const row rows[] = {
		{fack, 200, 127, false, false, NET_EXT_TCP_FACK_REORDER, 1},
		{fack, 5, 5, false, false, NET_EXT_TCP_FACK_REORDER, 1},
		{fack, 3, 3, true, false, NET_EXT_TCP_FACK_REORDER, 0},
		{fack, 0, 3, true, true, NET_EXT_TCP_FACK_REORDER, 0},
		{TCP_SACK_SEEN, 10, 10, false, false, NET_EXT_TCP_SACK_REORDER, 1},
	};
	for (const row &r : rows) {
		scoreboard b;
		b.sent(8, 1);
		b.tp->peer_opts.sack_on = r.sack_on;
		b.tp->early_rexmit_on = 1;
		b.tp->lost_hint = b.at(seg(2));
		const u32 counted = ext_count(r.counter);
		tcp_reordering_raise(b.sk, r.metric);
		KTEST_EXPECT_EQ(static_cast<u32>(b.tp->reorder_degree), r.degree);
		KTEST_EXPECT_EQ((b.tp->peer_opts.sack_on & TCP_FACK_ENABLED) != 0, r.fack);
		KTEST_EXPECT_EQ(b.tp->early_rexmit_on != 0, r.early);
		KTEST_EXPECT_EQ(ext_count(r.counter) - counted, r.counted);
		// FACK's loss hint goes with FACK.
		KTEST_EXPECT_EQ(b.tp->lost_hint == nullptr, (r.sack_on & TCP_FACK_ENABLED) && !r.fack);
	}

	// Seen by a walk: original data SACKed below SACKed data filled a hole.
	scoreboard b;
	b.sent(8, 1);
	b.tp->peer_opts.sack_on = fack;
	const u32 counted = ext_count(NET_EXT_TCP_FACK_REORDER);
	(void)b.ack(seg(0), {{seg(5), seg(6)}});
	(void)b.ack(seg(0), {{seg(2), seg(3)}, {seg(5), seg(6)}});
	KTEST_EXPECT_EQ(static_cast<u32>(b.tp->reorder_degree), 6u - 2u);
	KTEST_EXPECT_EQ(ext_count(NET_EXT_TCP_FACK_REORDER) - counted, 1u);
	KTEST_EXPECT(!(b.tp->peer_opts.sack_on & TCP_FACK_ENABLED));
}

// With segmentation offload, SACKed data held in pages moves into the SACKed buffer before
// it: a run of SACKed segments becomes one buffer, a filled hole joins the run after it,
// and only whole segments of a larger buffer move. Anything else is tagged in place.
KTEST(tcp_sack, sacked_runs_shift_into_the_buffer_before_them)
{
	struct row {
		const char *what;
		bool paged, offload;
		u32 buffers, segs;
		tcp_sack_block first;	// an earlier ACK's block, or empty
		tcp_sack_block block;
		u32 retransmitted;	// a segment still in flight again, or 0
		u8 sacked;		// bit i: segment i is SACKed
		u32 queue_len;
		u32 shifted, merged;
	};
	const row rows[] = {
		{"a run joins its first buffer", true, true, 8, 1, {}, {seg(2), seg(6)}, 0, 0x3c,
		 5, 0, 3},
		{"a filled hole joins the run after it", true, true, 8, 1,
		 {seg(3), seg(4)}, {seg(1), seg(4)}, 0, 0x0e, 6, 0, 2},
		{"whole segments of a larger buffer", true, true, 2, 4, {seg(2), seg(4)},
		 {seg(2), seg(6)}, 0, 0x3c, 3, 1, 0},
		{"a retransmission in flight stays", true, true, 8, 1, {}, {seg(2), seg(6)},
		 seg(3), 0x3c, 7, 0, 1},
		{"linear data is tagged in place", false, true, 8, 1, {}, {seg(2), seg(6)}, 0, 0x3c,
		 8, 0, 0},
		{"no segmentation offload", true, false, 8, 1, {}, {seg(2), seg(6)}, 0, 0x3c, 8, 0,
		 0},
	};
	for (const row &r : rows) {
		scoreboard b;
		sock_assume_unshared(b.sk);
		if (r.paged)
			b.sent_paged(r.buffers, r.segs);
		else
			b.sent(r.buffers, r.segs);
		if (!r.offload || !r.paged)
			b.sk->route_caps = r.offload ? NETIF_F_SG | NETIF_F_TSO : 0;
		if (r.retransmitted)
			b.retransmitted(r.retransmitted, NXT);
		if (r.first.start_seq != r.first.end_seq)
			(void)b.ack(seg(0), {r.first});
		const u32 shifted = ext_count(NET_EXT_TCP_SACK_SHIFTED);
		const u32 merged = ext_count(NET_EXT_TCP_SACK_MERGED);
		(void)b.ack(seg(0), {r.block});
		u8 sacked = 0;
		for (u32 i = 0; i < 8; ++i)
			if (b.tags(seg(i)) & TCPCB_SACKED_ACKED)
				sacked = static_cast<u8>(sacked | (1u << i));
		if (sacked != r.sacked || b.buffers() != r.queue_len ||
		    ext_count(NET_EXT_TCP_SACK_SHIFTED) - shifted != r.shifted ||
		    ext_count(NET_EXT_TCP_SACK_MERGED) - merged != r.merged)
			ktest_fail(ktest_self, __FILE__, __LINE__,
				   "%s: sacked %#x in %u buffers, %u shifted, %u merged", r.what,
				   sacked, b.buffers(), ext_count(NET_EXT_TCP_SACK_SHIFTED) - shifted,
				   ext_count(NET_EXT_TCP_SACK_MERGED) - merged);
		// The counts follow the segments, wherever their bytes now are.
		KTEST_EXPECT_EQ(b.tp->sacked_count, static_cast<u32>(__builtin_popcount(r.sacked)));
		KTEST_EXPECT_EQ(b.tp->in_flight, 8u);
		u32 segs = 0;
		int mem = 0;
		for (sk_buff *skb = tcp_write_queue_head(b.sk); skb; skb = tcp_write_queue_next(b.sk, skb)) {
			segs += tcp_skb_pcount(skb);
			mem += int(skb->mem_size);
			KTEST_EXPECT_EQ(skb->len, tcp_cb(skb)->seq_end - tcp_cb(skb)->seq);
		}
		KTEST_EXPECT_EQ(segs, 8u);
		KTEST_EXPECT_EQ(mem, b.sk->wmem_queued);
		if (r.paged)
			KTEST_EXPECT(b.bytes_intact());
	}
}

// Once merged, the buffer goes out again as segments of the size it was sent in, and the
// cumulative ACK frees it whole.
KTEST(tcp_sack, a_merged_buffer_keeps_its_segment_size)
{
	scoreboard b;
	b.sent_paged(8, 1);
	(void)b.ack(seg(0), {{seg(1), seg(7)}});
	sk_buff *run = b.at(seg(1));
	KTEST_ASSERT(run);
	KTEST_EXPECT_EQ(tcp_cb(run)->seq, seg(1));
	KTEST_EXPECT_EQ(tcp_cb(run)->seq_end, seg(7));
	KTEST_EXPECT_EQ(tcp_skb_pcount(run), 6u);
	KTEST_EXPECT_EQ(skb_shinfo(run)->gso_size, MSS);
	KTEST_EXPECT_EQ(b.tp->highest_sacked, b.at(seg(7)));
	KTEST_EXPECT_EQ(b.tp->fack_count, 7u);
	b.acked_to(seg(7));
	KTEST_EXPECT_EQ(b.buffers(), 1u);
}

} // namespace kernel

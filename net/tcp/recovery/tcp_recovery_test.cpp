// Loss recovery on a bench connection (tcp_output_test_fixture.h) that has sent ten
// 1460-byte segments: ACK segments built as they come off the wire go through ACK
// processing, the send queue is pushed after each one as the receive path does, and every
// data segment the connection sends is recorded. Rows give the ACKs (or timer events) and
// the segments that must go out after each of them, and the state and window at the end.
#include <kernel/ktest.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/time/jiffies.h>

#include "../output/tcp_output_test_fixture.h"
#include "../output/tcp_timer.h"
#include "recovery_internal.h"

namespace kernel {

namespace {

using tcp_output_fixture::bench_connection;

constexpr u32 ISS = 1000;
constexpr u32 MSS = 1460;
constexpr u32 PEER_SEQ = 5000;

constexpr u32
seg(u32 i)
{
	return ISS + i * MSS;
}

// Every data segment the connection sent, in order.
struct wire_log {
	int count;
	u32 seq[48];
	u32 len[48];
};
wire_log wire;

int
record_data_segment(sock *, sk_buff *skb, flow_key *)
{
	const tcphdr *th = tcp_hdr(skb);
	const u32 payload = skb->len - tcp_hdr_len(th);
	if (payload && wire.count < 48) {
		wire.seq[wire.count] = be32_to_cpu(th->seq);
		wire.len[wire.count] = payload;
		wire.count++;
	}
	kfree_skb(skb);
	return 0;
}

constinit const inet_csk_family_ops recording_family = {
	.queue_xmit = record_data_segment,
	.send_check = tcp_output_fixture::no_check,
	.rebuild_header = tcp_output_fixture::route_ok,
	.net_header_len = 20,
};

// A connection out of its initial slow start (ssthresh 20, cwnd 10) that sent the first
// cwnd of its queued segments; the peer acknowledged nothing yet.
struct recovery_conn : bench_connection {
	explicit recovery_conn(u32 queued, bool sack = false, u32 cwnd = 10)
	{
		sock_assume_unshared(sk);
		tp->cwnd = cwnd;
		tp->cwnd_cap = ~0u;
		inet_csk(sk)->family_ops = &recording_family;
		tp->ssthresh = 20;
		tp->reorder_degree = 3;
		tp->snd_wl1 = PEER_SEQ;
		tp->peer_max_wnd = tp->snd_wnd;
		tp->undo_count = -1;
		tp->peer_opts.sack_on = sack ? TCP_SACK_SEEN : 0;
		for (u32 i = 0; i < queued; i++)
			queue_data(MSS);
		tcp_push_pending(sk, MSS, TCP_NAGLE_OFF);
		wire = {};
	}

	// An ACK as it comes off the wire, with SACK blocks [start, end) in segment numbers.
	[[gnu::noinline]] void ack(u32 ack_seg, const u8 (*blocks)[2] = nullptr, int nblocks = 0,
				   u8 flags = TCPHDR_ACK)
	{
		sock_assume_unshared(sk);
		const u32 ack = seg(ack_seg);
		const unsigned opt = nblocks ? 4 + 8 * static_cast<unsigned>(nblocks) : 0;
		const unsigned hdr = 20 + opt;
		sk_buff *skb = alloc_skb(64 + hdr, GFP_KERNEL);
		if (!skb)
			return;
		skb_reserve(skb, 64);
		skb_reset_transport_header(skb);
		u8 *p = skb_put(skb, hdr);
		memset(p, 0, hdr);
		tcphdr *th = reinterpret_cast<tcphdr *>(p);
		th->seq = cpu_to_be32(PEER_SEQ);
		th->ack_seq = cpu_to_be32(ack);
		th->off_flags = cpu_to_be16(static_cast<u16>((hdr / 4) << 12 | flags));
		th->window = cpu_to_be16(static_cast<u16>(tp->snd_wnd));
		if (nblocks) {
			p[20] = p[21] = 1;	// NOP NOP
			p[22] = 5;		// SACK
			p[23] = static_cast<u8>(2 + 8 * nblocks);
			for (int i = 0; i < nblocks; i++) {
				const u32 edges[2] = {cpu_to_be32(seg(blocks[i][0])),
						      cpu_to_be32(seg(blocks[i][1]))};
				memcpy(p + 24 + 8 * i, edges, sizeof(edges));
			}
		}
		tcp_seg_cb *cb = TCP_SKB_CB(skb);
		*cb = {};
		cb->seq = cb->seq_end = PEER_SEQ;
		cb->ack_num = ack;
		cb->hdr_flags = flags;
		cb->sack_tags = nblocks ? 22 : 0;
		(void)tcp_ack_segment_process(sk, skb, FLAG_SLOW_PATH);
		kfree_skb(skb);
		tcp_push_pending(sk, MSS, TCP_NAGLE_OFF);
	}

	u8 state() const { return inet_csk(sk)->cong_state; }
};

u32
ext_count(net_ext_stat field)
{
	return net_ipv4_mib(&init_net)->ext[field];
}

// ECHO_ORIGINAL: the ACKs from here on echo a timestamp from before the first
// retransmission, as the peer's answer to an original transmission does.
// ECN_ECHO: an ACK like ACK that also carries ECE.
enum event_kind : u8 { ACK, ECN_ECHO, RTO, EARLY_TIMER, ECHO_ORIGINAL };

// One event and the number of data segments sent since the first flight once it was
// handled. An ACK acknowledges up to segment ack and SACKs the given blocks.
struct event {
	event_kind kind;
	u8 ack;
	u8 sent_after;
	u8 nblocks;
	u8 blocks[2][2];
};

constexpr u8 EARLY_REXMIT = 1, THIN_DUPACK = 2, ECN = 4;

struct recovery_row {
	const char *name;
	bool sack;
	u8 queued;
	u32 srtt;		// µs << 3; 0: no RTT sample yet
	u8 switches;		// EARLY_REXMIT, THIN_DUPACK, ECN
	event events[10];
	u8 nevents;
	u8 sent[8];		// the segments sent after the first flight, in order
	u8 nsent;
	u8 state;
	u32 cwnd;
	u32 ssthresh;
};

constexpr event
ack_to(u8 ack, u8 sent_after)
{
	return {ACK, ack, sent_after, 0, {}};
}

void
run_row(ktest_result *ktest_self, const recovery_row &row)
{
	recovery_conn c(row.queued, row.sack);
	sock_assume_unshared(c.sk);
	c.tp->srtt = row.srtt;
	c.tp->early_rexmit_on = (row.switches & EARLY_REXMIT) ? 1 : 0;
	c.tp->thin_dup_rexmit = (row.switches & THIN_DUPACK) ? 1 : 0;
	if (row.switches & ECN)
		c.tp->ecn_bits = TCP_ECN_OK;
	for (u8 i = 0; i < row.nevents; i++) {
		const event &e = row.events[i];
		switch (e.kind) {
		case ACK:
		case ECN_ECHO:
			c.ack(e.ack, e.blocks, e.nblocks,
			      e.kind == ECN_ECHO ? TCPHDR_ACK | TCPHDR_ECE : TCPHDR_ACK);
			break;
		case RTO:
			tcp_rexmit_timeout(c.sk);
			break;
		case EARLY_TIMER:
			KTEST_EXPECT_EQ(inet_csk(c.sk)->timer_event, ICSK_TIME_EARLY_RETRANS);
			tcp_early_retransmit_fire(c.sk);
			break;
		case ECHO_ORIGINAL:
			c.tp->peer_opts.ts_seen = 1;
			c.tp->peer_opts.ts_ecr_in = c.tp->rexmit_time - 1;
			break;
		}
		if (wire.count != e.sent_after)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: after event %u sent %d, not %u",
				   row.name, i, wire.count, e.sent_after);
	}
	for (u8 i = 0; i < row.nsent && i < wire.count; i++) {
		if (wire.seq[i] != seg(row.sent[i]))
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: send %u was %u, not segment %u",
				   row.name, i, (wire.seq[i] - ISS) / MSS, row.sent[i]);
	}
	if (c.state() != row.state || c.tp->cwnd != row.cwnd || c.tp->ssthresh != row.ssthresh)
		ktest_fail(ktest_self, __FILE__, __LINE__,
			   "%s: state %u cwnd %u ssthresh %u, not %u %u %u", row.name, c.state(),
			   c.tp->cwnd, c.tp->ssthresh, row.state, row.cwnd, row.ssthresh);
}

// Ten segments out, cwnd 10, ssthresh 20; Reno halves the window to 5.
constexpr recovery_row reno_rows[] = {
	// Two duplicates may be reordering; the third sends the first unacknowledged segment
	// once, and PRR lets one segment out per ssthresh/cwnd of what leaves the network.
	{"three duplicates retransmit the head once", false, 10, 0, 0,
	 {ack_to(0, 0), ack_to(0, 0), ack_to(0, 1)}, 3, {0}, 1, TCP_CA_RECOVERY, 7, 5},
	// PRR with new data waiting. The first two duplicates each let a new segment out
	// (one left the network). Then sndcnt = ceil(5 * prr_acked / 10) - prr_sent: one
	// segment per two delivered while more than ssthresh are in the network, and once 5
	// are, at most ssthresh minus that.
	{"proportional rate reduction paces new data", false, 20, 0, 0,
	 {ack_to(0, 1), ack_to(0, 2), ack_to(0, 3), ack_to(0, 3), ack_to(0, 4), ack_to(0, 4),
	  ack_to(0, 5), ack_to(0, 5), ack_to(0, 5), ack_to(0, 6)},
	 10, {10, 11, 0, 12, 13, 14}, 6, TCP_CA_RECOVERY, 5, 5},
	// Segments 0 and 5 lost: the partial ACK for 0..4 sends the next hole at once; the
	// ACK of everything sent holds Reno in recovery until something beyond it.
	{"a partial ack resends the next hole and reno holds at the end point", false, 10, 0, 0,
	 {ack_to(0, 0), ack_to(0, 0), ack_to(0, 1), ack_to(0, 1), ack_to(0, 1), ack_to(0, 1),
	  ack_to(0, 1), ack_to(0, 1), ack_to(5, 2), ack_to(10, 2)},
	 10, {0, 5}, 2, TCP_CA_RECOVERY, 3, 5},
	// Segment 0 was delayed, not lost: the partial ACK for 0..3 echoes its original
	// transmission, so the cut is undone and the reordering (5) remembered.
	{"a partial ack from before the retransmission undoes the cut", false, 10, 0, 0,
	 {ack_to(0, 0), ack_to(0, 0), ack_to(0, 1), {ECHO_ORIGINAL, 0, 1, 0, {}}, ack_to(4, 1)},
	 5, {0}, 1, TCP_CA_OPEN, 10, 20},
	// A timeout: everything lost, cwnd 1, the head resent. The first ACK lets new data out
	// (F-RTO); the next one covers data never retransmitted, so the timeout was spurious.
	{"f-rto finds a spurious timeout and reverts", false, 20, 0, 0,
	 {{RTO, 0, 1, 0, {}}, ack_to(1, 3), ack_to(2, 3)}, 3, {0, 10, 11}, 3, TCP_CA_OPEN, 10, 20},
	// The same until a duplicate ACK after the new data: the loss was real, and the lost
	// segments go out as the window allows.
	{"f-rto sees a real loss and goes on resending", false, 20, 0, 0,
	 {{RTO, 0, 1, 0, {}}, ack_to(1, 3), ack_to(1, 4)}, 3, {0, 10, 11, 1}, 4, TCP_CA_LOSS, 2, 5},
	// Three segments in flight: one duplicate is enough when nothing new can go.
	{"early retransmit fires on one duplicate of a short flight", false, 3, 0, EARLY_REXMIT,
	 {ack_to(0, 1)}, 1, {0}, 1, TCP_CA_RECOVERY, 3, 5},
	// With an RTT known it waits a quarter of it (2 jiffies here) on the timer.
	{"early retransmit waits a quarter rtt on the timer", false, 3, 800000, EARLY_REXMIT,
	 {ack_to(0, 0), {EARLY_TIMER, 0, 1, 0, {}}}, 2, {0}, 1, TCP_CA_RECOVERY, 10, 5},
	// Without it, a short flight never brings three duplicates: only the timeout helps.
	{"without early retransmit a short flight waits", false, 3, 0, 0,
	 {ack_to(0, 0), ack_to(0, 0), ack_to(0, 0)}, 3, {}, 0, TCP_CA_DISORDER, 10, 20},
};

constexpr event
sack(u8 ack, u8 sent_after, u8 s0, u8 e0, u8 s1 = 0, u8 e1 = 0)
{
	return {ACK, ack, sent_after, static_cast<u8>(s1 == e1 ? 1 : 2), {{s0, e0}, {s1, e1}}};
}

// The same flight with SACK (no FACK): the peer reports what arrived above the holes.
constexpr recovery_row sack_rows[] = {
	// Segments 0 and 3 lost. A hole is lost once three SACKed segments lie above it
	// (RFC 3517): 0 on the third SACK, 3 when 4, 5 and 6 are SACKed; nothing else goes
	// again, and the window ends at ssthresh.
	{"only the holes are resent, in order", true, 10, 0, 0,
	 {sack(0, 0, 1, 2), sack(0, 0, 1, 3), sack(0, 1, 1, 3, 4, 5), sack(0, 1, 1, 3, 4, 6),
	  sack(0, 2, 1, 3, 4, 7), sack(0, 2, 1, 3, 4, 8), sack(0, 2, 1, 3, 4, 10),
	  sack(3, 2, 4, 10), ack_to(10, 2)},
	 9, {0, 3}, 2, TCP_CA_OPEN, 5, 5},
	// Segments 0 and 5 lost, nothing new to send. Only 0 is marked lost (too few SACKs lie
	// above 5), but once PRR lets a segment out, 5, a hole below the highest SACK, goes
	// forward rather than nothing at all.
	{"a hole below the highest sack goes forward when nothing new can", true, 10, 0, 0,
	 {sack(0, 0, 1, 2), sack(0, 0, 1, 3), sack(0, 1, 1, 4), sack(0, 1, 1, 5, 6, 7),
	  sack(0, 2, 1, 5, 6, 8)},
	 5, {0, 5}, 2, TCP_CA_RECOVERY, 5, 5},
	// A thin stream (TCP_THIN_DUPACK) with three segments out: one SACK starts recovery.
	{"a thin stream resends on the first sack", true, 3, 0, THIN_DUPACK,
	 {sack(0, 1, 1, 2)}, 1, {0}, 1, TCP_CA_RECOVERY, 3, 5},
	// Segment 0 was only delayed: once the peer reports the retransmission as a
	// duplicate, the window and threshold come back.
	{"a d-sack for every retransmission undoes the reduction", true, 10, 0, 0,
	 {sack(0, 0, 1, 2), sack(0, 0, 1, 3), sack(0, 1, 1, 4), ack_to(10, 1), sack(10, 1, 0, 1)},
	 5, {0}, 1, TCP_CA_OPEN, 10, 20},
	// The same, but the SACK that starts recovery echoes congestion: that cut stays.
	{"an ecn echo makes the reduction final", true, 10, 0, ECN,
	 {sack(0, 0, 1, 2), sack(0, 0, 1, 3),
	  {ECN_ECHO, 0, 1, 1, {{1, 4}, {0, 0}}}, ack_to(10, 1), sack(10, 1, 0, 1)},
	 5, {0}, 1, TCP_CA_OPEN, 5, 5},
};

} // namespace

KTEST(tcp_recovery, sack_recovery_rows_resend_the_holes_and_undo_on_duplicates)
{
	const u32 undos = ext_count(NET_EXT_TCP_DSACK_UNDO);
	const u32 forward = ext_count(NET_EXT_TCP_FORWARD_RETRANS);
	for (const recovery_row &row : sack_rows)
		run_row(ktest_self, row);
	KTEST_EXPECT_EQ(ext_count(NET_EXT_TCP_FORWARD_RETRANS), forward + 1);
	// Both D-SACK rows undo; after the ECN echo there is only nothing to restore.
	KTEST_EXPECT_EQ(ext_count(NET_EXT_TCP_DSACK_UNDO), undos + 2);
}

KTEST(tcp_recovery, reno_recovery_rows_send_what_the_state_machine_allows)
{
	const u32 proven = ext_count(NET_EXT_TCP_TS_REORDER);
	const u32 spurious = ext_count(NET_EXT_TCP_SPURIOUS_RTOS);
	for (const recovery_row &row : reno_rows)
		run_row(ktest_self, row);
	// The delayed segment's row proves reordering by timestamps; one timeout was spurious.
	KTEST_EXPECT_EQ(ext_count(NET_EXT_TCP_TS_REORDER), proven + 1);
	KTEST_EXPECT_EQ(ext_count(NET_EXT_TCP_SPURIOUS_RTOS), spurious + 1);
}

KTEST(tcp_recovery, a_peer_that_reneges_gets_half_an_rtt_then_loses_its_sacks)
{
	const u32 renegings = ext_count(NET_EXT_TCP_SACK_RENEGING);
	recovery_conn c(10, true);
	sock_assume_unshared(c.sk);
	c.tp->srtt = 800000;	// 100 ms
	const u8 blocks[1][2] = {{1, 3}};
	c.ack(0, blocks, 1);
	// Segment 0 arrived, but 1 and 2 the peer SACKed are not acknowledged with it.
	c.ack(1);
	KTEST_EXPECT_EQ(wire.count, 0);
	KTEST_EXPECT_EQ(inet_csk(c.sk)->timer_event, ICSK_TIME_RETRANS);
	// Half the smoothed RTT (that ACK's sample lowered it), in jiffies, not a whole RTO.
	const long half_rtt = static_cast<long>((c.tp->srtt >> 4) / 10000u);
	KTEST_EXPECT(half_rtt >= 3);
	KTEST_EXPECT_EQ(static_cast<long>(inet_csk(c.sk)->event_timeout - jiffies), half_rtt);
	tcp_rexmit_timeout(c.sk);
	KTEST_EXPECT_EQ(ext_count(NET_EXT_TCP_SACK_RENEGING), renegings + 1);
	KTEST_EXPECT_EQ(c.tp->sacked_count, 0u);
	KTEST_EXPECT_EQ(c.tp->lost_count, 9u);
	KTEST_EXPECT(!(TCP_SKB_CB(tcp_first_sent(c.sk))->sack_tags & TCPCB_SACKED_ACKED));
	KTEST_EXPECT_EQ(wire.count, 1);
	KTEST_EXPECT_EQ(wire.seq[0], seg(1));
}

KTEST(tcp_recovery, a_timeout_marks_the_flight_lost_and_restarts_from_one_segment)
{
	recovery_conn c(10);
	sock_assume_unshared(c.sk);
	tcp_rexmit_timeout(c.sk);
	KTEST_EXPECT_EQ(c.state(), TCP_CA_LOSS);
	KTEST_EXPECT_EQ(c.tp->cwnd, 1u);
	KTEST_EXPECT_EQ(c.tp->ssthresh, 5u);
	KTEST_EXPECT_EQ(c.tp->ssthresh_before_recovery, 20u);
	KTEST_EXPECT_EQ(c.tp->lost_count, 10u);
	KTEST_EXPECT_EQ(c.tp->rexmit_in_flight, 1u);
	KTEST_EXPECT_EQ(c.tp->recovery_end_seq, seg(10));
	KTEST_EXPECT(c.tp->frto_on);
	u32 lost = 0;
	for (sk_buff *skb = tcp_first_sent(c.sk); skb; skb = tcp_next_sent(c.sk, skb))
		lost += (TCP_SKB_CB(skb)->sack_tags & TCPCB_LOST) ? 1 : 0;
	KTEST_EXPECT_EQ(lost, 10u);
	KTEST_EXPECT_EQ(wire.count, 1);
	KTEST_EXPECT_EQ(wire.seq[0], seg(0));
	// A second timeout in the same episode does not lower the threshold again.
	tcp_rexmit_timeout(c.sk);
	KTEST_EXPECT_EQ(c.tp->ssthresh, 5u);
	KTEST_EXPECT_EQ(c.tp->ssthresh_before_recovery, 20u);
	KTEST_EXPECT_EQ(wire.count, 2);
}

KTEST(tcp_recovery, a_smaller_path_mtu_resends_everything_in_smaller_segments_without_a_cut)
{
	recovery_conn c(3);
	sock_assume_unshared(c.sk);
	c.tp->cur_mss = 1000;
	tcp_simple_retransmit(c.sk);
	KTEST_EXPECT_EQ(c.state(), TCP_CA_LOSS);
	KTEST_EXPECT_EQ(c.tp->cwnd, 10u);
	KTEST_EXPECT_EQ(c.tp->undo_seq, 0u);
	KTEST_EXPECT_EQ(c.tp->ssthresh_before_recovery, 0u);
	// Every byte of the flight again, in order, none above the new MSS.
	u32 next = seg(0);
	for (int i = 0; i < wire.count; i++) {
		KTEST_EXPECT_EQ(wire.seq[i], next);
		KTEST_EXPECT(wire.len[i] <= 1000u);
		next += wire.len[i];
	}
	KTEST_EXPECT_EQ(next, seg(3));
	// Nothing larger than the MSS is left: a second call changes nothing.
	const int sent = wire.count;
	tcp_simple_retransmit(c.sk);
	KTEST_EXPECT_EQ(wire.count, sent);
}

KTEST(tcp_recovery, a_loss_probe_that_repaired_a_loss_costs_one_reduction)
{
	const u32 repairs = ext_count(NET_EXT_TCP_LOSS_PROBE_RECOVERY);
	{
		// The peer answers the probe of segment 2 with a duplicate: both copies arrived.
		recovery_conn c(3);
		c.tp->tlp_end_seq = seg(3);
		c.ack(3);
		KTEST_EXPECT_EQ(c.tp->tlp_end_seq, seg(3));
		c.ack(3);
		KTEST_EXPECT_EQ(c.tp->tlp_end_seq, 0u);
		KTEST_EXPECT_EQ(c.tp->ssthresh, 20u);
		KTEST_EXPECT_EQ(c.state(), TCP_CA_OPEN);
	}
	KTEST_EXPECT_EQ(ext_count(NET_EXT_TCP_LOSS_PROBE_RECOVERY), repairs);
	{
		// New data went out after the probe and is acknowledged with it: the probe
		// filled a hole, which costs Reno's halving, at once and not undoably.
		recovery_conn c(5, false, 3);
		c.tp->tlp_end_seq = seg(3);
		c.ack(3);
		c.ack(5);
		KTEST_EXPECT_EQ(c.tp->tlp_end_seq, 0u);
		KTEST_EXPECT_EQ(c.tp->ssthresh, c.tp->cwnd_before_recovery / 2);
		KTEST_EXPECT_EQ(c.tp->cwnd, c.tp->ssthresh);
		KTEST_EXPECT_EQ(c.tp->undo_seq, 0u);
		KTEST_EXPECT_EQ(c.state(), TCP_CA_OPEN);
	}
	KTEST_EXPECT_EQ(ext_count(NET_EXT_TCP_LOSS_PROBE_RECOVERY), repairs + 1);
}

} // namespace kernel

// Loss recovery without SACK recovery and without the SACK scoreboard: a connection counts
// duplicate ACKs as Reno does (each one stands for one segment that left the network),
// fast-retransmits the first unacknowledged segment after tcp_reordering of them, and
// retransmits the new first one on each partial ACK until the episode ends. SACK blocks the
// peer sends are not used; no reduction is ever undone; CWR and the loss state of the
// retransmission timer end when snd_una passes the sequence they started at.
#include <kernel/net/tcp.h>
#include <kernel/net/tcp_cong.h>
#include <kernel/net/tcp_output.h>

#include "input_internal.h"

namespace kernel {

void
tcp_set_cong_state(sock *sk, u8 state)
{
	inet_connection_sock *icsk = inet_csk(sk);
	if (icsk->cong_ops && icsk->cong_ops->state_change)
		icsk->cong_ops->state_change(sk, state);
	icsk->cong_state = state & 0x7f;
}

// The start of a window reduction: the threshold from the congestion control.
static void
tcp_begin_reduction(sock *sk)
{
	tcp_connection *tp = tcp_sk(sk);
	tp->cwnd_before_recovery = tp->cwnd;
	tp->recovery_end_seq = tp->snd_nxt;
	tp->tlp_end_seq = 0;
	tp->cwnd_acc = 0;
	tp->prr_acked = tp->prr_sent = 0;
	tp->ssthresh = inet_csk(sk)->cong_ops->ssthresh(sk);
	if (tp->ecn_bits & TCP_ECN_OK)
		tp->ecn_bits |= TCP_ECN_QUEUE_CWR;
}

void
tcp_start_cwr(sock *sk)
{
	tcp_begin_reduction(sk);
}

int
tcp_sack_scoreboard_update(sock *, const sk_buff *, u32, long *sack_rtt_us)
{
	*sack_rtt_us = -1;
	return 0;
}

void
tcp_reno_sacked_limit(sock *sk, u32 addend)
{
	tcp_connection *tp = tcp_sk(sk);
	// A duplicate ACK for every segment in flight would mean no segment is left there.
	const u32 limit = tp->in_flight ? tp->in_flight - 1 : 0;
	(void)addend;
	if (tp->sacked_count > limit)
		tp->sacked_count = limit;
}

// Without the scoreboard FACK has no loss hint to forget.
void
tcp_fack_off(tcp_connection *tp)
{
	tp->peer_opts.sack_on &= static_cast<u16>(~TCP_FACK_ENABLED);
}

void
tcp_reordering_raise(sock *, u32)
{
}

void
tcp_loss_probe_ack_check(sock *sk, u32 ack, int)
{
	tcp_connection *tp = tcp_sk(sk);
	if (!before(ack, tp->tlp_end_seq))
		tp->tlp_end_seq = 0;
}

static void
tcp_retransmit_head(sock *sk)
{
	if (sk_buff *head = tcp_write_queue_head(sk); head && head != sk->send_head) {
		if (!tcp_retransmit_segment(sk, head))
			tcp_rto_rearm_check(sk);
	}
}

static void
tcp_end_episode(sock *sk, u8 state)
{
	tcp_connection *tp = tcp_sk(sk);
	if (state == TCP_CA_CWR || state == TCP_CA_RECOVERY) {
		tp->cwnd = tp->cwnd < tp->ssthresh ? tp->cwnd : tp->ssthresh;
		tp->cwnd_time = static_cast<u32>(tcp_time_stamp());
		if (state == TCP_CA_CWR && inet_csk(sk)->cong_ops->on_event)
			inet_csk(sk)->cong_ops->on_event(sk, CA_EVENT_COMPLETE_CWR);
	}
	tp->sacked_count = 0;
	tp->undo_seq = 0;
	tcp_set_cong_state(sk, TCP_CA_OPEN);
}

void
tcp_recovery_state_step(sock *sk, u32 acked, u32, bool is_dup, int flags)
{
	tcp_connection *tp = tcp_sk(sk);
	const u8 state = inet_csk(sk)->cong_state;
	(void)acked;

	if (state != TCP_CA_OPEN && state != TCP_CA_DISORDER &&
	    !before(tp->snd_una, tp->recovery_end_seq)) {
		tcp_end_episode(sk, state);
		return;
	}
	if (is_dup && !(tp->peer_opts.sack_on & TCP_SACK_SEEN) && tp->in_flight) {
		tp->sacked_count++;
		tcp_reno_sacked_limit(sk, 0);
	}
	switch (state) {
	case TCP_CA_RECOVERY:
		// A partial ACK: the next hole is the new first unacknowledged segment.
		if (flags & FLAG_SND_UNA_ADVANCED)
			tcp_retransmit_head(sk);
		return;
	case TCP_CA_LOSS:
		if (flags & FLAG_SND_UNA_ADVANCED)
			tcp_retransmit_lost_segments(sk);
		return;
	case TCP_CA_CWR:
		return;
	default:
		break;
	}
	if (tp->sacked_count + 1 > static_cast<u32>(tcp_settings().sysctl_tcp_reordering)) {
		if (inet_csk(sk)->mtu_search.probe_len &&
		    tp->snd_una == tp->mtu_probe_range.start_seq) {
			tcp_mtu_probe_failed(sk);
			return;
		}
		tcp_begin_reduction(sk);
		tp->undo_seq = 0;
		tcp_set_cong_state(sk, TCP_CA_RECOVERY);
		tp->cwnd = tp->ssthresh;
		tcp_count_ext(sk, NET_EXT_TCP_RENO_RECOVERY);
		tcp_retransmit_head(sk);
		return;
	}
	tcp_set_cong_state(sk, tp->sacked_count ? TCP_CA_DISORDER : TCP_CA_OPEN);
}

} // namespace kernel

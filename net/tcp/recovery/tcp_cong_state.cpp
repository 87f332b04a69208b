// The congestion states and the window reductions they carry: changing state (the
// congestion control hears of it first), starting a reduction for CWR or fast recovery,
// ending one, and settling back into open or disorder once nothing is being repaired.
#include "recovery_internal.h"

namespace kernel {

// In a reduction ssthresh; otherwise no less than three quarters of the window.
u32
tcp_current_ssthresh(const sock *sk)
{
	const tcp_connection *tp = tcp_sk(sk);
	const u8 state = inet_csk(sk)->cong_state;
	if (state == TCP_CA_CWR || state == TCP_CA_RECOVERY)
		return tp->ssthresh;
	const u32 three_quarters = (tp->cwnd >> 1) + (tp->cwnd >> 2);
	return tp->ssthresh > three_quarters ? tp->ssthresh : three_quarters;
}

void
tcp_set_cong_state(sock *sk, u8 state)
{
	inet_connection_sock *icsk = inet_csk(sk);
	if (icsk->cong_ops && icsk->cong_ops->state_change)
		icsk->cong_ops->state_change(sk, state);
	// A 7-bit field: the flag above it stays as it was.
	icsk->cong_state = state & 0x7f;
}

void
tcp_begin_reduction(sock *sk)
{
	tcp_connection *tp = tcp_sk(sk);
	tp->recovery_end_seq = tp->snd_nxt;
	tp->tlp_end_seq = 0;
	tp->cwnd_acc = 0;
	tp->cwnd_before_recovery = tp->cwnd;
	tp->prr_acked = tp->prr_sent = 0;
	tp->ssthresh = inet_csk(sk)->cong_ops->ssthresh(sk);
	if (tp->ecn_bits & TCP_ECN_OK)
		tp->ecn_bits |= TCP_ECN_QUEUE_CWR;
}

void
tcp_start_cwr(sock *sk)
{
	tcp_begin_reduction(sk);
	tcp_sk(sk)->undo_seq = 0;
	tcp_set_cong_state(sk, TCP_CA_CWR);
}

void
tcp_end_reduction(sock *sk)
{
	tcp_connection *tp = tcp_sk(sk);
	if (tcp_cong_state_of(sk) == TCP_CA_CWR ||
	    (tp->undo_seq && tp->ssthresh < TCP_INFINITE_SSTHRESH)) {
		tp->cwnd = tp->ssthresh;
		tp->cwnd_time = tcp_time_stamp();
	}
	tcp_cong_event(sk, CA_EVENT_COMPLETE_CWR);
}

void
tcp_settle_open_or_disorder(sock *sk)
{
	tcp_connection *tp = tcp_sk(sk);
	const u8 target =
		tcp_left_out(tp) || tcp_any_rexmit_outstanding(sk) ? TCP_CA_DISORDER : TCP_CA_OPEN;
	if (tcp_cong_state_of(sk) != target) {
		tcp_set_cong_state(sk, target);
		tp->recovery_end_seq = tp->snd_nxt;
	}
}

void
tcp_begin_fast_recovery(sock *sk, bool ece)
{
	tcp_connection *tp = tcp_sk(sk);
	tcp_count_ext(sk, tcp_is_reno(tp) ? NET_EXT_TCP_RENO_RECOVERY : NET_EXT_TCP_SACK_RECOVERY);
	tp->ssthresh_before_recovery = 0;
	tp->undo_seq = tp->snd_una;
	tp->undo_count = tp->rexmit_in_flight ? static_cast<int>(tp->rexmit_in_flight) : -1;
	const u8 state = tcp_cong_state_of(sk);
	if (state == TCP_CA_OPEN || state == TCP_CA_DISORDER) {
		// An ECN echo is proof of congestion: that reduction is never undone.
		if (!ece)
			tp->ssthresh_before_recovery = tcp_current_ssthresh(sk);
		tcp_begin_reduction(sk);
	}
	tcp_set_cong_state(sk, TCP_CA_RECOVERY);
}

} // namespace kernel

// Undoing a window reduction that proved unnecessary: every retransmission reported as a
// duplicate (D-SACK), timestamps showing the acknowledged data left before the first
// retransmission, or F-RTO after a timeout. The threshold and window come back from what
// was saved when the reduction began.
#include "recovery_internal.h"

namespace kernel {

namespace {

void
clear_loss_marks(sock *sk) REQUIRES(sk->lock)
{
	tcp_connection *tp = tcp_sk(sk);
	for (sk_buff *skb = tcp_first_sent(sk); skb; skb = tcp_next_sent(sk, skb))
		TCP_SKB_CB(skb)->sack_tags = static_cast<u8>(TCP_SKB_CB(skb)->sack_tags & ~TCPCB_LOST);
	tp->lost_count = 0;
	tp->lost_hint = nullptr;
	tp->rexmit_hint = nullptr;
}

// The window may not grow by more than the reordering degree above what is in flight.
void
moderate_cwnd(tcp_connection *tp)
{
	const u32 limit = tcp_packets_in_network(tp) + tp->reorder_degree;
	if (tp->cwnd > limit)
		tp->cwnd = limit;
	tp->cwnd_time = tcp_time_stamp();
}

void
tcp_revert_cwnd_cut(sock *sk, bool clear) REQUIRES(sk->lock)
{
	tcp_connection *tp = tcp_sk(sk);
	if (clear)
		clear_loss_marks(sk);
	if (tp->ssthresh_before_recovery) {
		const tcp_congestion_control *ca = inet_csk(sk)->cong_ops;
		if (ca->undo_window) {
			tp->cwnd = ca->undo_window(sk);
		} else if (tp->cwnd < 2 * tp->ssthresh) {
			tp->cwnd = 2 * tp->ssthresh;
		}
		if (tp->ssthresh_before_recovery > tp->ssthresh) {
			tp->ssthresh = tp->ssthresh_before_recovery;
			tp->ecn_bits = static_cast<u8>(tp->ecn_bits & ~TCP_ECN_DEMAND_CWR);
		}
	} else if (tp->cwnd < tp->ssthresh) {
		tp->cwnd = tp->ssthresh;
	}
	tp->cwnd_time = tcp_time_stamp();
	tp->undo_seq = 0;
}

} // namespace

bool
tcp_recovery_undo_attempt(sock *sk) REQUIRES(sk->lock)
{
	tcp_connection *tp = tcp_sk(sk);
	if (tcp_may_undo(tp)) {
		tcp_revert_cwnd_cut(sk, false);
		tcp_count_ext(sk, tcp_cong_state_of(sk) == TCP_CA_LOSS ? NET_EXT_TCP_LOSS_UNDO
									: NET_EXT_TCP_FULL_UNDO);
	}
	// Reno must see an ACK above the recovery point before it leaves (RFC 6582).
	if (tcp_is_reno(tp) && tp->snd_una == tp->recovery_end_seq) {
		moderate_cwnd(tp);
		if (!tcp_any_rexmit_outstanding(sk))
			tp->rexmit_time = 0;
		return true;
	}
	tcp_set_cong_state(sk, TCP_CA_OPEN);
	return false;
}

bool
tcp_dsack_undo_attempt(sock *sk) REQUIRES(sk->lock)
{
	tcp_connection *tp = tcp_sk(sk);
	if (!tp->undo_seq || tp->undo_count)
		return false;
	tcp_revert_cwnd_cut(sk, false);
	tcp_count_ext(sk, NET_EXT_TCP_DSACK_UNDO);
	return true;
}

bool
tcp_partial_undo_attempt(sock *sk, u32 acked, u32 prior_unsacked) REQUIRES(sk->lock)
{
	tcp_connection *tp = tcp_sk(sk);
	if (!tp->undo_seq || !tcp_delayed_packet_proof(tp))
		return false;
	// The partial ACK was reordering, not loss.
	tcp_reordering_raise_counted(sk, tcp_forward_count(tp) + acked, NET_EXT_TCP_TS_REORDER);
	if (tp->rexmit_in_flight) {
		tcp_prr_cwnd_update(sk, prior_unsacked, false);
		return true;
	}
	if (!tcp_any_rexmit_outstanding(sk))
		tp->rexmit_time = 0;
	tcp_revert_cwnd_cut(sk, true);
	tcp_count_ext(sk, NET_EXT_TCP_PARTIAL_UNDO);
	tcp_settle_open_or_disorder(sk);
	return true;
}

bool
tcp_loss_undo_attempt(sock *sk, bool frto_proof) REQUIRES(sk->lock)
{
	tcp_connection *tp = tcp_sk(sk);
	if (!frto_proof && !tcp_may_undo(tp))
		return false;
	tcp_revert_cwnd_cut(sk, true);
	tcp_count_ext(sk, NET_EXT_TCP_LOSS_UNDO);
	if (frto_proof)
		tcp_count_ext(sk, NET_EXT_TCP_SPURIOUS_RTOS);
	inet_csk(sk)->rexmit_count = 0;
	if (frto_proof || !tcp_is_reno(tp))
		tcp_set_cong_state(sk, TCP_CA_OPEN);
	return true;
}

} // namespace kernel

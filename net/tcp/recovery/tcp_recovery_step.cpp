// The congestion-state machine's step for an ACK that may signal loss: counter repairs,
// the end of an episode, what each state does with the ACK, and then marking lost,
// reducing the window and retransmitting.
#include "recovery_internal.h"

namespace kernel {

namespace {

void
repair_counters(tcp_connection *tp)
{
	if (TCP_RECOVERY_WARN_ON(!tp->in_flight && tp->sacked_count))
		tp->sacked_count = 0;
	if (TCP_RECOVERY_WARN_ON(!tp->sacked_count && tp->fack_count))
		tp->fack_count = 0;
}

// The peer dropped data it had SACKed: give it half an RTT to repair that before the
// timeout puts everything into the loss state.
void
wait_for_reneged_data(sock *sk)
{
	const u32 half_rtt = (tcp_sk(sk)->srtt >> 4) / 10000u;
	inet_csk_reset_xmit_timer(sk, ICSK_TIME_RETRANS, half_rtt ? half_rtt : 1, TCP_RTO_MAX);
}

// Whether the episode ended and the ACK needs nothing more.
bool
episode_end_holds(sock *sk) REQUIRES(sk->lock)
{
	tcp_connection *tp = tcp_sk(sk);
	switch (tcp_cong_state_of(sk)) {
	case TCP_CA_OPEN:
		TCP_RECOVERY_WARN_ON(tp->rexmit_in_flight);
		tp->rexmit_time = 0;
		return false;
	case TCP_CA_CWR:
		if (before(tp->snd_una, tp->recovery_end_seq))
			return false;
		// Data above the end point was acknowledged: the peer has seen our CWR.
		if (tp->snd_una != tp->recovery_end_seq) {
			tcp_end_reduction(sk);
			tcp_set_cong_state(sk, TCP_CA_OPEN);
		}
		return false;
	case TCP_CA_RECOVERY:
		if (before(tp->snd_una, tp->recovery_end_seq))
			return false;
		if (tcp_is_reno(tp))
			tp->sacked_count = 0;
		if (tcp_recovery_undo_attempt(sk))
			return true;
		tcp_end_reduction(sk);
		return false;
	default:
		return false;
	}
}

void
try_to_open(sock *sk, int flags, u32 prior_unsacked)
{
	tcp_connection *tp = tcp_sk(sk);
	tcp_left_out_check(sk);
	if (!tcp_any_rexmit_outstanding(sk))
		tp->rexmit_time = 0;
	if (flags & FLAG_ECE)
		tcp_reduce_to_cwr(sk);
	if (tcp_cong_state_of(sk) != TCP_CA_CWR)
		tcp_settle_open_or_disorder(sk);
	else
		tcp_prr_cwnd_update(sk, prior_unsacked, false);
}

// The ACK that would start recovery stands at the path-MTU probe: the probe was too big.
bool
mtu_probe_lost(sock *sk) REQUIRES(sk->lock)
{
	const tcp_connection *tp = tcp_sk(sk);
	const u8 state = tcp_cong_state_of(sk);
	if ((state != TCP_CA_OPEN && state != TCP_CA_DISORDER) ||
	    !inet_csk(sk)->mtu_search.probe_len || tp->snd_una != tp->mtu_probe_range.start_seq)
		return false;
	tcp_mtu_probe_failed(sk);
	return true;
}

void
reno_count_duplicate(sock *sk, int flags, bool is_dup)
{
	tcp_connection *tp = tcp_sk(sk);
	if (!tcp_is_reno(tp))
		return;
	if (flags & FLAG_SND_UNA_ADVANCED)
		tp->sacked_count = 0;
	if (is_dup)
		tcp_reno_dupack_count(sk);
}

} // namespace

void
tcp_recovery_state_step(sock *sk, u32 acked, u32 prior_unsacked, bool is_dup, int flags)
	REQUIRES(sk->lock)
{
	tcp_connection *tp = tcp_sk(sk);
	bool do_lost = is_dup || ((flags & FLAG_DATA_SACKED) &&
				  tcp_forward_count(tp) > tp->reorder_degree);
	bool fast_rexmit = false;

	repair_counters(tp);
	if (flags & FLAG_ECE)
		tp->ssthresh_before_recovery = 0;
	if (flags & FLAG_SACK_RENEGING) {
		wait_for_reneged_data(sk);
		return;
	}
	tcp_left_out_check(sk);
	if (episode_end_holds(sk))
		return;

	switch (tcp_cong_state_of(sk)) {
	case TCP_CA_RECOVERY:
		if (!(flags & FLAG_SND_UNA_ADVANCED)) {
			if (tcp_is_reno(tp) && is_dup)
				tcp_reno_dupack_count(sk);
		} else {
			if (tcp_partial_undo_attempt(sk, acked, prior_unsacked))
				return;
			// A partial ACK: the next hole is lost as well.
			do_lost = tcp_is_reno(tp) || tp->fack_count > tp->reorder_degree;
		}
		if (tcp_dsack_undo_attempt(sk)) {
			tcp_settle_open_or_disorder(sk);
			return;
		}
		break;
	case TCP_CA_LOSS:
		tcp_loss_state_ack(sk, flags, is_dup);
		if (tcp_cong_state_of(sk) != TCP_CA_OPEN)
			return;
		[[fallthrough]];
	default:
		reno_count_duplicate(sk, flags, is_dup);
		if (tcp_cong_state_of(sk) <= TCP_CA_DISORDER)
			(void)tcp_dsack_undo_attempt(sk);
		if (!tcp_time_to_recover(sk, flags)) {
			try_to_open(sk, flags, prior_unsacked);
			return;
		}
		if (mtu_probe_lost(sk))
			return;
		tcp_begin_fast_recovery(sk, flags & FLAG_ECE);
		fast_rexmit = true;
		break;
	}

	if (do_lost)
		tcp_scoreboard_mark_lost(sk, fast_rexmit);
	tcp_prr_cwnd_update(sk, prior_unsacked, fast_rexmit);
	tcp_retransmit_lost_segments(sk);
}

} // namespace kernel

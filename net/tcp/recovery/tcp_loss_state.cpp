// The loss state a retransmission timeout enters: the window falls to one segment, every
// segment not SACKed is taken as lost (all of them when the peer reneged on its SACKs),
// and ACKs are used to resend the rest, to detect a spurious timeout (F-RTO) or to end
// the episode once snd_una passes where it began.
#include "recovery_internal.h"

namespace kernel {

namespace {

// Not within an episode already being repaired: a timeout then lowers the threshold
// once, and that cut may be undone.
bool
loss_starts_new_episode(const sock *sk)
{
	const tcp_connection *tp = tcp_sk(sk);
	const u8 state = tcp_cong_state_of(sk);
	if (state <= TCP_CA_DISORDER || !before(tp->snd_una, tp->recovery_end_seq))
		return true;
	return state == TCP_CA_LOSS && !inet_csk(sk)->rexmit_count;
}

void
remember_undo_point(sock *sk)
{
	tcp_connection *tp = tcp_sk(sk);
	tp->ssthresh_before_recovery = tcp_current_ssthresh(sk);
	tp->ssthresh = inet_csk(sk)->cong_ops->ssthresh(sk);
	tcp_cong_event(sk, CA_EVENT_LOSS);
	tp->undo_seq = tp->snd_una;
	tp->undo_count = tp->rexmit_in_flight ? static_cast<int>(tp->rexmit_in_flight) : -1;
}

// Everything sent and not SACKed is lost; a peer that reneged loses its SACKs too.
void
mark_all_lost(sock *sk, bool reneged) REQUIRES(sk->lock)
{
	tcp_connection *tp = tcp_sk(sk);
	tp->lost_hint = nullptr;
	tp->rexmit_hint = nullptr;
	for (sk_buff *skb = tcp_first_sent(sk); skb; skb = tcp_next_sent(sk, skb)) {
		tcp_seg_cb *cb = TCP_SKB_CB(skb);
		cb->sack_tags = static_cast<u8>(cb->sack_tags & ~(TCPCB_SACKED_RETRANS | TCPCB_LOST));
		if ((cb->sack_tags & TCPCB_SACKED_ACKED) && !reneged)
			continue;
		cb->sack_tags = static_cast<u8>((cb->sack_tags & ~TCPCB_SACKED_ACKED) | TCPCB_LOST);
		tp->lost_count += tcp_skb_pcount(skb);
		tp->rexmit_high = cb->seq_end;
	}
}

} // namespace

void
tcp_begin_loss_state(sock *sk) REQUIRES(sk->lock)
{
	tcp_connection *tp = tcp_sk(sk);
	const u8 prior_state = tcp_cong_state_of(sk);
	const bool new_episode = loss_starts_new_episode(sk);

	if (new_episode)
		remember_undo_point(sk);
	tp->cwnd = 1;
	tp->cwnd_acc = 0;
	tp->cwnd_time = tcp_time_stamp();
	tp->rexmit_in_flight = 0;
	tp->lost_count = 0;
	if (tcp_is_reno(tp))
		tp->sacked_count = 0;

	const sk_buff *head = tcp_first_sent(sk);
	const bool reneged = head && (TCP_SKB_CB(head)->sack_tags & TCPCB_SACKED_ACKED);
	if (reneged) {
		tcp_count_ext(sk, NET_EXT_TCP_SACK_RENEGING);
		tp->sacked_count = 0;
		tp->fack_count = 0;
	}
	mark_all_lost(sk, reneged);
	tcp_left_out_check(sk);

	const u32 reordering = static_cast<u32>(tcp_settings().sysctl_tcp_reordering);
	if (prior_state <= TCP_CA_DISORDER && tp->sacked_count >= reordering &&
	    tp->reorder_degree > reordering)
		tp->reorder_degree = static_cast<u8>(reordering);
	tcp_set_cong_state(sk, TCP_CA_LOSS);
	tp->recovery_end_seq = tp->snd_nxt;
	if (tp->ecn_bits & TCP_ECN_OK)
		tp->ecn_bits |= TCP_ECN_QUEUE_CWR;
	tp->frto_on = tcp_settings().sysctl_tcp_frto &&
		      (new_episode || inet_csk(sk)->rexmit_count) &&
		      !inet_csk(sk)->mtu_search.probe_len;
}

void
tcp_loss_state_ack(sock *sk, int flags, bool is_dup) REQUIRES(sk->lock)
{
	tcp_connection *tp = tcp_sk(sk);
	const bool over = !before(tp->snd_una, tp->recovery_end_seq);

	if (tp->frto_on && tcp_frto_ack(sk, flags, is_dup, over))
		return;
	if (over) {
		(void)tcp_recovery_undo_attempt(sk);
		return;
	}
	if (tcp_is_reno(tp)) {
		if (after(tp->snd_nxt, tp->recovery_end_seq) && is_dup)
			tcp_reno_dupack_count(sk);
		else if (flags & FLAG_SND_UNA_ADVANCED)
			tp->sacked_count = 0;
	}
	if (tcp_loss_undo_attempt(sk, false))
		return;
	tcp_retransmit_lost_segments(sk);
}

} // namespace kernel

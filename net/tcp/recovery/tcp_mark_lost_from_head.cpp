// Marking segments lost from the head of the write queue once recovery knows how many
// left the network: one segment in Reno, all below the FACK point less the reordering
// degree with FACK, and (RFC 3517) the holes with more than that many SACKed above them.
#include <kernel/mm/gfp.h>

#include "recovery_internal.h"

namespace kernel {

namespace {

// Cuts skb so that its first segs segments stay in it: false when that failed.
bool
keep_first_segments(sock *sk, sk_buff *skb, u32 segs) REQUIRES(sk->lock)
{
	const unsigned mss = skb_shinfo(skb)->gso_size;
	if (!mss)
		return false;
	return !tcp_split_segment(sk, skb, segs * mss, mss, GFP_ATOMIC);
}

void
mark_lost_from_head(sock *sk, u32 target, bool head_only) REQUIRES(sk->lock)
{
	tcp_connection *tp = tcp_sk(sk);
	const bool sack_counts_only = !tcp_is_reno(tp) && !tcp_is_fack(tp);
	const u32 bound = tcp_is_reno(tp) ? tp->recovery_end_seq : tp->snd_nxt;
	TCP_RECOVERY_WARN_ON(target > tp->in_flight);

	sk_buff *skb = tp->lost_hint;
	u32 count = 0;
	if (skb) {
		if (head_only && skb != skb_peek(&sk->write_queue))
			return;
		count = static_cast<u32>(tp->lost_hint_count);
	} else {
		skb = tcp_first_sent(sk);
	}
	for (; skb; skb = tcp_next_sent(sk, skb)) {
		tp->lost_hint = skb;
		tp->lost_hint_count = static_cast<int>(count);
		const tcp_seg_cb *cb = TCP_SKB_CB(skb);
		if (after(cb->seq_end, bound))
			break;
		const u32 before_it = count;
		if (!sack_counts_only || (cb->sack_tags & TCPCB_SACKED_ACKED))
			count += tcp_skb_pcount(skb);
		if (count > target) {
			if (sack_counts_only || (cb->sack_tags & TCPCB_SACKED_ACKED) ||
			    before_it >= target)
				break;
			if (!keep_first_segments(sk, skb, target - before_it))
				break;
			count = target;
		}
		if (!(cb->sack_tags & (TCPCB_SACKED_ACKED | TCPCB_LOST)))
			tcp_mark_segment_lost(tp, skb);
		if (head_only)
			break;
	}
	tcp_left_out_check(sk);
}

} // namespace

void
tcp_scoreboard_mark_lost(sock *sk, bool fast_rexmit) REQUIRES(sk->lock)
{
	const tcp_connection *tp = tcp_sk(sk);
	if (tcp_is_reno(tp)) {
		mark_lost_from_head(sk, 1, true);
	} else if (tcp_is_fack(tp)) {
		const u32 lost = tp->fack_count > tp->reorder_degree
					 ? tp->fack_count - tp->reorder_degree
					 : 1;
		mark_lost_from_head(sk, lost, false);
	} else if (tp->sacked_count >= tp->reorder_degree) {
		mark_lost_from_head(sk, tp->sacked_count - tp->reorder_degree, false);
	} else if (fast_rexmit) {
		mark_lost_from_head(sk, 1, true);
	}
}

} // namespace kernel

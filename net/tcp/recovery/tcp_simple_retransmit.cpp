// After the path MTU fell, what was sent in segments larger than the new MSS cannot
// arrive: those segments are lost and go again at once, in the loss state but without a
// window cut, since the amount of data in flight did not change, only its units.
#include "recovery_internal.h"

namespace kernel {

namespace {

u32
segment_length(const sk_buff *skb)
{
	const u32 segs = TCP_SKB_CB(skb)->tso_segs;
	return segs > 1 ? skb_shinfo(skb)->gso_size : skb->len;
}

} // namespace

void
tcp_simple_retransmit(sock *sk) REQUIRES(sk->lock)
{
	tcp_connection *tp = tcp_sk(sk);
	const unsigned mss = tcp_effective_mss(sk);
	const u32 prior_lost = tp->lost_count;

	for (sk_buff *skb = tcp_first_sent(sk); skb; skb = tcp_next_sent(sk, skb)) {
		tcp_seg_cb *cb = TCP_SKB_CB(skb);
		if (segment_length(skb) <= mss || (cb->sack_tags & TCPCB_SACKED_ACKED))
			continue;
		if (cb->sack_tags & TCPCB_SACKED_RETRANS) {
			cb->sack_tags = static_cast<u8>(cb->sack_tags & ~TCPCB_SACKED_RETRANS);
			tp->rexmit_in_flight -= tcp_skb_pcount(skb);
		}
		tcp_mark_segment_lost(tp, skb);
	}
	tp->lost_hint = nullptr;
	if (tp->lost_count == prior_lost)
		return;
	if (tcp_is_reno(tp))
		tcp_reno_sacked_limit(sk, 0);
	tcp_left_out_check(sk);
	if (tcp_cong_state_of(sk) != TCP_CA_LOSS) {
		tp->recovery_end_seq = tp->snd_nxt;
		tp->ssthresh = tcp_current_ssthresh(sk);
		tp->ssthresh_before_recovery = 0;
		tp->undo_seq = 0;
		tcp_set_cong_state(sk, TCP_CA_LOSS);
	}
	tcp_retransmit_lost_segments(sk);
}

} // namespace kernel

// Loss marks: one segment's, with the hints the retransmission walk resumes from, and FACK's
// finding that a retransmission was lost as well: the peer SACKed data sent after it.
#include "sack_internal.h"

namespace kernel {

void
tcp_mark_segment_lost(tcp_connection *tp, sk_buff *skb)
{
	const tcp_seg_cb *cb = tcp_cb(skb);
	if (!tp->rexmit_hint || before(cb->seq, tcp_cb(tp->rexmit_hint)->seq))
		tp->rexmit_hint = skb;
	if (!tp->lost_count || after(cb->seq_end, tp->rexmit_high))
		tp->rexmit_high = cb->seq_end;
	if (!(cb->sack_tags & (TCPCB_LOST | TCPCB_SACKED_ACKED))) {
		tcp_cb(skb)->sack_tags |= TCPCB_LOST;
		tp->lost_count += tcp_skb_pcount(skb);
	}
}

static bool
tcp_lost_retransmits_possible(const sock *sk, u32 highest)
{
	const tcp_connection *tp = tcp_sk(sk);
	return tcp_is_fack(tp) && tp->rexmit_in_flight && after(highest, tp->lost_rexmit_low) &&
	       inet_csk(sk)->cong_state == TCP_CA_RECOVERY;
}

void
tcp_lost_retransmits_mark(sock *sk) REQUIRES(sk->lock)
{
	tcp_connection *tp = tcp_sk(sk);
	const u32 highest = tcp_highest_sack_seq(tp);
	if (!tcp_lost_retransmits_possible(sk, highest))
		return;
	u32 low = tp->snd_nxt;
	u32 counted = 0;
	for (sk_buff *skb = tcp_write_queue_head(sk);
	     skb && skb != sk->send_head && counted < tp->rexmit_in_flight;
	     skb = tcp_write_queue_next(sk, skb)) {
		tcp_seg_cb *cb = tcp_cb(skb);
		if (!after(cb->seq_end, tp->snd_una) || !(cb->sack_tags & TCPCB_SACKED_RETRANS))
			continue;
		// ack_num holds snd_nxt of the retransmission; data above it came back first.
		if (after(highest, cb->ack_num)) {
			cb->sack_tags &= static_cast<u8>(~TCPCB_SACKED_RETRANS);
			tp->rexmit_in_flight -= tcp_skb_pcount(skb);
			tcp_mark_segment_lost(tp, skb);
			tcp_count_ext(sk, NET_EXT_TCP_LOST_RETRANSMIT);
		} else {
			if (before(cb->ack_num, low))
				low = cb->ack_num;
			counted += tcp_skb_pcount(skb);
		}
	}
	if (tp->rexmit_in_flight)
		tp->lost_rexmit_low = low;
}

} // namespace kernel

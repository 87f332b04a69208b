// The pieces of the SACK scoreboard loss recovery calls, while the scoreboard is not built:
// a loss mark with the retransmission hints, Reno's duplicate-ACK count, and FACK off.
#include "recovery_internal.h"

namespace kernel {

void
tcp_mark_segment_lost(tcp_connection *tp, sk_buff *skb)
{
	tcp_seg_cb *cb = TCP_SKB_CB(skb);
	if (!tp->rexmit_hint || before(cb->seq, TCP_SKB_CB(tp->rexmit_hint)->seq))
		tp->rexmit_hint = skb;
	if (!tp->lost_count || after(cb->seq_end, tp->rexmit_high))
		tp->rexmit_high = cb->seq_end;
	if (!(cb->sack_tags & (TCPCB_LOST | TCPCB_SACKED_ACKED))) {
		cb->sack_tags |= TCPCB_LOST;
		tp->lost_count += cb->tso_segs ? cb->tso_segs : 1;
	}
}

void
tcp_reno_dupack_count(sock *sk)
{
	tcp_sk(sk)->sacked_count++;
	tcp_reno_sacked_limit(sk, 0);
	tcp_left_out_check(sk);
}

void
tcp_fack_off(tcp_connection *tp)
{
	tp->peer_opts.sack_on = static_cast<u16>(tp->peer_opts.sack_on & ~TCP_FACK_ENABLED) & 0xf;
}

} // namespace kernel

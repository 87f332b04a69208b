// Loss recovery is not built: after the path MTU fell, every sent segment that no longer
// fits is marked lost (a retransmission of it no longer counts as in flight), the loss
// state is entered without a window reduction (only the units of the data changed), and
// the lost segments are resent; there is no SACK scoreboard and no undo.
#include <kernel/net/inet_connection_sock.h>
#include <kernel/net/tcp.h>
#include <kernel/net/tcp_cong.h>
#include <kernel/net/tcp_output.h>
#include <kernel/net/tcp_recovery.h>

#include "tcp_ipv4_internal.h"

namespace kernel {

namespace {

bool
mark_too_large_lost(sock *sk, unsigned mss)
{
	tcp_connection *tp = tcp_sk(sk);
	const u32 lost_before = tp->lost_count;
	for (sk_buff *skb = sk->write_queue.next;
	     skb != reinterpret_cast<sk_buff *>(&sk->write_queue) && skb != sk->send_head;
	     skb = skb->next) {
		tcp_seg_cb *cb = TCP_SKB_CB(skb);
		if (skb->len <= mss || (cb->sack_tags & TCPCB_SACKED_ACKED))
			continue;
		if (cb->sack_tags & TCPCB_SACKED_RETRANS) {
			cb->sack_tags = u8(cb->sack_tags & ~TCPCB_SACKED_RETRANS);
			tp->rexmit_in_flight -= cb->tso_segs;
		}
		if (!(cb->sack_tags & TCPCB_LOST)) {
			cb->sack_tags |= TCPCB_LOST;
			tp->lost_count += cb->tso_segs;
		}
	}
	tp->lost_hint = nullptr;
	return tp->lost_count != lost_before;
}

} // namespace

void
tcp_simple_retransmit(sock *sk)
{
	tcp_connection *tp = tcp_sk(sk);
	inet_connection_sock *icsk = inet_csk(sk);
	if (!mark_too_large_lost(sk, tcp_effective_mss(sk)))
		return;
	if (icsk->cong_state != TCP_CA_LOSS) {
		tp->recovery_end_seq = tp->snd_nxt;
		tp->ssthresh_before_recovery = 0;
		tp->undo_seq = 0;
		icsk->cong_state = TCP_CA_LOSS;
		if (icsk->cong_ops && icsk->cong_ops->state_change)
			icsk->cong_ops->state_change(sk, TCP_CA_LOSS);
	}
	tcp_retransmit_lost_segments(sk);
}

} // namespace kernel

// The loss state a retransmission timeout enters, without loss recovery's undo and SACK
// scoreboard: the threshold is lowered once per episode, the window drops to one segment
// beyond what is in the network, and every sent segment counts as lost, so that the
// retransmissions start again from snd_una.
#include <kernel/net/tcp_cong.h>

#include "tcp_output_local.h"

namespace kernel {

namespace {

constexpr u8 CONG_STATE_LOSS = 4;

} // namespace

void
tcp_begin_loss_state(sock *sk)
{
	tcp_connection *tp = tcp_sk(sk);
	inet_connection_sock *icsk = inet_csk(sk);

	if (icsk->cong_state != CONG_STATE_LOSS) {
		tp->ssthresh_before_recovery = tp->ssthresh;
		tp->ssthresh = icsk->cong_ops->ssthresh(sk);
		if (icsk->cong_ops->on_event)
			icsk->cong_ops->on_event(sk, CA_EVENT_LOSS);
	}
	tp->cwnd = 1;
	tp->cwnd_acc = 0;
	tp->cwnd_time = tcp_time_stamp();
	tp->rexmit_in_flight = 0;
	// The SACK tags go below, and with them the forward count.
	tp->sacked_count = 0;
	tp->fack_count = 0;
	tp->lost_count = 0;
	for (sk_buff *skb = skb_peek(&sk->write_queue); skb && skb != sk->send_head;
	     skb = tcp_write_queue_is_tail(sk, skb) ? nullptr : skb->next) {
		tcp_seg_cb *cb = TCP_SKB_CB(skb);
		cb->sack_tags = static_cast<u8>((cb->sack_tags & ~TCPCB_TAGBITS) | TCPCB_LOST);
		tp->lost_count += cb->tso_segs;
	}
	tp->recovery_end_seq = tp->snd_nxt;
	tp->rexmit_hint = nullptr;
	tp->lost_hint = nullptr;
	if (icsk->cong_ops->state_change)
		icsk->cong_ops->state_change(sk, CONG_STATE_LOSS);
	icsk->cong_state = CONG_STATE_LOSS;
}

} // namespace kernel

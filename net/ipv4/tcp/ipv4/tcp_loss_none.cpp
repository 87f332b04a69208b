// Loss recovery is not built: a fall of the path MTU marks every sent segment that no
// longer fits as lost and resends those at once, with no recovery state, undo or
// congestion-window change beyond what the retransmission itself does.
#include <kernel/net/tcp.h>
#include <kernel/net/tcp_output.h>

#include "tcp_ipv4_internal.h"

namespace kernel {

void
tcp_simple_retransmit(sock *sk)
{
	tcp_connection *tp = tcp_sk(sk);
	const unsigned mss = tp->cur_mss;
	bool marked = false;
	for (sk_buff *skb = sk->write_queue.next;
	     skb != reinterpret_cast<sk_buff *>(&sk->write_queue) && skb != sk->send_head;
	     skb = skb->next) {
		tcp_seg_cb *cb = TCP_SKB_CB(skb);
		if (skb->len <= mss || (cb->sack_tags & TCPCB_LOST))
			continue;
		cb->sack_tags = u8((cb->sack_tags & ~TCPCB_SACKED_RETRANS) | TCPCB_LOST);
		++tp->lost_count;
		marked = true;
	}
	if (marked)
		tcp_retransmit_lost_segments(sk);
}

} // namespace kernel

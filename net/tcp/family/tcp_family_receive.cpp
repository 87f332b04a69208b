// The rarer steps of TCP's receive order, shared by both network families: the sockless
// answer, TIME-WAIT minisockets and the socks that are not established.
//
// Softirq context, or the backlog at release.
#include "tcp_family_receive.h"

#include <kernel/net/tcp/inet_connection_sock.h>

#include "../input/tcp_input.h"

namespace kernel {

bool
tcp_checksum_ok(sk_buff *skb)
{
	if (skb->ip_summed == CSUM_UNNECESSARY || skb->ip_summed == CSUM_PARTIAL ||
	    skb->csum_verified)
		return true;
	if (skb->csum_failed)
		return false;
	return !__skb_checksum_complete(skb);
}

void
tcp_answer_without_sock(net_namespace *net, sk_buff *skb, const tcp_family_rx_ops *ops)
{
	// A segment the inbound IPsec policy refuses gets no answer either.
	if (ops->policy_check(nullptr, skb)) {
		if (tcp_segment_short_or_corrupt(skb))
			tcp_count_csum_error(net);
		else
			ops->reset_reply(nullptr, skb);
	}
	kfree_skb(skb);
}

sock *
tcp_timewait_segment(net_namespace *net, sk_buff *skb, inet_timewait_sock *tw,
		     const tcp_family_rx_ops *ops)
{
	const tcphdr *th = tcp_hdr(skb);
	if (!ops->policy_check(nullptr, skb)) {
		inet_twsk_put(tw);
		kfree_skb(skb);
		return nullptr;
	}
	if (skb->len < tcp_hdr_len(th)) {
		inet_twsk_put(tw);
		tcp_count_bad_segment(net);
		kfree_skb(skb);
		return nullptr;
	}
	if (!tcp_checksum_ok(skb)) {
		inet_twsk_put(tw);
		tcp_count_csum_error(net);
		kfree_skb(skb);
		return nullptr;
	}
	switch (tcp_timewait_state_process(tw, skb, th)) {
	case TCP_TW_SYN: {
		if (sock *listener = ops->lookup_listener(net, skb, th)) {
			inet_twsk_deschedule(tw, &tcp_death_row);
			inet_twsk_put(tw);
			return listener;
		}
		ops->timewait_ack(skb, tw);
		inet_twsk_put(tw);
		break;
	}
	case TCP_TW_ACK:
		ops->timewait_ack(skb, tw);
		inet_twsk_put(tw);
		break;
	case TCP_TW_RST:
		ops->reset_reply(nullptr, skb);
		break;
	case TCP_TW_SUCCESS:
		break;
	}
	kfree_skb(skb);
	return nullptr;
}

int
tcp_receive_unestablished(sock *sk, sk_buff *skb, const tcp_family_rx_ops *ops)
	REQUIRES(bh_off, sk->lock)
{
	if (tcp_segment_short_or_corrupt(skb)) {
		tcp_count_csum_error(&init_net);
		kfree_skb(skb);
		return 0;
	}
	if (tcp_state(sk) == TCP_LISTEN) {
		sock *nsk = ops->listener_target(sk, skb);
		if (!nsk) {
			kfree_skb(skb);
			return 0;
		}
		if (nsk != sk) {
			if (!tcp_child_process(sk, nsk, skb))
				return 0;
			ops->reset_reply(nsk, skb);
			kfree_skb(skb);
			return 0;
		}
	}
	if (!tcp_rcv_state_process(sk, skb, tcp_hdr(skb), skb->len))
		return 0;
	ops->reset_reply(sk, skb);
	kfree_skb(skb);
	return 0;
}

} // namespace kernel

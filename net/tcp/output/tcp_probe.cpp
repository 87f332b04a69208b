// Probes: a window probe when the peer's window is closed (an old byte the peer must
// acknowledge, or new data when the window opened), the keepalive probe, and the tail-loss
// probe that resends the last segment before the RTO would.
#include <kernel/net/ipv4/ipv4_mib.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/time/jiffies.h>

#include "tcp_output_local.h"

namespace kernel {

int
tcp_send_probe_segment(sock *sk, bool urgent) REQUIRES(sk->lock)
{
	const tcp_connection *tp = tcp_sk(sk);
	sk_buff *skb = alloc_skb(MAX_TCP_HEADER, GFP_ATOMIC | (sk->allocation & __GFP_MEMALLOC));
	if (!skb)
		return -1;
	skb_reserve(skb, MAX_TCP_HEADER);
	// snd_una - 1 is a byte the peer already has: it must answer with an ACK.
	tcp_init_control_segment(skb, tp->snd_una - !urgent, TCPHDR_ACK);
	tcp_seg_send_time(skb)->time_jiffies = tcp_time_stamp();
	return tcp_send_segment(sk, skb, false, GFP_ATOMIC);
}

int
tcp_send_wakeup_probe(sock *sk) REQUIRES(sk->lock)
{
	if (tcp_state(sk) == TCP_CLOSE)
		return -1;
	tcp_connection *tp = tcp_sk(sk);
	sk_buff *skb = sk->send_head;
	if (skb && before(TCP_SKB_CB(skb)->seq, tcp_window_end(tp))) {
		const unsigned mss = tcp_effective_mss(sk);
		u32 size = tcp_window_end(tp) - TCP_SKB_CB(skb)->seq;
		if (before(tp->push_seq, TCP_SKB_CB(skb)->seq_end))
			tp->push_seq = TCP_SKB_CB(skb)->seq_end;
		if (size < TCP_SKB_CB(skb)->seq_end - TCP_SKB_CB(skb)->seq || skb->len > mss) {
			size = min_of(size, static_cast<u32>(mss));
			TCP_SKB_CB(skb)->hdr_flags |= TCPHDR_PSH;
			if (tcp_split_segment(sk, skb, size, mss, GFP_ATOMIC))
				return -1;
		} else if (!TCP_SKB_CB(skb)->tso_segs) {
			tcp_seg_set_tso_count(sk, skb, mss);
		}
		TCP_SKB_CB(skb)->hdr_flags |= TCPHDR_PSH;
		const int err = tcp_send_segment(sk, skb, true, GFP_ATOMIC);
		if (!err)
			tcp_note_new_data_sent(sk, skb);
		return err;
	}
	if (between(tp->urg_snd_ptr, tp->snd_una + 1, tp->snd_una + 0xffff))
		tcp_send_probe_segment(sk, true);
	return tcp_send_probe_segment(sk, false);
}

void
tcp_zero_window_probe(sock *sk) REQUIRES(sk->lock)
{
	inet_connection_sock *icsk = inet_csk(sk);
	const tcp_connection *tp = tcp_sk(sk);
	const int err = tcp_send_wakeup_probe(sk);

	if (tp->in_flight || !sk->send_head) {
		// The window opened (or nothing waits): no more probing.
		icsk->unanswered_probes = 0;
		icsk->rto_shift = 0;
		return;
	}
	u32 cap = TCP_RTO_MAX;
	if (err <= 0) {
		if (icsk->rto_shift < init_net.ipv4.sysctl_tcp_retries2)
			icsk->rto_shift++;
		icsk->unanswered_probes++;
	} else {
		// Only local congestion: retry soon, without backing off.
		if (!icsk->unanswered_probes)
			icsk->unanswered_probes = 1;
		cap = 50;
	}
	const u32 when = min_of(static_cast<u32>(icsk->rto << icsk->rto_shift), cap);
	inet_csk_reset_xmit_timer(sk, ICSK_TIME_PROBE0, when, TCP_RTO_MAX);
}

void
tcp_probe_window(sock *sk) REQUIRES(sk->lock)
{
	if (tcp_state(sk) != TCP_ESTABLISHED)
		return;
	tcp_connection *tp = tcp_sk(sk);
	tp->snd_wl1 = tp->rcv_nxt - 1;
	tcp_send_probe_segment(sk, false);
}

bool
tcp_arm_loss_probe(sock *sk) REQUIRES(sk->lock)
{
	inet_connection_sock *icsk = inet_csk(sk);
	const tcp_connection *tp = tcp_sk(sk);

	if (icsk->timer_event == ICSK_TIME_EARLY_RETRANS || icsk->timer_event == ICSK_TIME_LOSS_PROBE)
		return false;
	if (tcp_state(sk) == TCP_SYN_RECV || icsk->timer_event != ICSK_TIME_RETRANS)
		return false;
	if (init_net.ipv4.sysctl_tcp_early_retrans < 3 || !tp->srtt || !tp->in_flight ||
	    !(tp->peer_opts.sack_on & TCP_SACK_SEEN) || icsk->cong_state != 0)
		return false;
	if (tp->cwnd > tcp_packets_in_network(tp) && sk->send_head)
		return false;
	// srtt is microseconds << 3; jiffies are 10 ms.
	const u32 rtt = max_of(static_cast<u32>(tp->srtt >> 3) / 10000u, 1u);
	u32 timeout = 2 * rtt;
	if (tp->in_flight == 1)
		timeout = max_of(timeout, rtt + (rtt >> 1) + TCP_RTO_MIN);
	timeout = max_of(timeout, 1u);
	const u32 now = static_cast<u32>(jiffies);
	const u32 deadline = static_cast<u32>(icsk->event_timeout);
	if (after(now + timeout, deadline) && after(deadline, now))
		timeout = deadline - now;
	inet_csk_reset_xmit_timer(sk, ICSK_TIME_LOSS_PROBE, timeout, TCP_RTO_MAX);
	return true;
}

void
tcp_fire_loss_probe(sock *sk) REQUIRES(sk->lock)
{
	tcp_connection *tp = tcp_sk(sk);
	inet_connection_sock *icsk = inet_csk(sk);
	const unsigned mss = tcp_effective_mss(sk);

	if (sk->send_head) {
		tcp_push_send_queue(sk, mss, TCP_NAGLE_OFF, 2, GFP_ATOMIC);
	} else if (!tp->tlp_end_seq && !skb_queue_empty(&sk->write_queue)) {
		sk_buff *skb = skb_peek_tail(&sk->write_queue);
		if (!tcp_seg_still_queued_locally(sk, skb)) {
			const u32 count = TCP_SKB_CB(skb)->tso_segs;
			if (count > 1 && skb->len > (count - 1) * mss &&
			    !tcp_split_segment(sk, skb, (count - 1) * mss, mss, GFP_ATOMIC))
				skb = skb_peek_tail(&sk->write_queue);
			if (!tcp_resend_segment(sk, skb))
				tp->tlp_end_seq = tp->snd_nxt;
		}
	}
	inet_csk_reset_xmit_timer(sk, ICSK_TIME_RETRANS, min_of(icsk->rto, TCP_RTO_MAX), TCP_RTO_MAX);
}

bool
tcp_unsent_below_lowat(const sock *sk)
{
	const tcp_connection *tp = tcp_sk(sk);
	const u32 lowat = tp->unsent_lowat ? tp->unsent_lowat
					   : static_cast<u32>(init_net.ipv4.sysctl_tcp_notsent_lowat);
	return tp->write_end_seq - tp->snd_nxt < lowat;
}

} // namespace kernel

// The transmit loop: which queued buffers leave now, bounded by the congestion window, the
// peer's window, the Nagle and cork rules, the deferral that lets offload buffers grow,
// and the small-queue limit on bytes below TCP; and the window validation after a send.
#include <kernel/net/ipv4/ipv4_mib.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/socket.h>
#include <kernel/printk/panic.h>
#include <kernel/time/jiffies.h>
#include <asm/bitops.h>

#include "../input/tcp_input.h"
#include "tcp_output_local.h"

namespace kernel {

namespace {

constexpr unsigned LOSS_PROBE_MODE = 2;

bool
is_queue_tail(const sock *sk, const sk_buff *skb)
{
	return skb->next == reinterpret_cast<const sk_buff *>(&sk->write_queue);
}

bool
in_urgent_mode(const tcp_connection *tp)
{
	return tp->snd_una != tp->urg_snd_ptr;
}

// The last segment below one MSS is still unacknowledged.
bool
small_segment_outstanding(const tcp_connection *tp)
{
	return after(tp->small_end_seq, tp->snd_una) && !after(tp->small_end_seq, tp->snd_nxt);
}

// Segments the congestion window still allows: a one-segment FIN always goes.
u32
congestion_quota(const tcp_connection *tp, const sk_buff *skb)
{
	const tcp_seg_cb *cb = TCP_SKB_CB(skb);
	if ((cb->hdr_flags & TCPHDR_FIN) && cb->tso_segs == 1)
		return 1;
	const u32 in_network = tcp_packets_in_network(tp);
	return in_network < tp->cwnd ? tp->cwnd - in_network : 0;
}

bool
fits_send_window(const tcp_connection *tp, const sk_buff *skb, unsigned mss)
{
	const tcp_seg_cb *cb = TCP_SKB_CB(skb);
	u32 end = cb->seq_end;
	if (skb->len > mss)
		end = cb->seq + mss;
	return !after(end, tcp_window_end(tp));
}

// Whether an offload buffer should wait (for less than two ticks) to grow into a larger
// send, rather than leave as a small part of what the windows will soon allow.
bool
offload_should_defer(sock *sk, sk_buff *skb, bool *cwnd_limited)
{
	tcp_connection *tp = tcp_sk(sk);
	const inet_connection_sock *icsk = inet_csk(sk);

	if ((TCP_SKB_CB(skb)->hdr_flags & TCPHDR_FIN) || icsk->cong_state != 0)
		goto send_now;
	if (tp->tso_defer_since &&
	    (jiffies & 0x7fffffffu) - (tp->tso_defer_since >> 1) > 1)
		goto send_now;
	{
		const u32 send_win = tcp_window_end(tp) - TCP_SKB_CB(skb)->seq;
		const u32 in_network = tcp_packets_in_network(tp);
		const u32 cong_win = (tp->cwnd > in_network ? tp->cwnd - in_network : 0) * tp->cur_mss;
		const u32 limit = min_of(send_win, cong_win);
		if (limit >= min_of(static_cast<u32>(sk->gso_max_size), tp->goal_segs * tp->cur_mss))
			goto send_now;
		if (!is_queue_tail(sk, skb) && limit >= skb->len)
			goto send_now;
		const int divisor = init_net.ipv4.sysctl_tcp_tso_win_divisor;
		if (divisor) {
			const u32 chunk = min_of(tp->snd_wnd, tp->cwnd * tp->cur_mss) /
					  static_cast<u32>(divisor);
			if (limit >= chunk)
				goto send_now;
		} else if (limit > 3 * tp->cur_mss) {
			goto send_now;
		}
		if (!tp->tso_defer_since)
			tp->tso_defer_since = static_cast<u32>(jiffies << 1) | 1;
		if (cong_win < send_win && cong_win < skb->len)
			*cwnd_limited = true;
		return true;
	}
send_now:
	tp->tso_defer_since = 0;
	return false;
}

// Where an offload buffer is cut: as many whole segments as the windows allow, without a
// small tail that Nagle would hold anyway.
u32
offload_split_point(const sock *sk, const sk_buff *skb, unsigned mss, u32 max_segs, int nagle)
{
	const tcp_connection *tp = tcp_sk(sk);
	const u32 window = tcp_window_end(tp) - TCP_SKB_CB(skb)->seq;
	const u32 max_len = mss * max_segs;
	if (max_len <= window && !is_queue_tail(sk, skb))
		return max_len;
	const u32 needed = min_of(skb->len, window);
	if (max_len <= needed)
		return max_len;
	const u32 partial = needed % mss;
	if (partial && ((nagle & TCP_NAGLE_CORK) ||
			(!nagle && tp->in_flight && small_segment_outstanding(tp))))
		return needed - partial;
	return needed;
}

bool
socket_out_of_space(const sock *sk)
{
	return sk->sk_socket && (sk->sk_socket->flags >> SOCKET_NOSPACE) & 1;
}

bool
small_queue_full(sock *sk)
{
	const u32 limit = max_of(static_cast<u32>(init_net.ipv4.sysctl_tcp_limit_output_bytes),
				 sk->pacing_rate >> 10);
	if (static_cast<u32>(atomic_read(&sk->wmem_alloc)) <= limit)
		return false;
	__mips_set_bit(TSQ_THROTTLED, &tcp_sk(sk)->tsq_bits);
	// A completion may have freed memory between the test and the bit.
	return static_cast<u32>(atomic_read(&sk->wmem_alloc)) > limit;
}

// After a send: keep the window while the connection is window-limited, decay it towards
// what was used after an idle period of more than an RTO.
void
validate_cwnd(sock *sk, bool cwnd_limited)
{
	tcp_connection *tp = tcp_sk(sk);
	const inet_connection_sock *icsk = inet_csk(sk);
	const u32 now = tcp_time_stamp();

	if (!before(tp->snd_una, tp->flight_max_seq) || tp->in_flight > tp->flight_max) {
		tp->flight_max = tp->in_flight;
		tp->flight_max_seq = tp->snd_nxt;
		tp->cwnd_limited = cwnd_limited;
	}
	const bool limited = tp->cwnd <= tp->ssthresh ? tp->cwnd < 2 * tp->flight_max
						      : tp->cwnd_limited;
	if (limited) {
		tp->cwnd_used = 0;
		tp->cwnd_time = now;
		return;
	}
	tp->cwnd_used = max_of(tp->cwnd_used, tp->in_flight);
	if (init_net.ipv4.sysctl_tcp_slow_start_after_idle &&
	    static_cast<s32>(now - tp->cwnd_time) >= static_cast<s32>(icsk->rto) &&
	    icsk->cong_state == 0 && !socket_out_of_space(sk)) {
		const u32 used = max_of(tp->cwnd_used, tcp_initial_cwnd(tp, sk->dst_cache));
		if (used < tp->cwnd) {
			tp->ssthresh = max_of(tp->ssthresh, (tp->cwnd >> 1) + (tp->cwnd >> 2));
			tp->cwnd = (tp->cwnd + used) >> 1;
		}
		tp->cwnd_used = 0;
	}
	tp->cwnd_time = now;
}

} // namespace

bool
tcp_nagle_allows(const tcp_connection *tp, const sk_buff *skb, unsigned mss, int nagle)
{
	if (nagle & TCP_NAGLE_PUSH)
		return true;
	if (in_urgent_mode(tp) || (TCP_SKB_CB(skb)->hdr_flags & TCPHDR_FIN))
		return true;
	if (skb->len >= mss)
		return true;
	// A short buffer: corked it waits for a full segment; under Nagle it waits while an
	// earlier short segment is unacknowledged.
	if (nagle & TCP_NAGLE_CORK)
		return false;
	return !(!nagle && tp->in_flight && small_segment_outstanding(tp));
}

void
tcp_note_new_data_sent(sock *sk, sk_buff *skb) REQUIRES(sk->lock)
{
	tcp_connection *tp = tcp_sk(sk);
	const inet_connection_sock *icsk = inet_csk(sk);
	const u32 was_in_flight = tp->in_flight;

	sk->send_head = is_queue_tail(sk, skb) ? nullptr : skb->next;
	tp->snd_nxt = TCP_SKB_CB(skb)->seq_end;
	tp->in_flight += TCP_SKB_CB(skb)->tso_segs;
	net_ext_stats_add(&init_net, NET_EXT_TCP_NEW_DATA_SENT, TCP_SKB_CB(skb)->tso_segs);
	if (!was_in_flight || icsk->timer_event == ICSK_TIME_EARLY_RETRANS ||
	    icsk->timer_event == ICSK_TIME_LOSS_PROBE)
		tcp_rto_rearm_check(sk);
}

bool
tcp_push_send_queue(sock *sk, unsigned mss, int nagle, int push_one, gfp_t gfp) REQUIRES(sk->lock)
{
	tcp_connection *tp = tcp_sk(sk);
	unsigned sent = 0;
	bool cwnd_limited = false;

	if (!push_one) {
		const int probe = tcp_mtu_probe(sk);
		if (!probe)
			return false;
		sent = probe > 0;
	}
	while (sk_buff *skb = sk->send_head) {
		const u32 segs = tcp_seg_tso_count(sk, skb, mss);
		// Repair mode rebuilds the queue without sending.
		const bool repairing = tp->repair_on && tp->repair_queue_id == 2;
		if (repairing) {
			tcp_seg_send_time(skb)->time_jiffies = tcp_time_stamp();
		} else {
			u32 quota = congestion_quota(tp, skb);
			if (!quota) {
				cwnd_limited = true;
				if (push_one != LOSS_PROBE_MODE)
					break;
				quota = 1;
			}
			if (!fits_send_window(tp, skb, mss))
				break;
			if (segs == 1 || !sk->gso_max_segs) {
				const int mode = is_queue_tail(sk, skb) ? nagle : TCP_NAGLE_PUSH;
				if (!tcp_nagle_allows(tp, skb, mss, mode))
					break;
			} else if (!push_one && offload_should_defer(sk, skb, &cwnd_limited)) {
				break;
			}
			if (small_queue_full(sk))
				break;
			u32 limit = mss;
			if (segs > 1 && sk->gso_max_segs && !in_urgent_mode(tp))
				limit = offload_split_point(
					sk, skb, mss, min_of(quota, static_cast<u32>(sk->gso_max_segs)),
					nagle);
			if (skb->len > limit && tcp_split_segment(sk, skb, limit, mss, gfp))
				break;
			if (tcp_send_segment(sk, skb, true, gfp))
				break;
		}
		tcp_note_new_data_sent(sk, skb);
		if (skb->len < TCP_SKB_CB(skb)->tso_segs * mss)
			tp->small_end_seq = TCP_SKB_CB(skb)->seq_end;
		sent += TCP_SKB_CB(skb)->tso_segs;
		if (push_one)
			break;
	}

	if (sent) {
		if (inet_csk(sk)->cong_state >= 2)
			tp->prr_sent += sent;
		if (push_one != LOSS_PROBE_MODE)
			tcp_arm_loss_probe(sk);
		validate_cwnd(sk, cwnd_limited);
		return false;
	}
	return push_one == LOSS_PROBE_MODE || (!tp->in_flight && sk->send_head);
}

void
tcp_push_pending(sock *sk, unsigned mss, int nagle) REQUIRES(sk->lock)
{
	if (tcp_state(sk) == TCP_CLOSE)
		return;
	const gfp_t gfp = GFP_ATOMIC | (sk->allocation & __GFP_MEMALLOC);
	if (!tcp_push_send_queue(sk, mss, nagle, 0, gfp))
		return;
	// Nothing could go with nothing in flight: only a window probe will open the window.
	inet_connection_sock *icsk = inet_csk(sk);
	if (!tcp_sk(sk)->in_flight && !icsk->timer_event)
		inet_csk_reset_xmit_timer(sk, ICSK_TIME_PROBE0, min_of(icsk->rto, TCP_RTO_MAX),
					  TCP_RTO_MAX);
}

void
tcp_push_single(sock *sk, unsigned mss) REQUIRES(sk->lock)
{
	sk_buff *skb = sk->send_head;
	if (!skb || skb->len < mss)
		panic("tcp: pushing a short send head");
	tcp_push_send_queue(sk, mss, TCP_NAGLE_PUSH, 1, sk->allocation);
}

bool
tcp_can_send_now(sock *sk) REQUIRES(sk->lock)
{
	sk_buff *skb = sk->send_head;
	if (!skb)
		return false;
	const tcp_connection *tp = tcp_sk(sk);
	const unsigned mss = tcp_effective_mss(sk);
	const int mode = is_queue_tail(sk, skb) ? tp->nagle_mode : TCP_NAGLE_PUSH;
	tcp_seg_tso_count(sk, skb, mss);
	return tcp_nagle_allows(tp, skb, mss, mode) && congestion_quota(tp, skb) &&
	       fits_send_window(tp, skb, mss);
}

} // namespace kernel

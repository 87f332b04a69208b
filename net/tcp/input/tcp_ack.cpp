// Processing the acknowledgement field of a received segment: rejecting ACKs of unsent data
// and very old ones, the send-window update, cleaning the retransmission queue with its RTT
// sample, and handing every ACK that may signal loss to the recovery state machine. Also the
// small services the output side and the timers use: CWR on local congestion, re-arming
// the retransmit timer, the initial window and the pacing rate.
#include <kernel/net/tcp/tcp.h>
#include <kernel/printk/printk.h>
#include <kernel/time/jiffies.h>

#include "input_internal.h"

namespace kernel {

bool
tcp_may_update_window(const tcp_connection *tp, u32 ack, u32 seq, u32 nwin)
{
	return after(ack, tp->snd_una) || after(seq, tp->snd_wl1) ||
	       (seq == tp->snd_wl1 && nwin > tp->snd_wnd);
}

// The window the segment offers, unscaled for a SYN (RFC 7323).
static u32
tcp_segment_window(const tcp_connection *tp, const sk_buff *skb)
{
	u32 nwin = tcp_hdr_window(skb);
	if (!(tcp_cb(skb)->hdr_flags & TCPHDR_SYN))
		nwin <<= tp->peer_opts.snd_scale;
	return nwin;
}

static int
tcp_window_update(sock *sk, const sk_buff *skb, u32 ack) REQUIRES(sk->lock)
{
	tcp_connection *tp = tcp_sk(sk);
	const u32 seq = tcp_cb(skb)->seq;
	const u32 nwin = tcp_segment_window(tp, skb);
	int flags = 0;

	if (tcp_may_update_window(tp, ack, seq, nwin)) {
		flags |= FLAG_WIN_UPDATE;
		tp->snd_wl1 = seq;
		if (tp->snd_wnd != nwin) {
			tp->snd_wnd = nwin;
			tp->fast_path_word = 0;
			tcp_fast_path_check(sk);
			if (nwin > tp->peer_max_wnd) {
				tp->peer_max_wnd = nwin;
				tcp_sync_mss(sk, inet_csk(sk)->path_mtu_seen);
			}
		}
	}
	tp->snd_una = ack;
	return flags;
}

void
tcp_rto_rearm_check(sock *sk)
{
	tcp_connection *tp = tcp_sk(sk);
	inet_connection_sock *icsk = inet_csk(sk);

	if (tp->fo_request)
		return;
	if (!tp->in_flight) {
		inet_csk_clear_xmit_timer(sk, ICSK_TIME_RETRANS);
		return;
	}
	long timeout = static_cast<long>(icsk->rto);
	if (icsk->timer_event == ICSK_TIME_EARLY_RETRANS ||
	    icsk->timer_event == ICSK_TIME_LOSS_PROBE) {
		if (const sk_buff *head = tcp_write_queue_head(sk)) {
			const long delta = static_cast<long>(tcp_seg_send_jiffies(head) + icsk->rto -
							     static_cast<u32>(jiffies));
			if (delta > 0)
				timeout = delta;
		}
	}
	inet_csk_reset_xmit_timer(sk, ICSK_TIME_RETRANS, static_cast<unsigned long>(timeout),
				  TCP_RTO_MAX);
}

u32
tcp_initial_cwnd(const tcp_connection *tp, const dst *route)
{
	u32 cwnd = route ? dst_metric_raw(route, RTAX_INITCWND) : 0;
	if (!cwnd)
		cwnd = TCP_INIT_CWND;
	return cwnd < tp->cwnd_cap ? cwnd : tp->cwnd_cap;
}

void
tcp_retrans_counters_reset(tcp_connection *tp)
{
	tp->rexmit_in_flight = 0;
	tp->lost_count = 0;
	tp->undo_seq = 0;
	tp->fack_count = 0;
	tp->sacked_count = 0;
	tp->undo_count = -1;
}

void
tcp_pacing_rate_refresh(sock *sk) REQUIRES(sk->lock)
{
	const tcp_connection *tp = tcp_sk(sk);
	const u32 segs = tp->cwnd > tp->in_flight ? tp->cwnd : tp->in_flight;
	// Twice the current rate: srtt is in µs << 3, so 8 * 10^6 * 2. Every ACK comes here:
	// bytes * 16e6 / srtt splits into 16e6 = q * srtt + r, bytes * q + bytes * r / srtt,
	// whose one division fits 32 bits for any usual RTT (the 64-bit one costs far more).
	const u64 bytes = static_cast<u64>(tp->cur_mss) * segs;
	u64 rate = bytes * 16000000u;
	if (const u32 srtt = tp->srtt) {
		const u32 q = 16000000u / srtt, r = 16000000u % srtt;
		rate = bytes * q + div_u64(bytes * r, srtt);
	}
	const u64 cap = sk->max_pacing_rate;
	__atomic_store_n(&sk->pacing_rate, static_cast<u32>(rate < cap ? rate : cap), __ATOMIC_RELAXED);
}

void
tcp_reduce_to_cwr(sock *sk)
{
	tcp_connection *tp = tcp_sk(sk);
	tp->ssthresh_before_recovery = 0;
	if (inet_csk(sk)->cong_state < TCP_CA_CWR)
		tcp_start_cwr(sk);
}

// TS.Recent may move only forward, unless the stored value is too old to compare.
static void
tcp_store_ts_recent_checked(tcp_connection *tp)
{
	const auto &o = tp->peer_opts;
	if (static_cast<s32>(o.ts_echo - o.ts_val_in) > 0 && o.ts_echo &&
	    get_seconds() < static_cast<unsigned long>(o.ts_seen_at) + TCP_PAWS_24DAYS)
		return;
	tcp_store_ts_recent(tp);
}

static void
tcp_check_probe_timer_after_ack(sock *sk) REQUIRES(sk->lock)
{
	tcp_connection *tp = tcp_sk(sk);
	inet_connection_sock *icsk = inet_csk(sk);
	const sk_buff *head = sk->send_head;
	if (!head)
		return;
	if (!after(tcp_cb(head)->seq_end, tp->snd_una + tp->snd_wnd)) {
		icsk->rto_shift = 0;
		inet_csk_clear_xmit_timer(sk, ICSK_TIME_PROBE0);
	} else {
		const unsigned long when = icsk->rto << icsk->rto_shift;
		inet_csk_reset_xmit_timer(sk, ICSK_TIME_PROBE0, when, TCP_RTO_MAX);
	}
}

static void
tcp_cong_ack_event(sock *sk, u32 bits)
{
	const tcp_congestion_control *ca = inet_csk(sk)->cong_ops;
	if (ca && ca->on_ack_flags)
		ca->on_ack_flags(sk, bits);
}

static bool
tcp_may_grow_window(const sock *sk, int flags)
{
	const u8 state = inet_csk(sk)->cong_state;
	if (state == TCP_CA_CWR || state == TCP_CA_RECOVERY)
		return false;
	if (tcp_sk(sk)->reorder_degree > static_cast<u32>(tcp_settings().sysctl_tcp_reordering))
		return flags & FLAG_FORWARD_PROGRESS;
	return flags & FLAG_DATA_ACKED;
}

int
tcp_ack_segment_process(sock *sk, const sk_buff *skb, int flags) REQUIRES(sk->lock)
{
	tcp_connection *tp = tcp_sk(sk);
	inet_connection_sock *icsk = inet_csk(sk);
	const tcp_seg_cb *cb = tcp_cb(skb);
	const u32 ack = cb->ack_num;
	const u32 prior_una = tp->snd_una;
	const u32 prior_in_flight = tp->in_flight;
	const u32 prior_unsacked = tp->in_flight - tp->sacked_count;
	long sack_rtt_us = -1;

	if (before(ack, prior_una)) {
		// RFC 5961 5.2: an ACK older than one peer window is a blind injection attempt.
		if (before(ack, prior_una - tp->peer_max_wnd)) {
			tcp_challenge_ack(sk);
			return -1;
		}
		if (cb->sack_tags) {
			flags |= tcp_sack_scoreboard_update(sk, skb, prior_una, &sack_rtt_us);
			tcp_recovery_state_step(sk, 0, prior_unsacked, false, flags);
		}
		if (sock_flag(sk, SOCK_DBG))
			printk(KERN_DEBUG "Ack %u before %u:%u\n", ack, tp->snd_una, tp->snd_nxt);
		return 0;
	}
	if (after(ack, tp->snd_nxt)) {
		if (sock_flag(sk, SOCK_DBG))
			printk(KERN_DEBUG "Ack %u after %u:%u\n", ack, tp->snd_una, tp->snd_nxt);
		return -1;
	}

	if (icsk->timer_event == ICSK_TIME_EARLY_RETRANS ||
	    icsk->timer_event == ICSK_TIME_LOSS_PROBE)
		tcp_rto_rearm_check(sk);
	if (after(ack, prior_una)) {
		flags |= FLAG_SND_UNA_ADVANCED;
		icsk->rexmit_count = 0;
	}
	const u32 prior_fack = tp->fack_count;

	if ((flags & FLAG_UPDATE_TS_RECENT) && tp->peer_opts.ts_seen &&
	    !after(cb->seq, tp->rcv_wnd_base))
		tcp_store_ts_recent_checked(tp);

	if (!(flags & FLAG_SLOW_PATH) && after(ack, prior_una)) {
		// Prediction guaranteed the window is unchanged.
		tp->snd_wl1 = cb->seq;
		tp->snd_una = ack;
		flags |= FLAG_WIN_UPDATE;
		tcp_cong_ack_event(sk, CA_ACK_WIN_UPDATE);
		tcp_count_ext(sk, NET_EXT_TCP_HP_ACKS);
	} else {
		if (cb->seq != cb->seq_end)
			flags |= FLAG_DATA;
		else
			tcp_count_ext(sk, NET_EXT_TCP_PURE_ACKS);
		flags |= tcp_window_update(sk, skb, ack);
		if (cb->sack_tags)
			flags |= tcp_sack_scoreboard_update(sk, skb, prior_una, &sack_rtt_us);
		if ((cb->hdr_flags & TCPHDR_ECE) && !(cb->hdr_flags & TCPHDR_SYN) &&
		    (tp->ecn_bits & TCP_ECN_OK))
			flags |= FLAG_ECE;
		tcp_cong_ack_event(sk, CA_ACK_SLOWPATH | ((flags & FLAG_ECE) ? CA_ACK_ECE : 0) |
					       ((flags & FLAG_WIN_UPDATE) ? CA_ACK_WIN_UPDATE : 0));
	}

	sk->err_soft = 0;
	icsk->unanswered_probes = 0;
	tp->last_ack_time = static_cast<u32>(jiffies);

	if (!prior_in_flight) {
		if (flags & FLAG_DSACKING_ACK)
			tcp_recovery_state_step(sk, 0, prior_unsacked, false, flags);
		tcp_check_probe_timer_after_ack(sk);
		if (tp->tlp_end_seq)
			tcp_loss_probe_ack_check(sk, ack, flags);
		return 1;
	}

	flags |= tcp_clean_rtx_queue(sk, prior_una, prior_fack, sack_rtt_us);
	const u32 acked = prior_in_flight - tp->in_flight;

	if (tcp_may_grow_window(sk, flags)) {
		const tcp_congestion_control *ca = icsk->cong_ops;
		if (ca && ca->cong_avoid)
			ca->cong_avoid(sk, ack, acked);
		tp->cwnd_time = static_cast<u32>(jiffies);
	}
	if (!(flags & FLAG_NOT_DUP) || (flags & FLAG_CA_ALERT) || icsk->cong_state != TCP_CA_OPEN) {
		const bool is_dup = !(flags & (FLAG_SND_UNA_ADVANCED | FLAG_NOT_DUP));
		tcp_recovery_state_step(sk, acked, prior_unsacked, is_dup, flags);
	}
	if (tp->tlp_end_seq)
		tcp_loss_probe_ack_check(sk, ack, flags);
	if ((flags & FLAG_FORWARD_PROGRESS) || !(flags & FLAG_NOT_DUP))
		tcp_route_confirm(sk);
	if (icsk->timer_event == ICSK_TIME_RETRANS)
		(void)tcp_arm_loss_probe(sk);
	tcp_pacing_rate_refresh(sk);
	return 1;
}

} // namespace kernel

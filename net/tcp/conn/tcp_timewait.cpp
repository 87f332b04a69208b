// The TIME-WAIT segment machine: what a minisocket answers to a late segment in its
// FIN-WAIT-2 or TIME-WAIT substate (an ACK, a reset, nothing, or leave to reopen for a new
// SYN), and the replacement of a closing sock by a minisocket.
//
// Softirq context, or process context with bottom halves off for tcp_enter_timewait. With
// tcp_tw_recycle the short lifetime is granted only when the metrics cache keeps the peer's
// last timestamp past the minisocket.
#include <kernel/net/tcp/inet_connection_sock.h>
#include <kernel/net/tcp/inet_timewait_sock.h>
#include <kernel/net/ipv4/ipv4_mib.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/ipv4/netns_ipv4.h>
#include <kernel/net/tcp/tcp.h>
#include <kernel/net/tcp/tcp_ipv4.h>
#include <kernel/time/timekeeping.h>

#include "../input/tcp_input.h"
#include "../metrics/tcp_metrics.h"

namespace kernel {

namespace {

// Drops the minisocket for good: off the death row and out of the tables.
tcp_tw_status
kill(inet_timewait_sock *tw, tcp_tw_status result)
{
	inet_twsk_deschedule(tw, &tcp_death_row);
	inet_twsk_put(tw);
	return result;
}

tcp_tw_status
consume(inet_timewait_sock *tw)
{
	inet_twsk_put(tw);
	return TCP_TW_SUCCESS;
}

void
restart_timer(inet_timewait_sock *tw)
{
	inet_twsk_schedule(tw, &tcp_death_row, TCP_TIMEWAIT_LEN, TCP_TIMEWAIT_LEN);
}

void
remember_stamp(inet_timewait_sock *tw, const tcp_peer_opts &opts)
{
	tw->tw_ts_echo = opts.ts_val_in;
	tw->tw_ts_seen_at = long(get_seconds());
}

tcp_tw_status
fin_wait2_segment(inet_timewait_sock *tw, const tcp_seg_cb *cb, const tcp_peer_opts &opts,
		  bool paws_reject)
{
	const u8 flags = cb->hdr_flags;
	if (paws_reject || !tcp_in_window(cb->seq, cb->seq_end, tw->tw_expect_seq, tw->tw_window))
		return TCP_TW_ACK;
	if (flags & TCPHDR_RST)
		return kill(tw, TCP_TW_SUCCESS);
	if ((flags & TCPHDR_SYN) && !before(cb->seq, tw->tw_expect_seq))
		return kill(tw, TCP_TW_RST);
	if (!(flags & TCPHDR_ACK) || !after(cb->seq_end, tw->tw_expect_seq) ||
	    cb->seq_end == cb->seq)
		return consume(tw);
	// New data after our half-close, or anything but the closing FIN: the peer must learn
	// that nobody reads it.
	if (!(flags & TCPHDR_FIN) || cb->seq_end != tw->tw_expect_seq + 1)
		return kill(tw, TCP_TW_RST);
	tw->tw_closing_state = TCP_TIME_WAIT;
	tw->tw_expect_seq = cb->seq_end;
	if (opts.ts_seen)
		remember_stamp(tw, opts);
	if (init_net.ipv4.sysctl_tcp_tw_recycle && tw->tw_ts_seen_at &&
	    tcp_metrics_store_tw_ts(tw))
		inet_twsk_schedule(tw, &tcp_death_row, tw->tw_lifetime, TCP_TIMEWAIT_LEN);
	else
		restart_timer(tw);
	return TCP_TW_ACK;
}

} // namespace

tcp_tw_status
tcp_timewait_state_process(inet_timewait_sock *tw, sk_buff *skb, const tcphdr *th)
{
	const tcp_seg_cb *cb = TCP_SKB_CB(skb);
	const u8 flags = cb->hdr_flags;
	tcp_peer_opts opts = {};
	bool paws_reject = false;
	if (tcp_hdr_len(th) > sizeof(tcphdr) && tw->tw_ts_seen_at) {
		opts.ts_on = 1;
		tcp_parse_options(skb, &opts, 1, nullptr);
		if (opts.ts_seen) {
			opts.ts_ecr_in -= tw->tw_ts_shift;
			paws_reject = tcp_paws_reject(&opts, tw->tw_ts_echo, tw->tw_ts_seen_at,
						      flags & TCPHDR_RST);
		}
	}
	if (tw->tw_closing_state == TCP_FIN_WAIT2)
		return fin_wait2_segment(tw, cb, opts, paws_reject);

	if (!paws_reject && cb->seq == tw->tw_expect_seq &&
	    (cb->seq == cb->seq_end || (flags & TCPHDR_RST))) {
		if (flags & TCPHDR_RST) {
			// RFC 1337 protection keeps the pair against assassination.
			if (!init_net.ipv4.sysctl_tcp_rfc1337)
				return kill(tw, TCP_TW_SUCCESS);
		}
		restart_timer(tw);
		if (opts.ts_seen)
			remember_stamp(tw, opts);
		return consume(tw);
	}

	if ((flags & (TCPHDR_SYN | TCPHDR_RST | TCPHDR_ACK)) == TCPHDR_SYN && !paws_reject &&
	    (after(cb->seq, tw->tw_expect_seq) ||
	     (opts.ts_seen && s32(tw->tw_ts_echo - opts.ts_val_in) < 0))) {
		u32 isn = tw->tw_send_seq + 65535 + 2;
		if (!isn)
			isn = 1;
		TCP_SKB_CB(skb)->tso_segs = isn;
		return TCP_TW_SYN;
	}

	if (paws_reject)
		net_ext_stats_inc(&init_net, NET_EXT_TCP_PAWS_ESTAB);
	if (flags & TCPHDR_RST)
		return consume(tw);
	if (!(flags & TCPHDR_ACK) && !paws_reject)
		return TCP_TW_ACK;
	restart_timer(tw);
	return TCP_TW_ACK;
}

void
tcp_enter_timewait(sock *sk, int state, int timeo) REQUIRES(sk->lock)
{
	const tcp_connection *tp = tcp_sk(sk);
	// A peer timestamp kept past the minisocket guards the pair; then a short life will do.
	const bool recycle = init_net.ipv4.sysctl_tcp_tw_recycle && tp->peer_opts.ts_seen_at &&
			     tcp_metrics_store_ts(sk);
	inet_timewait_sock *tw = nullptr;
	if (tcp_death_row.row_count < init_net.ipv4.sysctl_tcp_max_tw_buckets)
		tw = inet_twsk_alloc(sk, state);
	if (!tw) {
		net_ext_stats_inc(&init_net, NET_EXT_TCP_TIMEWAIT_OVERFLOW);
		tcp_metrics_save(sk);
		tcp_done(sk);
		return;
	}
	tw->tw_transparent = inet_sk(sk)->transparent_proxy;
	tw->tw_own_scale = tp->peer_opts.rcv_scale;
	tw->tw_expect_seq = tp->rcv_nxt;
	tw->tw_send_seq = tp->snd_nxt;
	const s32 window = s32(tp->rcv_wnd_base + tp->rcv_wnd - tp->rcv_nxt);
	tw->tw_window = window > 0 ? u32(window) : 0;
	tw->tw_ts_echo = tp->peer_opts.ts_echo;
	tw->tw_ts_seen_at = tp->peer_opts.ts_seen_at;
	tw->tw_ts_shift = tp->ts_offset;
	__inet_twsk_hashdance(tw, sk, &tcp_hashinfo);

	const u32 rto = inet_csk(sk)->rto;
	const int rto35 = int(rto * 4 - rto / 2);
	if (timeo < rto35)
		timeo = rto35;
	if (recycle) {
		tw->tw_lifetime = u32(rto35);
	} else {
		tw->tw_lifetime = TCP_TIMEWAIT_LEN;
		if (state == TCP_TIME_WAIT)
			timeo = int(TCP_TIMEWAIT_LEN);
	}
	inet_twsk_schedule(tw, &tcp_death_row, static_cast<unsigned long>(timeo), TCP_TIMEWAIT_LEN);
	inet_twsk_put(tw);
	tcp_metrics_save(sk);
	tcp_done(sk);
}

void
tcp_twsk_destructor(sock *)
{
}

} // namespace kernel

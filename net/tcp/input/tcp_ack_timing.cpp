// When the ACK of received data goes out: at once in quick-ACK mode, after more than one
// full segment, or when a hole is open; otherwise through the delayed-ACK timer, whose
// timeout adapts to the gaps between arriving segments (40 ms to 200 ms on an interactive
// or pushed connection). Also the per-segment bookkeeping that feeds it: the peer's MSS
// estimate, the receiver's RTT and ECN marks.
#include <kernel/net/core/sock_mem.h>
#include <kernel/net/tcp/tcp.h>
#include <kernel/time/jiffies.h>

#include "../output/tcp_output.h"
#include "input_internal.h"
#include "../tcp_cong.h"

namespace kernel {

constexpr u32 TCP_ATO_MIN = 4;		// 40 ms
constexpr u8 TCP_MAX_QUICKACKS = 16;

static void
tcp_grow_quickacks(sock *sk)
{
	const tcp_connection *tp = tcp_sk(sk);
	inet_csk_ack_state &a = inet_csk(sk)->ack_state;
	const u32 mss2 = 2u * (a.rcv_mss_est ? a.rcv_mss_est : 1u);
	u32 n = tp->rcv_wnd / mss2;
	if (!n)
		n = 2;
	if (n > a.quick_acks)
		a.quick_acks = static_cast<u8>(n < TCP_MAX_QUICKACKS ? n : TCP_MAX_QUICKACKS);
}

void
tcp_enter_quickack_mode(sock *sk)
{
	inet_csk_ack_state &a = inet_csk(sk)->ack_state;
	tcp_grow_quickacks(sk);
	a.interactive = 0;
	a.ack_timeout = TCP_ATO_MIN;
}

static bool
tcp_in_quickack_mode(const sock *sk)
{
	const inet_csk_ack_state &a = inet_csk(sk)->ack_state;
	return a.quick_acks && !a.interactive;
}

void
tcp_ecn_note_ce(sock *sk, const sk_buff *skb)
{
	tcp_connection *tp = tcp_sk(sk);
	const tcp_congestion_control *ca = inet_csk(sk)->cong_ops;
	const bool needs_ecn = ca && (ca->flags & TCP_CONG_NEEDS_ECN);
	switch (tcp_cb(skb)->dsfield & 3) {
	case 0:
		// Not ECN-capable after CE was seen: probably a retransmission.
		if (tp->ecn_bits & TCP_ECN_SEEN)
			tcp_enter_quickack_mode(sk);
		break;
	case 3:
		if (needs_ecn && ca->on_event)
			ca->on_event(sk, CA_EVENT_ECN_IS_CE);
		if (!(tp->ecn_bits & TCP_ECN_DEMAND_CWR)) {
			tcp_enter_quickack_mode(sk);
			tp->ecn_bits |= TCP_ECN_DEMAND_CWR;
		}
		tp->ecn_bits |= TCP_ECN_SEEN;
		break;
	default:
		if (needs_ecn && ca->on_event)
			ca->on_event(sk, CA_EVENT_ECN_NO_CE);
		tp->ecn_bits |= TCP_ECN_SEEN;
		break;
	}
}

static void
tcp_measure_rcv_mss(sock *sk, const sk_buff *skb)
{
	inet_csk_ack_state &a = inet_csk(sk)->ack_state;
	const u32 gso = skb_shinfo(skb)->gso_size;
	u32 len = gso ? gso : skb->len;
	const u16 prev_seg = a.last_seg_len;
	a.last_seg_len = 0;
	if (len >= a.rcv_mss_est) {
		a.rcv_mss_est = static_cast<u16>(len);
		return;
	}
	const u32 with_header = len + tcp_hdr_len(tcp_hdr(skb));
	const u8 fl = tcp_cb(skb)->hdr_flags;
	if (with_header >= TCP_MSS_DEFAULT + 20 ||
	    (with_header >= 88 + 20 &&
	     !(fl & (TCPHDR_FIN | TCPHDR_SYN | TCPHDR_PSH | TCPHDR_URG)))) {
		const u32 full = with_header - tcp_sk(sk)->header_len;
		a.last_seg_len = static_cast<u16>(full);
		if (full == prev_seg) {
			a.rcv_mss_est = static_cast<u16>(full);
			return;
		}
	}
	if (a.ack_due & ICSK_ACK_PUSHED)
		a.ack_due |= ICSK_ACK_PUSHED2;
	a.ack_due |= ICSK_ACK_PUSHED;
}

// Without timestamps: the time one full window takes to arrive, as a minimum.
static void
tcp_rcv_rtt_from_window(sock *sk)
{
	tcp_connection *tp = tcp_sk(sk);
	auto &p = tp->rcv_rtt_probe;
	const u32 now = static_cast<u32>(jiffies);
	if (p.time && before(tp->rcv_nxt, p.seq))
		return;
	if (p.time) {
		u32 sample = now - p.time;
		if (!sample)
			sample = 1;
		sample <<= 3;
		if (!p.rtt || sample < p.rtt)
			p.rtt = sample;
	}
	p.seq = tp->rcv_nxt + tp->rcv_wnd;
	p.time = now;
}

void
tcp_note_data_arrival(sock *sk, sk_buff *skb) REQUIRES(sk->lock)
{
	tcp_connection *tp = tcp_sk(sk);
	inet_connection_sock *icsk = inet_csk(sk);
	inet_csk_ack_state &a = icsk->ack_state;
	const u32 now = static_cast<u32>(jiffies);

	inet_csk_schedule_ack(sk);
	tcp_measure_rcv_mss(sk, skb);
	tcp_rcv_rtt_from_window(sk);

	const u32 m = now - a.last_rcv_time;
	if (!a.ack_timeout) {
		tcp_grow_quickacks(sk);
		a.ack_timeout = TCP_ATO_MIN;
	} else if (m <= TCP_ATO_MIN / 2) {
		a.ack_timeout = (a.ack_timeout >> 1) + TCP_ATO_MIN / 2;
	} else if (m < a.ack_timeout) {
		a.ack_timeout = (a.ack_timeout >> 1) + m;
		if (a.ack_timeout > icsk->rto)
			a.ack_timeout = icsk->rto;
	} else if (m > icsk->rto) {
		tcp_grow_quickacks(sk);
		if (sk->forward_alloc >= 4096)
			sk_mem_reclaim(sk);
	}
	a.last_rcv_time = now;
	if (tp->ecn_bits & TCP_ECN_OK)
		tcp_ecn_note_ce(sk, skb);
	if (skb->len >= 128)
		tcp_rcv_ssthresh_grow(sk, skb);
}

void
tcp_ack_now_or_later(sock *sk, bool ofo_counts) REQUIRES(sk->lock)
{
	const tcp_connection *tp = tcp_sk(sk);
	const inet_csk_ack_state &a = inet_csk(sk)->ack_state;
	if ((tp->rcv_nxt - tp->rcv_wnd_base > a.rcv_mss_est &&
	     tcp_compute_rcv_window(const_cast<sock *>(sk)) >= tp->rcv_wnd) ||
	    tcp_in_quickack_mode(sk) || (ofo_counts && !skb_queue_empty(&tp->ooo_queue))) {
		tcp_send_ack(sk);
		return;
	}
	tcp_schedule_delayed_ack(sk);
}

} // namespace kernel

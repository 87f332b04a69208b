// The last step of every TCP transmission: a queued buffer (by clone) or a fresh control
// buffer gets its header, options and window and goes to the address family's queue
// transmit; and the SYN-ACK of a pending request, built whole for the request code.
#include <kernel/errno.h>
#include <kernel/printk/panic.h>
#include <kernel/net/core/dst.h>
#include <uapi/netlink/rtnetlink.h>
#include <kernel/net/ipv4/ipv4_mib.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/tcp/request_sock.h>
#include <kernel/net/sched/sch_generic.h>
#include <kernel/net/core/skb_hooks.h>
#include <kernel/net/core/sock_mem.h>
#include <lib/string.h>

#include "../input/tcp_input.h"
#include "tcp_output_local.h"
#include "../tcp_cong.h"

namespace kernel {

namespace {

// A buffer of one byte's true size, below which the device may change transmit queue.
constexpr int QUEUE_CHANGE_LIMIT = 385;

void
take_send_time(sk_buff *skb)
{
	seg_send_time *t = tcp_seg_send_time(skb);
	t->time_us = tcp_clock_us();
	t->time_jiffies = tcp_time_stamp();
}

// After an idle period longer than the RTO the window restarts from the initial window,
// halved once per RTO of idleness, so a burst does not hit a path whose state is stale.
void
restart_window_after_idle(sock *sk)
{
	tcp_connection *tp = tcp_sk(sk);
	inet_connection_sock *icsk = inet_csk(sk);
	const u32 now = tcp_time_stamp();

	tcp_cong_event(sk, CA_EVENT_CWND_RESTART);
	// The current threshold, unless CWR or recovery already lowered it (states 2 and 3).
	if (icsk->cong_state < 2)
		tp->ssthresh = max_of(tp->ssthresh, (tp->cwnd >> 1) + (tp->cwnd >> 2));
	const u32 restart = min_of(tcp_initial_cwnd(tp, sk->dst_cache), tp->cwnd);
	s32 idle = static_cast<s32>(now - tp->last_send_time);
	u32 cwnd = tp->cwnd;
	while ((idle -= static_cast<s32>(icsk->rto)) > 0 && cwnd > restart)
		cwnd >>= 1;
	tp->cwnd = max_of(cwnd, restart);
	tp->cwnd_time = now;
	tp->cwnd_used = 0;
}

void
note_data_sent(sock *sk)
{
	tcp_connection *tp = tcp_sk(sk);
	inet_connection_sock *icsk = inet_csk(sk);
	const u32 now = tcp_time_stamp();

	if (init_net.ipv4.sysctl_tcp_slow_start_after_idle && !tp->in_flight &&
	    static_cast<s32>(now - tp->last_send_time) > static_cast<s32>(icsk->rto))
		restart_window_after_idle(sk);
	tp->last_send_time = now;
	// Data sent soon after data came looks like an exchange: ACKs may ride on replies.
	const dst *route = sk->dst_cache;
	const bool quick_ack_route = route && dst_metric_raw(route, RTAX_QUICKACK);
	if (now - icsk->ack_state.last_rcv_time < icsk->ack_state.ack_timeout && !quick_ack_route)
		icsk->ack_state.interactive = 1;
}

void
note_ack_sent(sock *sk, unsigned segs)
{
	inet_csk_ack_state &ack = inet_csk(sk)->ack_state;
	if (ack.quick_acks) {
		if (segs >= ack.quick_acks) {
			ack.quick_acks = 0;
			ack.ack_timeout = 4;
		} else {
			ack.quick_acks = static_cast<u8>(ack.quick_acks - segs);
		}
	}
	// The delayed ACK is sent; its timer, if running, finds nothing to do.
	ack.ack_due = 0;
	ack.ack_blocked = 0;
}

void
write_urgent_pointer(const tcp_connection *tp, const tcp_seg_cb *cb, tcphdr *th)
{
	if (tp->snd_una == tp->urg_snd_ptr || !before(cb->seq, tp->urg_snd_ptr))
		return;
	if (before(tp->urg_snd_ptr, cb->seq + 0x10000)) {
		th->urg_ptr = cpu_to_be16(static_cast<u16>(tp->urg_snd_ptr - cb->seq));
		th->off_flags |= cpu_to_be16(TCPHDR_URG);
	} else if (before(tp->snd_nxt, cb->seq + 0xffff)) {
		th->urg_ptr = cpu_to_be16(0xffff);
		th->off_flags |= cpu_to_be16(TCPHDR_URG);
	}
}

// ECT(0) on new data of an ECN connection; retransmissions and pure ACKs go without it.
void
apply_ecn(sock *sk, sk_buff *skb, tcphdr *th, unsigned header_size)
{
	tcp_connection *tp = tcp_sk(sk);
	inet_sock *inet = inet_sk(sk);
	if (skb->len != header_size && !before(TCP_SKB_CB(skb)->seq, tp->snd_nxt)) {
		tcp_set_ect0(sk);
		if (tp->ecn_bits & TCP_ECN_QUEUE_CWR) {
			tp->ecn_bits &= static_cast<u8>(~TCP_ECN_QUEUE_CWR);
			th->off_flags |= cpu_to_be16(TCPHDR_CWR);
			skb_shinfo(skb)->gso_type |= GSO_TCP_ECN;
		}
	} else if (!tcp_cong_wants_ecn(sk)) {
		inet->type_of_service = static_cast<u8>(inet->type_of_service & ~3);
	}
	if (tp->ecn_bits & TCP_ECN_DEMAND_CWR)
		th->off_flags |= cpu_to_be16(TCPHDR_ECE);
}

void
write_header(sk_buff *skb, u16 sport, u16 dport, u32 seq, u32 ack, unsigned header_size,
	     u8 flags, u16 window)
{
	tcphdr *th = tcp_hdr(skb);
	th->source = sport;
	th->dest = dport;
	th->seq = cpu_to_be32(seq);
	th->ack_seq = cpu_to_be32(ack);
	th->off_flags = cpu_to_be16(static_cast<u16>((header_size / 4) << 12 | flags));
	th->window = cpu_to_be16(window);
	th->check = 0;
	th->urg_ptr = 0;
}

} // namespace

int
tcp_send_segment(sock *sk, sk_buff *skb, bool clone, gfp_t gfp) REQUIRES(sk->lock)
{
	if (!sk || !skb)
		panic("tcp: sending nothing");
	inet_sock *inet = inet_sk(sk);
	inet_connection_sock *icsk = inet_csk(sk);
	tcp_connection *tp = tcp_sk(sk);

	if (clone) {
		take_send_time(skb);
		const seg_send_time when = *tcp_seg_send_time(skb);
		skb = skb_cloned(skb) ? pskb_copy(skb, gfp) : skb_clone(skb, gfp);
		if (!skb)
			return -ENOBUFS;
		// The time stamp option reads the send time from what goes out.
		*tcp_seg_send_time(skb) = when;
	}
	tcp_seg_cb *cb = TCP_SKB_CB(skb);
	tcp_out_opts opts = {};
	const bool syn = cb->hdr_flags & TCPHDR_SYN;
	const unsigned option_size = syn ? tcp_syn_options(sk, skb, &opts)
					 : tcp_established_options(sk, skb, &opts);
	const unsigned header_size = sizeof(tcphdr) + option_size;

	if (tcp_packets_in_network(tp) == 0)
		tcp_cong_event(sk, CA_EVENT_TX_START);
	skb->queue_change_ok = atomic_read(&sk->wmem_alloc) - 1 < QUEUE_CHANGE_LIMIT;

	skb_push(skb, header_size);
	skb_reset_transport_header(skb);
	skb_orphan(skb);
	skb->sock = sk;
	skb->owner_release = tcp_xmit_buffer_release;
	if (sk->txhash)
		skb->flow_hash = sk->txhash;
	atomic_add_return(static_cast<int>(skb->mem_size), &sk->wmem_alloc);

	const u16 window = syn ? static_cast<u16>(min_of(tp->rcv_wnd, 65535u)) : tcp_select_window(sk);
	write_header(skb, inet->source_port, sk->common.dport, cb->seq, tp->rcv_nxt, header_size,
		     cb->hdr_flags, window);
	tcphdr *th = tcp_hdr(skb);
	write_urgent_pointer(tp, cb, th);
	tcp_emit_options(reinterpret_cast<u32 *>(th + 1), tp, &opts);
	if (!syn && (tp->ecn_bits & TCP_ECN_OK))
		apply_ecn(sk, skb, th, header_size);

	icsk->family_ops->send_check(sk, skb);

	if (cb->hdr_flags & TCPHDR_ACK)
		note_ack_sent(sk, cb->tso_segs);
	if (skb->len != header_size)
		note_data_sent(sk);
	if (after(cb->seq_end, tp->snd_nxt) || cb->seq == cb->seq_end)
		tcp_stats_add(&init_net, TCP_MIB_OUTSEGS, static_cast<int>(cb->tso_segs));

	skb_shinfo(skb)->gso_segment_count = static_cast<u16>(cb->tso_segs);
	skb->stamp = 0;
	// IP reads its own control block from the same area. The builtin keeps the block's
	// alignment in view, so the clear is six word stores.
	__builtin_memset(skb->control_block, 0, 24);

	int err = icsk->family_ops->queue_xmit(sk, skb, &inet->cork_state.fl);
	if (err <= 0)
		return err;
	// Local congestion: slow down; a congestion-notified packet still went.
	tcp_reduce_to_cwr(sk);
	return err == NET_XMIT_CN ? 0 : err;
}

sk_buff *
tcp_make_synack(sock *sk, dst *route, request_sock *req, tcp_fastopen_cookie *cookie)
{
	inet_request_sock *ireq = inet_rsk(req);
	tcp_request_sock *treq = tcp_rsk(req);

	sk_buff *skb = sock_wmalloc(sk, MAX_TCP_HEADER, true, GFP_ATOMIC);
	if (!skb) {
		dst_release(route);
		return nullptr;
	}
	skb_reserve(skb, MAX_TCP_HEADER);
	skb->dst_ref = reinterpret_cast<uintptr_t>(route);

	const unsigned mss = route->ops->default_advmss(route);
	const u32 now = tcp_time_stamp();
	const u32 ts_val = req->cookie_ts ? treq->synack_time : now;
	tcp_seg_send_time(skb)->time_jiffies = ts_val;

	tcp_out_opts opts = {};
	const unsigned header_size =
		sizeof(tcphdr) + tcp_synack_options(sk, req, mss, ts_val, &opts, cookie);
	skb_push(skb, header_size);
	skb_reset_transport_header(skb);

	u8 flags = TCPHDR_SYN | TCPHDR_ACK;
	if (ireq->opt_bits & IREQ_ECN_OK) {
		flags |= TCPHDR_ECE;
		if (tcp_cong_wants_ecn(sk))
			tcp_set_ect0(sk);
	}
	tcp_seg_cb *cb = TCP_SKB_CB(skb);
	cb->seq = treq->iss;
	cb->seq_end = treq->iss + 1;
	cb->tso_segs = 1;
	cb->hdr_flags = flags;
	cb->sack_tags = 0;
	skb->ip_summed = CSUM_PARTIAL;
	// The window of a SYN-ACK is never scaled.
	write_header(skb, cpu_to_be16(req->common.num), req->common.dport, treq->iss,
		     treq->expect_seq, header_size, flags,
		     static_cast<u16>(min_of(req->rcv_wnd, 65535u)));
	tcp_emit_options(reinterpret_cast<u32 *>(tcp_hdr(skb) + 1), nullptr, &opts);
	tcp_stats_add(&init_net, TCP_MIB_OUTSEGS, 1);
	skb->stamp = 0;
	return skb;
}

} // namespace kernel

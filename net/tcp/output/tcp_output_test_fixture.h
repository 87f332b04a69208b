// A bench connection for the sending side's cases and benchmarks: a zeroed tcp_connection,
// established, with 1460-byte segments and open windows, and an IPv4-sized family table
// whose queue transmit records each segment's header and options and frees it.
#pragma once

#include <kernel/mm/slab/slab.h>
#include <kernel/net/core/sock_mem.h>
#include <lib/string.h>

#include "tcp_output_local.h"
#include "../tcp_cong.h"

namespace kernel {

namespace tcp_output_fixture {

struct sent_record {
	int count;
	u8 flags;
	u32 seq;
	u16 window;
	unsigned header_len;
	unsigned payload;
	u8 options[40];
};
inline sent_record sent;

inline int
recording_queue_xmit(sock *, sk_buff *skb, flow_key *)
{
	const tcphdr *th = tcp_hdr(skb);
	++sent.count;
	sent.flags = tcp_hdr_flags(th);
	sent.seq = be32_to_cpu(th->seq);
	sent.window = be16_to_cpu(th->window);
	sent.header_len = tcp_hdr_len(th);
	sent.payload = skb->len - sent.header_len;
	memcpy(sent.options, th + 1, sent.header_len - sizeof(tcphdr));
	kfree_skb(skb);
	return 0;
}

inline void
no_check(sock *, sk_buff *)
{
}

inline int
route_ok(sock *)
{
	return 0;
}

inline const inet_csk_family_ops bench_family = {
	.queue_xmit = recording_queue_xmit,
	.send_check = no_check,
	.rebuild_header = route_ok,
	.net_header_len = 20,
};

inline proto bench_proto = {};

inline void
timer_does_nothing(unsigned long)
{
}

// An established connection with 1460-byte segments and an open window.
struct bench_connection {
	tcp_connection *tp;
	sock *sk;

	bench_connection()
	{
		tp = static_cast<tcp_connection *>(kzalloc(sizeof(tcp_connection), GFP_KERNEL));
		sk = tcp_to_sk(tp);
		sk->common.prot = &bench_proto;
		sk->common.state = TCP_ESTABLISHED;
		atomic_set(&sk->common.refcnt, 1);
		atomic_set(&sk->wmem_alloc, 1);
		skb_queue_init(&sk->write_queue);
		skb_queue_init(&tp->reader_queue);
		sk->allocation = GFP_KERNEL;
		sk->sndbuf = 65536;
		sk->rcvbuf = 87380;
		inet_connection_sock *icsk = inet_csk(sk);
		icsk->family_ops = &bench_family;
		icsk->cong_ops = &tcp_reno;
		icsk->rto = TCP_TIMEOUT_INIT;
		icsk->ack_state.rcv_mss_est = 1460;
		inet_csk_init_xmit_timers(sk, timer_does_nothing, timer_does_nothing,
					  timer_does_nothing);
		tp->header_len = 20;
		tp->cur_mss = 1460;
		tp->adv_mss = 1460;
		tp->cwnd = 10;
		tp->ssthresh = TCP_INFINITE_SSTHRESH;
		tp->snd_una = tp->snd_nxt = tp->write_end_seq = 1000;
		tp->small_end_seq = tp->urg_snd_ptr = 1000;
		tp->snd_wnd = 65535;
		tp->wnd_clamp = 65535;
		tp->rcv_wnd_limit = 65535;
		tp->rcv_nxt = tp->rcv_wnd_base = 5000;
		// Just active: no restart of the window after idleness.
		tp->last_send_time = tp->cwnd_time = tcp_time_stamp();
		sent = {};
	}

	~bench_connection()
	{
		inet_csk_clear_xmit_timers(sk);
		while (sk_buff *skb = __skb_dequeue(&sk->write_queue))
			tcp_free_queued(sk, skb);
		kfree(tp);
	}

	// A queued, unsent data buffer of len bytes.
	sk_buff *
	queue_data(unsigned len, u8 flags = TCPHDR_ACK)
	{
		sock_assume_unshared(sk);
		sk_buff *skb = tcp_alloc_queue_segment(sk, len, GFP_KERNEL);
		memset(skb_put(skb, len), 0x5a, len);
		tcp_init_control_segment(skb, tp->write_end_seq, flags);
		TCP_SKB_CB(skb)->seq_end += len;
		TCP_SKB_CB(skb)->tso_segs = 0;
		tp->write_end_seq = TCP_SKB_CB(skb)->seq_end;
		tcp_charge_queued(sk, skb);
		tcp_write_queue_append(sk, skb);
		return skb;
	}
};

} // namespace tcp_output_fixture

} // namespace kernel

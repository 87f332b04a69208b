// The active open: the connection's sizes and windows from its route, then the SYN, queued
// as the first segment of the write queue so that the retransmit timer can resend it.
#include <kernel/errno.h>
#include <kernel/net/dst.h>
#include <kernel/net/ipv4_mib.h>
#include <kernel/net/net_namespace.h>
#include <kernel/net/sock_mem.h>
#include <kernel/net/tcp_cong.h>
#include <kernel/net/tcp_input.h>
#include <uapi/rtnetlink.h>

#include "tcp_output_local.h"

namespace kernel {

namespace {

void
connect_init(sock *sk)
{
	tcp_connection *tp = tcp_sk(sk);
	inet_connection_sock *icsk = inet_csk(sk);
	const dst *route = sk->dst_cache;

	tp->header_len = static_cast<u16>(sizeof(tcphdr) +
					  (init_net.ipv4.sysctl_tcp_timestamps ? 12 : 0));
	if (tp->peer_opts.mss_user_set)
		tp->peer_opts.mss_cap = tp->peer_opts.mss_user_set;
	tp->peer_max_wnd = 0;
	tcp_mtup_init(sk);
	tcp_sync_mss(sk, route->ops->mtu(route));

	if (!tp->wnd_clamp)
		tp->wnd_clamp = dst_metric_raw(route, RTAX_WINDOW);
	tp->adv_mss = static_cast<u16>(route->ops->default_advmss(route));
	if (tp->peer_opts.mss_user_set && tp->peer_opts.mss_user_set < tp->adv_mss)
		tp->adv_mss = tp->peer_opts.mss_user_set;
	tcp_initialize_rcv_mss(sk);

	const int full_space = tcp_window_from_space(sk->rcvbuf);
	if ((sk->userlocks & SOCK_RCVBUF_LOCK) &&
	    (!tp->wnd_clamp || tp->wnd_clamp > static_cast<u32>(full_space)))
		tp->wnd_clamp = static_cast<u32>(full_space);

	u8 scale = 0;
	tcp_select_initial_window(full_space,
				  tp->adv_mss - (tp->peer_opts.ts_seen_at && tp->peer_opts.ts_echo
							 ? tp->header_len - sizeof(tcphdr)
							 : 0),
				  &tp->rcv_wnd, &tp->wnd_clamp, init_net.ipv4.sysctl_tcp_window_scaling,
				  &scale, dst_metric_raw(route, RTAX_INITRWND));
	tp->peer_opts.rcv_scale = scale & 0xf;
	tp->rcv_wnd_limit = tp->rcv_wnd;

	sk->err = 0;
	sock_reset_flag(sk, SOCK_DONE);
	tp->snd_wnd = 0;
	tp->snd_wl1 = 0;
	tp->snd_una = tp->small_end_seq = tp->urg_snd_ptr = tp->snd_nxt = tp->write_end_seq;
	if (!tp->repair_on)
		tp->rcv_nxt = 0;
	else
		tp->last_ack_time = tcp_time_stamp();
	tp->rcv_wnd_base = tp->read_seq = tp->rcv_nxt;
	icsk->rto = TCP_TIMEOUT_INIT;
	icsk->rexmit_count = 0;
	tcp_retrans_counters_reset(tp);
}

void
request_ecn(sock *sk, sk_buff *syn)
{
	tcp_connection *tp = tcp_sk(sk);
	const bool ca_wants = tcp_cong_wants_ecn(sk);
	tp->ecn_bits = 0;
	if (init_net.ipv4.sysctl_tcp_ecn == 1 || ca_wants) {
		TCP_SKB_CB(syn)->hdr_flags |= TCPHDR_ECE | TCPHDR_CWR;
		tp->ecn_bits = TCP_ECN_OK;
		if (ca_wants)
			tcp_set_ect0(sk);
	}
}

} // namespace

void
tcp_queue_syn_segment(sock *sk, sk_buff *skb)
{
	tcp_connection *tp = tcp_sk(sk);
	TCP_SKB_CB(skb)->seq_end += skb->len;
	// Appended behind the send head: it counts as sent from here on.
	sk_buff *head = skb_queue_as_skb(&sk->write_queue);
	__skb_insert(skb, head->prev, head, &sk->write_queue);
	tcp_charge_queued(sk, skb);
	tp->write_end_seq = TCP_SKB_CB(skb)->seq_end;
	// The SYN counts as sent.
	tp->in_flight += TCP_SKB_CB(skb)->tso_segs;
}

int
tcp_connect(sock *sk)
{
	tcp_connection *tp = tcp_sk(sk);
	connect_init(sk);
	if (tp->repair_on) {
		tcp_active_open_complete(sk, nullptr);
		return 0;
	}
	sk_buff *syn = tcp_alloc_queue_segment(sk, 0, sk->allocation);
	if (!syn)
		return -ENOBUFS;
	tcp_init_control_segment(syn, tp->write_end_seq++, TCPHDR_SYN);
	tp->rexmit_time = tcp_time_stamp();
	tcp_queue_syn_segment(sk, syn);
	request_ecn(sk, syn);

	// Fast Open data is not sent with the SYN here; the data follows the handshake.
	if (tp->fo_send)
		tp->fo_send->cookie.len = -1;
	const int err = tcp_send_segment(sk, syn, true, sk->allocation);
	if (err == -ECONNREFUSED)
		return err;
	tp->snd_nxt = tp->push_seq = tp->write_end_seq;
	tcp_stats_add(&init_net, TCP_MIB_ACTIVEOPENS, 1);
	inet_csk_reset_xmit_timer(sk, ICSK_TIME_RETRANS, min_of(inet_csk(sk)->rto, TCP_RTO_MAX),
				  TCP_RTO_MAX);
	return 0;
}

} // namespace kernel

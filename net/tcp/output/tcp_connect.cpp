// The active open: the connection's sizes and windows from its route, then the SYN, queued
// as the first segment of the write queue so that the retransmit timer can resend it. With
// a Fast Open send the first data rides on the SYN when the destination's cookie is known;
// it stays queued behind the SYN as ordinary data in case the server does not take it.
#include <kernel/errno.h>
#include <kernel/net/core/datagram.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/ipv4/ipv4_mib.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/sock_mem.h>
#include <kernel/net/core/socket.h>
#include "../fastopen/tcp_fastopen.h"
#include <kernel/time/jiffies.h>
#include <uapi/netlink/rtnetlink.h>

#include "../input/tcp_input.h"
#include "tcp_output_local.h"
#include "../tcp_cong.h"
#include "../metrics/tcp_metrics.h"

namespace kernel {

namespace {

void
connect_init(sock *sk) REQUIRES(sk->lock)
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

// After SYN losses with data the next SYNs go without for 60 s, doubled per loss; the
// doubling stops at 2^16 (about four months), where a larger shift would wrap.
bool
fastopen_backing_off(int syn_losses, unsigned long last_loss)
{
	constexpr int max_doublings = 16;
	const int doublings = syn_losses < max_doublings ? syn_losses : max_doublings;
	return syn_losses > 1 &&
	       time_before(jiffies, last_loss + (TCP_FASTOPEN_PARK_TIME << doublings));
}

// The first bytes of the send that fit in a SYN with all option space taken.
unsigned
syn_data_room(sock *sk, size_t wanted)
{
	tcp_connection *tp = tcp_sk(sk);
	const int options = tp->header_len - int(sizeof(tcphdr));
	int mss = tcp_mss_from_mtu(sk, int(inet_csk(sk)->path_mtu_seen)) + options;
	if (mss < 48)
		mss = 48;
	size_t space = size_t(mss - MAX_TCP_OPTION_SPACE);
	if (space > wanted)
		space = wanted;
	return unsigned(space > 3600 ? 3600 : space);
}

// The data buffer: 0 when it went out with the SYN, else a send error (or -ENOBUFS,
// -EFAULT) after which the plain SYN goes instead.
int
send_data_in_syn(sock *sk, sk_buff *syn) REQUIRES(sk->lock)
{
	tcp_connection *tp = tcp_sk(sk);
	tcp_fastopen_send *fo = tp->fo_send;
	const unsigned space = syn_data_room(sk, fo->size);
	sk_buff *data = tcp_alloc_queue_segment(sk, space, sk->allocation);
	if (!data)
		return -ENOBUFS;
	data->ip_summed = CSUM_PARTIAL;
	*TCP_SKB_CB(data) = *TCP_SKB_CB(syn);
	(void)skb_put(data, space);
	if (skb_copy_datagram_from_iovec(data, 0, fo->data->msg_iov, 0, int(space))) {
		kfree_skb(data);
		return -EFAULT;
	}
	// Everything went: the connect wait has nothing left to send.
	if (space == fo->size)
		fo->data = nullptr;
	fo->copied = int(space);
	tcp_queue_syn_segment(sk, data);
	const int err = tcp_send_segment(sk, data, true, sk->allocation);
	*tcp_seg_send_time(syn) = *tcp_seg_send_time(data);
	// From here on it is ordinary data behind the SYN.
	TCP_SKB_CB(data)->seq++;
	TCP_SKB_CB(data)->hdr_flags = TCPHDR_ACK | TCPHDR_PSH;
	if (!err) {
		tp->syn_had_data = fo->copied > 0;
		net_ext_stats_inc(&init_net, NET_EXT_TCP_NEW_DATA_SENT);
	}
	return err;
}

// The SYN of a Fast Open send: with data and the cached cookie, or asking for a cookie.
int
send_fastopen_syn(sock *sk, sk_buff *syn) REQUIRES(sk->lock)
{
	tcp_connection *tp = tcp_sk(sk);
	tcp_fastopen_send *fo = tp->fo_send;
	u16 mss = tp->adv_mss;
	int syn_losses = 0;
	unsigned long last_loss = 0;
	tcp_fastopen_cookie cached;
	cached.len = -1;
	tcp_fastopen_metrics_read(sk, &mss, &cached, &syn_losses, &last_loss);
	tp->peer_opts.mss_cap = mss;
	// Without a cached cookie the request's empty one asks the server for one.
	if (cached.len > 0)
		fo->cookie = cached;

	bool with_data = true;
	if (fastopen_backing_off(syn_losses, last_loss)) {
		fo->cookie.len = -1;
		with_data = false;
	} else if (init_net.ipv4.sysctl_tcp_fastopen & TFO_CLIENT_NO_COOKIE) {
		fo->cookie.len = -1;
	} else if (fo->cookie.len <= 0) {
		with_data = false;
	}
	if (tp->peer_opts.mss_user_set && tp->peer_opts.mss_user_set < tp->peer_opts.mss_cap)
		tp->peer_opts.mss_cap = tp->peer_opts.mss_user_set;

	int err = 0;
	if (!with_data || send_data_in_syn(sk, syn)) {
		if (fo->cookie.len > 0)
			fo->cookie.len = 0;
		err = tcp_send_segment(sk, syn, true, sk->allocation);
		if (err)
			tp->syn_had_fo = 0;
	}
	// A resent SYN carries no Fast Open option.
	fo->cookie.len = -1;
	return err;
}

} // namespace

void
tcp_queue_syn_segment(sock *sk, sk_buff *skb) REQUIRES(sk->lock)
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
tcp_connect(sock *sk) REQUIRES(sk->lock)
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

	const int err = tp->fo_send ? send_fastopen_syn(sk, syn)
				    : tcp_send_segment(sk, syn, true, sk->allocation);
	if (err == -ECONNREFUSED)
		return err;
	tp->snd_nxt = tp->push_seq = tp->write_end_seq;
	tcp_stats_add(&init_net, TCP_MIB_ACTIVEOPENS, 1);
	inet_csk_reset_xmit_timer(sk, ICSK_TIME_RETRANS, min_of(inet_csk(sk)->rto, TCP_RTO_MAX),
				  TCP_RTO_MAX);
	return 0;
}

} // namespace kernel

// The answer to a SYN-ACK: checking a segment against the pending request it belongs to
// (retransmitted SYNs, PAWS, the window, the final ACK, deferred accept), making the child
// sock from the request and its listener, the request's receive window, and feeding the
// child its first segment.
//
// Softirq context under the listener; a new child is owned by nobody, and tcp_child_process
// drops the reference its caller holds.
#include <kernel/time/jiffies.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/tcp/inet_connection_sock.h>
#include <kernel/net/ipv4/ipv4_mib.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/ipv4/netns_ipv4.h>
#include <kernel/net/tcp/request_sock.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/tcp/tcp.h>
#include "../fastopen/tcp_fastopen.h"
#include <kernel/net/tcp/tcp_ipv4.h>
#include <kernel/time/timekeeping.h>
#include <lib/byteorder.h>
#include <uapi/netlink/rtnetlink.h>

#include "../input/tcp_input.h"
#include "../output/tcp_output.h"
#include "../output/tcp_timer.h"
#include "../tcp_cong.h"

namespace kernel {

namespace {

// Decides what happens to a handshake between the SYN and the finished connection.
// tcp_openreq_init_rwin fixes the request's receive window, which tcp_check_req later tests
// segments against and tcp_create_openreq_child copies into the child. tcp_check_req returns a
// sock to go on with, or nullptr once the segment has been answered, used up or ignored; its sk is
// the listener, or the child itself when fastopen is set. tcp_child_process then runs the segment
// through a new child, or queues it if the child is in use.
constexpr u8 flags_rst_syn_ack = TCPHDR_RST | TCPHDR_SYN | TCPHDR_ACK;

void
count(net_namespace *net, net_ext_stat stat)
{
	net_ext_stats_inc(net, stat);
}

// The embryonic reset: answer what is not itself a reset, then forget the request.
sock *
embryonic_reset(sock *sk, sk_buff *skb, request_sock *req, request_sock **prev, bool fastopen)
	REQUIRES(sk->lock)
{
	// A bad segment that is not a reset costs a Fast Open child nothing: the peer gets a reset,
	// while child and request stay as they are. An ordinary request is dropped in both cases.
	if (!(TCP_SKB_CB(skb)->hdr_flags & TCPHDR_RST)) {
		req->rsk_ops->send_reset(sk, skb);
		if (fastopen)
			return nullptr;
	} else if (fastopen) {
		// sk is the child: the request stays counted a while, the child dies.
		reqsk_fastopen_detach(sk, req, true);
		// The detach above has cleared fo_request, so tearing down the child finds no request
		// there. A later tcp_fastopen_detach would pass reset as false and free the request
		// instead of parking it.
		tcp_peer_reset(sk);
		return nullptr;
	}
	inet_csk_reqsk_queue_drop(sk, req, prev);
	count(&init_net, NET_EXT_TCP_EMBRYONIC_RESETS);
	return nullptr;
}

void
set_congestion_open(sock *sk)
{
	inet_connection_sock *icsk = inet_csk(sk);
	icsk->cong_state = 0;
	if (icsk->cong_ops && icsk->cong_ops->state_change)
		icsk->cong_ops->state_change(sk, 0);
}

} // namespace

sock *
tcp_check_req(sock *sk, sk_buff *skb, request_sock *req, request_sock **prev, bool fastopen)
	REQUIRES(sk->lock)
{
	net_namespace *net = &init_net;
	const tcphdr *th = tcp_hdr(skb);
	const tcp_seg_cb *cb = TCP_SKB_CB(skb);
	const u8 flags = cb->hdr_flags & flags_rst_syn_ack;
	tcp_request_sock *treq = tcp_rsk(req);

	tcp_peer_opts opts = {};
	bool paws_reject = false;
	// Without options, opts stays zeroed, so the PAWS check is skipped and ts_recent is left
	// alone.
	if (tcp_hdr_len(th) > sizeof(tcphdr)) {
		tcp_parse_options(skb, &opts, 0, nullptr);
		if (opts.ts_seen) {
			// The request's age stands in for a time stamp of when it was kept.
			const long kept_at = long(get_seconds()) - (1L << req->num_timeout);
			paws_reject = tcp_paws_reject(&opts, req->ts_recent, kept_at,
						      cb->hdr_flags & TCPHDR_RST);
		}
	}

	// A repeat of the original SYN gets the SYN-ACK again. One whose time stamp is too old falls
	// through and is answered with an ACK below.
	if (cb->seq == treq->irs && flags == TCPHDR_SYN && !paws_reject) {
		if (!inet_rtx_syn_ack(sk, req)) {
			// The timeout doubles with each step of num_timeout, so a value of 2 gives four times
			// TCP_TIMEOUT_INIT, up to the cap. If the resend fails, the old expiry stands.
			unsigned long backoff = TCP_TIMEOUT_INIT << req->num_timeout;
			if (backoff > TCP_RTO_MAX)
				backoff = TCP_RTO_MAX;
			req->expires = jiffies + backoff;
		}
		return nullptr;
	}
	// With iss 1000 only ack_num 1001 acknowledges our SYN. Anything else hands the listener back,
	// leaving the request untouched.
	if ((flags & TCPHDR_ACK) && !fastopen && cb->ack_num != treq->iss + 1)
		return sk;
	if (paws_reject ||
	    !tcp_in_window(cb->seq, cb->seq_end, treq->expect_seq, req->rcv_wnd)) {
		if (!(flags & TCPHDR_RST))
			req->rsk_ops->send_ack(sk, skb, req);
		count(net, NET_EXT_TCP_PAWS_ESTAB);
		return nullptr;
	}
	// Only a segment starting at or before expect_seq may update the echoed time stamp, so one
	// beyond a gap cannot advance it.
	if (opts.ts_seen && !after(cb->seq, treq->expect_seq))
		req->ts_recent = opts.ts_val_in;

	u8 left = flags;
	// A SYN flag at irs is the one already taken, so a SYN-ACK combination there is judged as a
	// plain ACK and not reset.
	if (cb->seq == treq->irs)
		left &= u8(~TCPHDR_SYN);	// outside the window that starts at irs + 1
	if (left & (TCPHDR_RST | TCPHDR_SYN)) {
		tcp_stats_add(net, TCP_MIB_ATTEMPTFAILS, 1);
		return embryonic_reset(sk, skb, req, prev, fastopen);
	}
	if (!(left & TCPHDR_ACK))
		return nullptr;
	if (fastopen)
		return sk;

	// Deferred accept: a bare ACK only marks the request; data will make the child.
	if (req->num_timeout < inet_csk(sk)->accept_fifo.rskq_defer_accept &&
	    cb->seq_end == treq->irs + 1) {
		// The request stays pending without a child. Once num_timeout reaches the deferral
		// setting, even a bare ACK gets past this test.
		inet_rsk(req)->opt_bits |= IREQ_ACKED;
		count(net, NET_EXT_TCP_DEFER_ACCEPT_DROP);
		return nullptr;
	}

	sock *child = inet_csk(sk)->family_ops->syn_recv_sock(sk, skb, req, nullptr);
	if (child) {
		// The request leaves the pending table and its count before it joins the accept queue with
		// its child, so it is never on both.
		inet_csk_reqsk_queue_unlink(sk, req, prev);
		inet_csk_reqsk_queue_removed(sk, req);
		inet_csk_reqsk_queue_add(sk, req, child);
		return child;
	}
	// No child could be made. By default the ACK is dropped and the request kept, so a later
	// segment can try again; with the setting on, the peer is reset.
	if (!net->ipv4.sysctl_tcp_abort_on_overflow) {
		inet_rsk(req)->opt_bits |= IREQ_ACKED;
		return nullptr;
	}
	return embryonic_reset(sk, skb, req, prev, fastopen);
}

sock *
tcp_create_openreq_child(sock *sk, request_sock *req, sk_buff *skb)
{
	sock *child = inet_csk_clone_lock(sk, req, GFP_ATOMIC);
	if (!child)
		return nullptr;
	const tcp_request_sock *treq = tcp_rsk(req);
	const inet_request_sock *ireq = inet_rsk(req);
	const tcp_connection *oldtp = tcp_sk(sk);
	tcp_connection *tp = tcp_sk(child);
	inet_connection_sock *icsk = inet_csk(child);

	tp->fast_path_word = 0;
	// The SYN takes one sequence number: irs 5000 makes 5001 the next byte expected. A Fast Open
	// caller moves rcv_nxt on past any SYN data afterwards.
	tp->rcv_nxt = tp->read_seq = tp->rcv_wnd_base = treq->irs + 1;
	skb_queue_init(&tp->reader_queue);
	tp->reader_task = nullptr;
	tp->reader_iov = nullptr;
	tp->prequeue_mem = 0;
	tp->reader_len = 0;
	tp->small_end_seq = tp->snd_una = tp->snd_nxt = tp->urg_snd_ptr = treq->iss + 1;
	// Being one below the first data byte, this lets the next segment in order count as newer and
	// update the send window.
	tp->snd_wl1 = treq->irs;

	tp->srtt = 0;
	tp->rtt_dev = 1000000;
	icsk->rto = TCP_TIMEOUT_INIT;
	tp->in_flight = tp->rexmit_in_flight = tp->sacked_count = tp->fack_count = 0;
	tp->ssthresh = TCP_INFINITE_SSTHRESH;
	tp->tlp_end_seq = 0;
	tp->last_send_time = treq->synack_time;
	tp->total_rexmits = req->num_retrans;
	tp->cwnd = TCP_INIT_CWND;
	tp->cwnd_acc = 0;

	if (!icsk->cong_from_option)
		tcp_cong_assign_default(child);
	// Must follow the choice of algorithm above, since it calls the state_change hook of cong_ops.
	set_congestion_open(child);

	tcp_init_xmit_timers(child);
	skb_queue_init(&tp->ooo_queue);
	tp->write_end_seq = tp->push_seq = treq->iss + 1;
	tp->peer_opts.ts_seen = 0;
	tp->peer_opts.dsack_due = 0;
	tp->peer_opts.sack_blocks = 0;
	tp->urg_byte = 0;
	// The timers have to be set up by tcp_init_xmit_timers before this one is armed.
	if (sock_flag(child, SOCK_KEEPOPEN))
		inet_csk_reset_keepalive_timer(
			child, tp->ka_time ? tp->ka_time
					   : u32(init_net.ipv4.sysctl_tcp_keepalive_time));

	const u16 bits = ireq->opt_bits;
	tp->peer_opts.ts_on = !!(bits & IREQ_TSTAMP_OK);
	tp->peer_opts.sack_on = 0;
	if (bits & IREQ_SACK_OK)
		tp->peer_opts.sack_on = TCP_SACK_SEEN |
					(init_net.ipv4.sysctl_tcp_fack ? TCP_FACK_ENABLED : 0);
	tp->wnd_clamp = req->window_clamp;
	tp->rcv_wnd_limit = tp->rcv_wnd = req->rcv_wnd;
	tp->peer_opts.wscale_on = !!(bits & IREQ_WSCALE_OK);
	if (tp->peer_opts.wscale_on) {
		tp->peer_opts.snd_scale = bits & IREQ_SND_WSCALE;
		tp->peer_opts.rcv_scale = (bits & IREQ_RCV_WSCALE) >> IREQ_RCV_WSCALE_SHIFT;
	} else {
		tp->peer_opts.snd_scale = tp->peer_opts.rcv_scale = 0;
		if (tp->wnd_clamp > 65535)
			tp->wnd_clamp = 65535;
	}
	// Needs snd_scale from above: a window field of 512 with scale 7 gives 65536. For a SYN,
	// tcp_fastopen_create_child overwrites snd_wnd with the unscaled value.
	tp->snd_wnd = tp->peer_max_wnd = u32(be16_to_cpu(tcp_hdr(skb)->window))
					 << tp->peer_opts.snd_scale;
	if (tp->peer_opts.ts_on) {
		tp->peer_opts.ts_echo = req->ts_recent;
		tp->peer_opts.ts_seen_at = long(get_seconds());
		tp->header_len = sizeof(tcphdr) + 12;
	} else {
		tp->peer_opts.ts_seen_at = 0;
		tp->header_len = sizeof(tcphdr);
	}
	tp->ts_offset = 0;
	// skb->len still includes the TCP header here: 1480 bytes with a 32-byte header record 1448.
	// Shorter segments leave the estimate alone.
	if (skb->len >= TCP_MSS_DEFAULT + tp->header_len)
		icsk->ack_state.last_seg_len = u16(skb->len - tp->header_len);
	tp->peer_opts.mss_cap = req->mss;
	tp->peer_opts.mss_user_set = oldtp->peer_opts.mss_user_set;
	tp->ecn_bits = (bits & IREQ_ECN_OK) ? TCP_ECN_OK : 0;
	tp->fo_request = nullptr;
	tp->syn_data_ok = 0;
	tcp_stats_add(&init_net, TCP_MIB_PASSIVEOPENS, 1);
	return child;
}

void
tcp_openreq_init_rwin(request_sock *req, sock *sk, dst *route) REQUIRES(sk->lock)
{
	const tcp_connection *tp = tcp_sk(sk);
	u32 mss = route->ops->default_advmss(route);
	if (tp->peer_opts.mss_user_set && tp->peer_opts.mss_user_set < mss)
		mss = tp->peer_opts.mss_user_set;
	u32 clamp = tp->wnd_clamp ? tp->wnd_clamp : dst_metric_raw(route, RTAX_WINDOW);
	const int adv_scale = init_net.ipv4.sysctl_tcp_adv_win_scale;
	const int rcvbuf = sk->rcvbuf;
	// A positive setting holds back a fraction for overhead: 87380 with 2 leaves 87380 - 21845 =
	// 65535. Zero or below shifts instead, so -2 leaves 21845.
	const int space = adv_scale <= 0 ? rcvbuf >> -adv_scale : rcvbuf - (rcvbuf >> adv_scale);
	// A buffer size fixed by the user also bounds the clamp, where 0 means none was set.
	if ((sk->userlocks & SOCK_RCVBUF_LOCK) && (clamp == 0 || clamp > u32(space)))
		clamp = u32(space);
	req->window_clamp = clamp;
	u8 rcv_wscale = 0;
	u32 rcv_wnd = 0;
	const u16 bits = inet_rsk(req)->opt_bits;
	// The time-stamp option takes 12 bytes of each segment, so the window is sized from the
	// smaller payload. The clamp is passed by address and may be changed, so it is stored first.
	tcp_select_initial_window(space, mss - ((bits & IREQ_TSTAMP_OK) ? 12 : 0), &rcv_wnd,
				  &req->window_clamp, !!(bits & IREQ_WSCALE_OK), &rcv_wscale,
				  dst_metric_raw(route, RTAX_INITRWND));
	req->rcv_wnd = rcv_wnd;
	inet_rsk(req)->opt_bits = u16((bits & ~IREQ_RCV_WSCALE) |
				      ((rcv_wscale << IREQ_RCV_WSCALE_SHIFT) & IREQ_RCV_WSCALE));
}

int
tcp_child_process(sock *parent, sock *child, sk_buff *skb) REQUIRES(bh_off)
{
	int ret = 0;
	// Read before processing, so that the parent is woken only when this segment moves the child
	// out of SYN_RECV.
	const u8 state = tcp_state(child);
	if (sock_claim_bh(child)) {
		ret = tcp_rcv_state_process(child, skb, tcp_hdr(skb), skb->len);
		sock_unclaim_bh(child);
		if (state == TCP_SYN_RECV && tcp_state(child) != state)
			parent->data_ready(parent);
	} else {
		// The skb will outlive this call on the backlog, so its route needs a reference of its
		// own. A full backlog drops the segment, and ret stays 0.
		skb_dst_force(skb);
		if (sk_add_backlog(child, skb,
				   unsigned(sk_rcvbuf_unlocked(child) + sk_sndbuf_unlocked(child))))
			kfree_skb(skb);
	}
	// The child was the caller's while claimed; only the lookup's reference is left to
	// drop.
	sock_put(child);
	return ret;
}

} // namespace kernel

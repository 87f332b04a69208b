// The receive routine of every state but ESTABLISHED and TIME-WAIT (RFC 793 with RFC 1122,
// 5961 and 7323), and the steps both routines share: a peer's reset, a FIN in sequence,
// the urgent pointer and the end of an active open.
#include <kernel/errno.h>
#include <kernel/file/fcntl.h>
#include <kernel/fs/fs.h>
#include <kernel/net/core/socket.h>
#include <kernel/net/tcp/tcp.h>
#include "../fastopen/tcp_fastopen.h"
#include <kernel/net/tcp/tcp_ipv4.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/printk.h>
#include <kernel/time/jiffies.h>

#include "../output/tcp_output.h"
#include "../output/tcp_timer.h"
#include "input_internal.h"
#include "../tcp_cong.h"
#include "../metrics/tcp_metrics.h"

namespace kernel {

namespace {

void
sock_wake_async_of(sock *sk, int how, int band)
{
	// An orphaned sock has no sk_socket, so the pointer is tested before it is handed on.
	if (sk->sk_socket && sock_flag(sk, SOCK_FASYNC))
		(void)sock_wake_async(sk->sk_socket, how, band);
}

void
tcp_send_sigurg(sock *sk)
{
	// The async wake goes out only when file_owner_send_urgent returns true for the file's owner.
	if (sk->sk_socket && sk->sk_socket->sk_file &&
	    file_owner_send_urgent(&sk->sk_socket->sk_file->owner))
		sock_wake_async_of(sk, SOCK_WAKE_URG, POLL_PRI);
}

void
tcp_keepalive_start(sock *sk)
{
	const tcp_connection *tp = tcp_sk(sk);
	// A ka_time of 0 means the connection has no value of its own, and the system setting applies.
	const u32 t = tp->ka_time ? tp->ka_time : static_cast<u32>(tcp_settings().sysctl_tcp_keepalive_time);
	inet_csk_reset_keepalive_timer(sk, t);
}

// Forget the options a bad SYN-ACK seemed to negotiate, so a good one starts afresh.
void
tcp_undo_syn_options(tcp_connection *tp, u16 saved_mss_cap)
{
	tp->peer_opts.ts_on = 0;
	tp->peer_opts.sack_on = 0;
	tp->peer_opts.wscale_on = 0;
	tp->peer_opts.snd_scale = 0;
	// tcp_rcv_synsent reads this value before it parses the options, so the MSS cap survives a
	// rejected segment.
	tp->peer_opts.mss_cap = saved_mss_cap;
}

void
tcp_finish_ack_or_urgent(sock *sk, sk_buff *skb, const tcphdr *th) REQUIRES(sk->lock)
{
	// The urgent step reads its byte out of the skb, so it has to run before the free. The skb is
	// gone when this returns.
	tcp_urgent_process(sk, skb, th);
	kfree_skb(skb);
	tcp_data_send_check(sk);
}

} // namespace

// ---- Reset, FIN, urgent data, active open ----

void
tcp_peer_reset(sock *sk) REQUIRES(sk->lock)
{
	// The error is stored before error_report runs, so the callback finds it in place. A sock
	// already in CLOSE keeps its earlier error and is not torn down a second time.
	switch (tcp_state(sk)) {
	case TCP_SYN_SENT:
		sk->err = ECONNREFUSED;
		break;
	case TCP_CLOSE_WAIT:
		sk->err = EPIPE;
		break;
	case TCP_CLOSE:
		return;
	default:
		sk->err = ECONNRESET;
		break;
	}
	if (!sock_flag(sk, SOCK_DEAD))
		sk->error_report(sk);
	tcp_done(sk);
}

void
tcp_fin(sock *sk) REQUIRES(sk->lock)
{
	// This only marks an ACK as due. FIN-WAIT-1 and FIN-WAIT-2 send theirs at once below, while
	// the other states leave it to the ACK check that follows segment processing.
	inet_csk_schedule_ack(sk);
	sk->shutdown |= RCV_SHUTDOWN;
	sock_set_flag(sk, SOCK_DONE);

	switch (tcp_state(sk)) {
	case TCP_SYN_RECV:
	case TCP_ESTABLISHED:
		tcp_set_state(sk, TCP_CLOSE_WAIT);
		// Interactive mode lets the ACK of the FIN wait for data to ride on, unless the route asks
		// for quick ACKs.
		if (!sk->dst_cache || !dst_metric_raw(sk->dst_cache, RTAX_QUICKACK))
			inet_csk(sk)->ack_state.interactive = 1;
		break;
	// A FIN seen again in these states changes nothing, since the peer's direction is already
	// closed.
	case TCP_CLOSE_WAIT:
	case TCP_CLOSING:
	case TCP_LAST_ACK:
		break;
	case TCP_FIN_WAIT1:
		// Simultaneous close: our FIN is not acknowledged yet.
		tcp_send_ack(sk);
		tcp_set_state(sk, TCP_CLOSING);
		break;
	case TCP_FIN_WAIT2:
		tcp_send_ack(sk);
		tcp_enter_timewait(sk, TCP_TIME_WAIT, 0);
		break;
	default:
		printk(KERN_ERR "TCP: %s: Impossible, sk->sk_state=%d\n", "tcp_fin", tcp_state(sk));
		break;
	}

	// Data after a FIN is never delivered.
	tcp_ooo_queue_discard(sk);

	if (!sock_flag(sk, SOCK_DEAD)) {
		sk->state_change(sk);
		// A FIN in ESTABLISHED sets only RCV_SHUTDOWN, so the owner gets POLL_IN and can read up
		// to end of file. POLL_HUP waits until both directions are shut.
		if (sk->shutdown == (RCV_SHUTDOWN | SEND_SHUTDOWN) || tcp_state(sk) == TCP_CLOSE)
			sock_wake_async_of(sk, SOCK_WAKE_WAITD, POLL_HUP);
		else
			sock_wake_async_of(sk, SOCK_WAKE_WAITD, POLL_IN);
	}
}

static void
tcp_note_urgent_pointer(sock *sk, const sk_buff *skb, const tcphdr *th)
{
	tcp_connection *tp = tcp_sk(sk);
	// With sysctl_tcp_stdurg off, the pointer names the byte after the urgent one. For seq 1000
	// and urg_ptr 5 the urgent byte is 1004, or 1005 with the setting on. A pointer of 0 is not
	// lowered.
	u32 ptr = be16_to_cpu(th->urg_ptr);
	if (ptr && !tcp_settings().sysctl_tcp_stdurg)
		ptr--;
	ptr += tcp_cb(skb)->seq;
	// A pointer to a byte that was already read or received is stale and must not raise the signal
	// again.
	if (after(tp->read_seq, ptr) || before(ptr, tp->rcv_nxt))
		return;
	// Several segments may carry the same pointer; only one further on replaces the mark, so the
	// owner is signalled once per urgent byte.
	if (tp->urg_byte && !after(ptr, tp->urg_rcv_seq))
		return;
	tcp_send_sigurg(sk);
	// The previous urgent byte was next to be read and is overtaken: skip it.
	if (tp->urg_rcv_seq == tp->read_seq && tp->urg_byte && !sock_flag(sk, SOCK_URGINLINE) &&
	    tp->read_seq != tp->rcv_nxt) {
		// Stepping over the byte may use up the head buffer. It is then unlinked and freed, so
		// that the queue does not start with a fully read skb.
		tp->read_seq++;
		sk_buff *head = skb_peek(&sk->receive_queue);
		if (head && !after(tcp_cb(head)->seq_end, tp->read_seq)) {
			skb_unlink(head, &sk->receive_queue);
			kfree_skb(head);
		}
	}
	// NOTYET makes tcp_urgent_process look for the byte in this segment and, if it is not there,
	// in later ones. Clearing the fast path word keeps those segments on the slow path, where that
	// search happens.
	tp->urg_byte = TCP_URG_NOTYET;
	tp->urg_rcv_seq = ptr;
	tp->fast_path_word = 0;
}

void
tcp_urgent_process(sock *sk, sk_buff *skb, const tcphdr *th)
{
	tcp_connection *tp = tcp_sk(sk);
	if (tcp_hdr_flags(th) & TCPHDR_URG)
		tcp_note_urgent_pointer(sk, skb, th);
	if (tp->urg_byte != TCP_URG_NOTYET)
		return;
	// The offset counts from the TCP header. With seq 1000, the urgent byte at 1004 and a 20-byte
	// header it is 24. A SYN uses a sequence number but no byte in the buffer, hence the 1 taken
	// off.
	const u32 offset = tp->urg_rcv_seq - tcp_cb(skb)->seq + tcp_hdr_len(th) -
			   ((tcp_hdr_flags(th) & TCPHDR_SYN) ? 1 : 0);
	// An offset past the end means the byte comes in a later segment, so urg_byte stays NOTYET.
	if (offset < skb->len) {
		u8 byte;
		if (skb_copy_bits(skb, static_cast<int>(offset), &byte, 1))
			return;
		// The byte sits in the low 8 bits beside the VALID flag, so an urgent byte of value 0
		// still differs from none.
		tp->urg_byte = static_cast<u16>(TCP_URG_VALID | byte);
		if (!sock_flag(sk, SOCK_DEAD))
			sk->data_ready(sk);
	}
}

void
tcp_active_open_complete(sock *sk, sk_buff *skb) REQUIRES(sk->lock)
{
	tcp_connection *tp = tcp_sk(sk);
	inet_connection_sock *icsk = inet_csk(sk);

	tcp_set_state(sk, TCP_ESTABLISHED);
	if (skb && icsk->family_ops->sk_rx_dst_set)
		icsk->family_ops->sk_rx_dst_set(sk, skb);
	(void)icsk->family_ops->rebuild_header(sk);
	// This looks up the entry through dst_cache and weighs the kept RTT against srtt, so the route
	// and the SYN-ACK's acknowledgement are dealt with first.
	tcp_metrics_apply(sk);
	tcp_cong_init_sock(sk);
	tp->last_send_time = tcp_time_stamp();
	tcp_buffers_init(sk);
	if (sock_flag(sk, SOCK_KEEPOPEN))
		tcp_keepalive_start(sk);
	if (!tp->peer_opts.snd_scale)
		tcp_fast_path_on(tp);
	else
		tp->fast_path_word = 0;
	if (!sock_flag(sk, SOCK_DEAD)) {
		sk->state_change(sk);
		sock_wake_async_of(sk, SOCK_WAKE_IO, POLL_OUT);
	}
}

// ---- SYN-SENT ----

// 1: reset the peer; 0: consumed; -1: the caller finishes (urgent data, free, send check).
static int
tcp_rcv_synsent(sock *sk, sk_buff *skb, const tcphdr *th) REQUIRES(sk->lock)
{
	tcp_connection *tp = tcp_sk(sk);
	inet_connection_sock *icsk = inet_csk(sk);
	tcp_seg_cb *cb = tcp_cb(skb);
	const u8 fl = tcp_hdr_flags(th);
	const u16 saved_mss_cap = tp->peer_opts.mss_cap;
	auto &o = tp->peer_opts;
	tcp_fastopen_cookie foc;
	// A length of -1 stands for no cookie option in the segment, as distinct from an empty cookie.
	foc.len = -1;

	tcp_parse_options(skb, &o, 0, &foc);
	// Our timestamps go out with ts_offset added. Taking it off the echo makes it comparable with
	// tcp_time_stamp().
	if (o.ts_seen && o.ts_ecr_in)
		o.ts_ecr_in -= tp->ts_offset;

	if (fl & TCPHDR_ACK) {
		// The ACK must cover something we sent: snd_una < ack <= snd_nxt. After a bare SYN with
		// sequence 100, snd_una is 100 and snd_nxt 101, so just 101 passes.
		if (!after(cb->ack_num, tp->snd_una) || after(cb->ack_num, tp->snd_nxt)) {
			tcp_undo_syn_options(tp, saved_mss_cap);
			return 1;
		}
		if (o.ts_seen && o.ts_ecr_in &&
		    !between(o.ts_ecr_in, tp->rexmit_time, tcp_time_stamp())) {
			tcp_count_ext(sk, NET_EXT_TCP_PAWS_ACTIVE);
			tcp_undo_syn_options(tp, saved_mss_cap);
			return 1;
		}
		// A reset counts only once its ACK number has proved to answer our SYN. tcp_peer_reset
		// then reports ECONNREFUSED, because the state is still SYN-SENT.
		if (fl & TCPHDR_RST) {
			tcp_peer_reset(sk);
			kfree_skb(skb);
			return 0;
		}
		if (!(fl & TCPHDR_SYN)) {
			tcp_undo_syn_options(tp, saved_mss_cap);
			kfree_skb(skb);
			return 0;
		}
		// A SYN-ACK agrees to ECN with ECE set and CWR clear; any other combination turns ECN off
		// for the connection.
		if ((tp->ecn_bits & TCP_ECN_OK) && (!(fl & TCPHDR_ECE) || (fl & TCPHDR_CWR)))
			tp->ecn_bits &= static_cast<u8>(~TCP_ECN_OK);

		tp->snd_wl1 = cb->seq;
		(void)tcp_ack_segment_process(sk, skb, FLAG_SLOW_PATH);
		// The SYN itself takes one sequence number, so the peer's first data byte is seq + 1.
		tp->rcv_nxt = tp->rcv_wnd_base = cb->seq + 1;
		tp->snd_wnd = be16_to_cpu(th->window);	// never scaled in a SYN (RFC 7323)
		// Scaling needs both ends. Without the peer's option our own shift is dropped too, and no
		// window above 65535 can be announced.
		if (!o.wscale_on) {
			o.snd_scale = o.rcv_scale = 0;
			if (tp->wnd_clamp > 65535)
				tp->wnd_clamp = 65535;
		}
		if (o.ts_seen) {
			// The aligned timestamp option costs 12 bytes in each segment, so an advertised MSS of
			// 1460 becomes 1448.
			o.ts_on = 1;
			tp->header_len = sizeof(tcphdr) + 12;
			tp->adv_mss -= 12;
			tcp_store_ts_recent(tp);
		} else {
			tp->header_len = sizeof(tcphdr);
		}
		if ((o.sack_on & TCP_SACK_SEEN) && tcp_settings().sysctl_tcp_fack)
			o.sack_on |= TCP_FACK_ENABLED;
		tcp_mtup_init(sk);
		(void)tcp_sync_mss(sk, icsk->path_mtu_seen);
		tcp_initialize_rcv_mss(sk);
		tp->read_seq = tp->rcv_nxt;
		tcp_active_open_complete(sk, skb);
		if ((tp->syn_had_fo || tp->syn_had_data) && tcp_fastopen_synack_seen(sk, skb, &foc))
			return -1;

		// Data is expected to leave soon, or the listener side is deferred, so the final handshake
		// ACK is held back to travel with it. The delayed-ACK timer sends it if nothing else does.
		if (sk->write_pending || icsk->accept_fifo.rskq_defer_accept ||
		    icsk->ack_state.interactive) {
			inet_csk_schedule_ack(sk);
			icsk->ack_state.last_rcv_time = static_cast<u32>(jiffies);
			tcp_enter_quickack_mode(sk);
			inet_csk_reset_xmit_timer(sk, ICSK_TIME_DACK, 20, TCP_RTO_MAX);
			kfree_skb(skb);
			return 0;
		}
		tcp_send_ack(sk);
		return -1;
	}

	if (fl & TCPHDR_RST) {
		tcp_undo_syn_options(tp, saved_mss_cap);
		kfree_skb(skb);
		return 0;
	}
	// A timestamp older than the remembered one marks an old duplicate: a kept 500 rejects 499 but
	// accepts 500. The memory is ignored once it is 24 days old, as the clock may have wrapped.
	if (o.ts_seen_at && o.ts_seen && static_cast<s32>(o.ts_echo - o.ts_val_in) > 0 &&
	    get_seconds() < static_cast<unsigned long>(o.ts_seen_at) + TCP_PAWS_24DAYS && o.ts_echo) {
		tcp_undo_syn_options(tp, saved_mss_cap);
		kfree_skb(skb);
		return 0;
	}
	if (fl & TCPHDR_SYN) {
		// Simultaneous open; data in this SYN is not accepted.
		tcp_set_state(sk, TCP_SYN_RECV);
		// Unlike the SYN-ACK path, adv_mss is left alone here, because tcp_syn_recv_established
		// takes off the 12 bytes later.
		if (o.ts_seen) {
			o.ts_on = 1;
			tcp_store_ts_recent(tp);
			tp->header_len = sizeof(tcphdr) + 12;
		} else {
			tp->header_len = sizeof(tcphdr);
		}
		tp->rcv_nxt = tp->read_seq = tp->rcv_wnd_base = cb->seq + 1;
		tp->snd_wnd = be16_to_cpu(th->window);
		tp->snd_wl1 = cb->seq;
		tp->peer_max_wnd = tp->snd_wnd;
		if ((tp->ecn_bits & TCP_ECN_OK) &&
		    (fl & (TCPHDR_ECE | TCPHDR_CWR)) != (TCPHDR_ECE | TCPHDR_CWR))
			tp->ecn_bits &= static_cast<u8>(~TCP_ECN_OK);
		tcp_mtup_init(sk);
		(void)tcp_sync_mss(sk, icsk->path_mtu_seen);
		tcp_initialize_rcv_mss(sk);
		(void)tcp_answer_syn_with_synack(sk);
		kfree_skb(skb);
		return 0;
	}
	tcp_undo_syn_options(tp, saved_mss_cap);
	kfree_skb(skb);
	return 0;
}

// ---- The other states ----

static void
tcp_warn_once_fastopen_state(sock *sk)
{
	static bool warned;
	if (warned)
		return;
	warned = true;
	warn_slowpath_fmt("net/tcp/input", __LINE__, "Fast Open child in state %d\n",
			  tcp_state(sk));
}

static void
tcp_syn_recv_established(sock *sk, sk_buff *skb, const tcphdr *th) REQUIRES(sk->lock)
{
	tcp_connection *tp = tcp_sk(sk);
	inet_connection_sock *icsk = inet_csk(sk);
	const tcp_seg_cb *cb = tcp_cb(skb);

	u32 synack_time;
	request_sock *fo_req = tp->fo_request;
	if (fo_req) {
		// The child was set up when the SYN came.
		synack_time = tcp_rsk(fo_req)->synack_time;
		// Copying the SYN-ACK retransmissions lets the test below refuse an ambiguous RTT sample.
		tp->total_rexmits = fo_req->num_retrans;
		reqsk_fastopen_detach(sk, fo_req, false);
	} else {
		// last_send_time is read here because it is overwritten with the current time further
		// down.
		synack_time = tp->last_send_time;
		(void)icsk->family_ops->rebuild_header(sk);
		tcp_cong_init_sock(sk);
		tcp_mtup_init(sk);
		tp->read_seq = tp->rcv_nxt;
		tcp_buffers_init(sk);
	}

	tcp_set_state(sk, TCP_ESTABLISHED);
	sk->state_change(sk);
	if (sk->sk_socket)
		sock_wake_async_of(sk, SOCK_WAKE_IO, POLL_OUT);
	tp->snd_una = cb->ack_num;
	// This segment is an ACK, not a SYN, so its window is scaled: 1000 with a shift of 7 means
	// 128000 bytes.
	tp->snd_wnd = static_cast<u32>(be16_to_cpu(th->window)) << tp->peer_opts.snd_scale;
	tp->snd_wl1 = cb->seq;
	long synack_rtt = -1;
	if (synack_time && !tp->total_rexmits)
		synack_rtt = static_cast<long>(jiffies_to_usecs(tcp_time_stamp() - synack_time));
	// This has to come before tcp_metrics_apply, which falls back to a 3 s timeout while srtt is
	// still 0.
	if (!tp->srtt)
		(void)tcp_rtt_update(sk, FLAG_SYN_ACKED, synack_rtt, -1);
	if (tp->peer_opts.ts_on)
		tp->adv_mss -= 12;
	// A Fast Open child took the cached metrics when it was made.
	if (fo_req)
		tcp_rto_rearm_check(sk);
	else
		tcp_metrics_apply(sk);
	tcp_pacing_rate_refresh(sk);
	tp->last_send_time = tcp_time_stamp();
	tcp_initialize_rcv_mss(sk);
	tcp_fast_path_on(tp);
}

// FIN-WAIT-1 with everything acknowledged: 1 when the caller must reset, 0 when the
// segment was consumed by TIME-WAIT, 2 to go on.
static int
tcp_fin_wait1_acked(sock *sk, sk_buff *skb, const tcphdr *th) REQUIRES(sk->lock)
{
	tcp_connection *tp = tcp_sk(sk);
	inet_connection_sock *icsk = inet_csk(sk);
	const tcp_seg_cb *cb = tcp_cb(skb);

	tcp_set_state(sk, TCP_FIN_WAIT2);
	sk->shutdown |= SEND_SHUTDOWN;
	tcp_route_confirm(sk);
	// With an owner still attached the connection may stay in FIN-WAIT-2 for as long as the peer
	// keeps sending, so no timer is started.
	if (!sock_flag(sk, SOCK_DEAD)) {
		sk->state_change(sk);
		return 2;
	}
	// The FIN takes a sequence number but is not data. With rcv_nxt 500, a bare FIN ends at 501
	// and gives 500, which is not new data; ten bytes with a FIN end at 511 and give 510, which
	// is.
	const u32 fin = (tcp_hdr_flags(th) & TCPHDR_FIN) ? 1 : 0;
	if (tp->fin_wait2_time < 0 ||
	    (cb->seq_end != cb->seq && after(cb->seq_end - fin, tp->rcv_nxt))) {
		tcp_done(sk);
		tcp_count_ext(sk, NET_EXT_TCP_ABORT_ON_DATA);
		return 1;
	}
	int tmo = tp->fin_wait2_time ? tp->fin_wait2_time : tcp_settings().sysctl_tcp_fin_timeout;
	// The wait lasts at least 3.5 RTOs, so an RTO of 20 jiffies gives a floor of 70.
	const int floor = static_cast<int>(icsk->rto * 4 - icsk->rto / 2);
	if (tmo < floor)
		tmo = floor;
	// The full sock waits out just the part beyond TCP_TIMEWAIT_LEN on the keepalive timer.
	if (tmo > static_cast<int>(TCP_TIMEWAIT_LEN)) {
		inet_csk_reset_keepalive_timer(sk, static_cast<unsigned long>(tmo) - TCP_TIMEWAIT_LEN);
	} else if ((tcp_hdr_flags(th) & TCPHDR_FIN) || sock_owned_by_user(sk)) {
		inet_csk_reset_keepalive_timer(sk, static_cast<unsigned long>(tmo));
	} else {
		tcp_enter_timewait(sk, TCP_FIN_WAIT2, tmo);
		kfree_skb(skb);
		return 0;
	}
	return 2;
}

// Data after the receive direction was shut: the peer is told with a reset.
static bool
tcp_data_after_shutdown(sock *sk, const sk_buff *skb, const tcphdr *th)
{
	const tcp_connection *tp = tcp_sk(sk);
	const tcp_seg_cb *cb = tcp_cb(skb);
	const u32 fin = (tcp_hdr_flags(th) & TCPHDR_FIN) ? 1 : 0;
	return (sk->shutdown & RCV_SHUTDOWN) && cb->seq_end != cb->seq &&
	       after(cb->seq_end - fin, tp->rcv_nxt);
}

// Returns 1 when the caller must answer with a reset, in which case the skb has not been freed
// here, and 0 when the skb has been consumed.
int
tcp_rcv_state_process(sock *sk, sk_buff *skb, const tcphdr *th, unsigned) REQUIRES(bh_off, sk->lock)
{
	tcp_connection *tp = tcp_sk(sk);
	const tcp_seg_cb *cb = tcp_cb(skb);
	const u8 fl = tcp_hdr_flags(th);
	bool queued = false;

	// Cleared so that a timestamp from an earlier segment is not taken for one in this segment.
	tp->peer_opts.ts_seen = 0;
	switch (tcp_state(sk)) {
	case TCP_CLOSE:
		kfree_skb(skb);
		return 0;
	case TCP_LISTEN:
		if (fl & TCPHDR_ACK)
			return 1;
		if ((fl & TCPHDR_RST) || !(fl & TCPHDR_SYN) || (fl & TCPHDR_FIN)) {
			kfree_skb(skb);
			return 0;
		}
		if (inet_csk(sk)->family_ops->conn_request(sk, skb) < 0)
			return 1;
		consume_skb(skb);
		return 0;
	case TCP_SYN_SENT: {
		const int r = tcp_rcv_synsent(sk, skb, th);
		if (r >= 0)
			return r;
		tcp_finish_ack_or_urgent(sk, skb, th);
		return 0;
	}
	default:
		break;
	}

	if (request_sock *req = tp->fo_request) {
		// A Fast Open child whose handshake runs: the request judges the segment.
		if (!tcp_state_in(tcp_state(sk), TCPF_SYN_RECV | TCPF_FIN_WAIT1))
			tcp_warn_once_fastopen_state(sk);
		if (!tcp_check_req(sk, skb, req, nullptr, true)) {
			kfree_skb(skb);
			return 0;
		}
	}
	if (!(fl & (TCPHDR_ACK | TCPHDR_RST | TCPHDR_SYN))) {
		kfree_skb(skb);
		return 0;
	}
	// On false the skb is already freed and any answer sent. Since resets and SYNs end there, a
	// segment that gets past this line carries an ACK.
	if (!tcp_segment_acceptable(sk, skb, th, false))
		return 0;
	const bool acceptable =
		tcp_ack_segment_process(sk, skb, FLAG_SLOW_PATH | FLAG_UPDATE_TS_RECENT) > 0;

	switch (tcp_state(sk)) {
	case TCP_SYN_RECV:
		if (!acceptable)
			return 1;
		tcp_syn_recv_established(sk, skb, th);
		break;
	case TCP_FIN_WAIT1:
		if (request_sock *req = tp->fo_request) {
			if (!acceptable)
				return 1;
			reqsk_fastopen_detach(sk, req, false);
			tcp_rto_rearm_check(sk);
		}
		// Our FIN takes the last sequence number before write_end_seq, so equality means that the
		// FIN itself is acknowledged.
		if (tp->snd_una == tp->write_end_seq) {
			const int r = tcp_fin_wait1_acked(sk, skb, th);
			if (r != 2)
				return r;
		}
		break;
	case TCP_CLOSING:
		if (tp->snd_una == tp->write_end_seq) {
			tcp_enter_timewait(sk, TCP_TIME_WAIT, 0);
			kfree_skb(skb);
			return 0;
		}
		break;
	case TCP_LAST_ACK:
		if (tp->snd_una == tp->write_end_seq) {
			// The metrics are saved while the connection is still intact, before tcp_done tears it
			// down.
			tcp_metrics_save(sk);
			tcp_done(sk);
			kfree_skb(skb);
			return 0;
		}
		break;
	default:
		break;
	}

	tcp_urgent_process(sk, skb, th);

	// The state is read again because the steps above may have changed it. A connection that just
	// left SYN-RECV is now ESTABLISHED, so data on the handshake's last ACK is queued.
	switch (tcp_state(sk)) {
	case TCP_CLOSE_WAIT:
	case TCP_CLOSING:
	case TCP_LAST_ACK:
		// The peer's FIN has already been taken in these states, so a segment at or beyond rcv_nxt
		// has nothing to deliver and is freed at the end. Older ones go on as retransmissions.
		if (!before(cb->seq, tp->rcv_nxt))
			break;
		[[fallthrough]];
	case TCP_FIN_WAIT1:
	case TCP_FIN_WAIT2:
		if (tcp_data_after_shutdown(sk, skb, th)) {
			tcp_count_ext(sk, NET_EXT_TCP_ABORT_ON_DATA);
			tcp_peer_reset(sk);
			return 1;
		}
		[[fallthrough]];
	case TCP_ESTABLISHED:
		tcp_segment_data_queue(sk, skb);
		// The queue now owns the skb, so it must be neither read nor freed after this point.
		queued = true;
		break;
	default:
		break;
	}

	// Queueing the segment may have closed the connection, and then there is nothing left to send
	// or acknowledge.
	if (tcp_state(sk) != TCP_CLOSE) {
		tcp_data_send_check(sk);
		if (inet_csk_ack_scheduled(sk))
			tcp_ack_now_or_later(sk, true);
	}
	if (!queued)
		kfree_skb(skb);
	return 0;
}

} // namespace kernel

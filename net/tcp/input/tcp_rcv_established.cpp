// The receive routine of ESTABLISHED. Header prediction takes a pure ACK or in-order data
// with an unchanged window past validation and option parsing with one 32-bit compare and
// two sequence compares; everything else takes the slow path through the full checks.
#include <kernel/irq/bottom_half.h>
#include <kernel/net/core/datagram.h>
#include <kernel/net/tcp/tcp.h>
#include <kernel/net/tcp/tcp_ipv4.h>
#include <kernel/sched/task_state.h>

#include "../output/tcp_output.h"
#include "input_internal.h"

namespace kernel {

// The flags word with the reserved bits and PSH cleared.
constexpr u32 TCP_PRED_MASK = ~(0x0f000000u | (u32(TCPHDR_PSH) << 16));

void
tcp_fast_path_on(tcp_connection *tp)
{
	tp->fast_path_word = cpu_to_be32((u32(tp->header_len) << 26) | 0x00100000u |
					 (tp->snd_wnd >> tp->peer_opts.snd_scale));
}

void
tcp_fast_path_check(sock *sk) REQUIRES(sk->lock)
{
	tcp_connection *tp = tcp_sk(sk);
	if (skb_queue_empty(&tp->ooo_queue) && tp->rcv_wnd &&
	    atomic_read(&sk->rmem_alloc) < sk->rcvbuf && !tp->urg_byte)
		tcp_fast_path_on(tp);
}

static u32
tcp_flag_word(const tcphdr *th)
{
	return reinterpret_cast<const u32 *>(th)[3];
}

// The data-send check: push what waits, then see whether writers may go on.
void
tcp_data_send_check(sock *sk) REQUIRES(sk->lock)
{
	if (sk->send_head)
		tcp_push_pending(sk, tcp_effective_mss(sk), tcp_sk(sk)->nagle_mode);
	tcp_write_space_check(sk);
}

static void
tcp_ack_scheduled_decision(sock *sk, bool ofo_counts) REQUIRES(sk->lock)
{
	if (inet_csk_ack_scheduled(sk))
		tcp_ack_now_or_later(sk, ofo_counts);
}

// Copies the whole payload to a reader sleeping in the receive call: whether it did.
static bool
tcp_copy_to_reader(sock *sk, sk_buff *skb, unsigned hdrlen, unsigned payload)
	REQUIRES(sk->lock, bh_off)
{
	tcp_connection *tp = tcp_sk(sk);
	if (tp->reader_task != get_current() || tp->read_seq != tp->rcv_nxt ||
	    payload > static_cast<unsigned>(tp->reader_len) || !sock_owned_by_user(sk))
		return false;
	local_bh_enable();
	int err;
	if (skb->ip_summed == CSUM_UNNECESSARY || skb->ip_summed == CSUM_PARTIAL ||
	    skb->csum_verified)
		err = skb_copy_datagram_iovec(skb, static_cast<int>(hdrlen), tp->reader_iov,
					      static_cast<int>(payload));
	else
		err = skb_copy_and_csum_datagram_iovec(skb, static_cast<int>(hdrlen), tp->reader_iov);
	local_bh_disable();
	if (err)
		return false;
	tp->reader_len -= static_cast<int>(payload);
	tp->read_seq += payload;
	tcp_rcvbuf_autotune(sk);
	return true;
}

// The receiver's RTT from the echoed time stamp of a full-sized segment, smoothed by 1/8;
// in line, as every data segment of a connection with time stamps takes it.
[[gnu::always_inline]] static inline void
tcp_rcv_rtt_from_timestamp(sock *sk, const sk_buff *skb)
{
	tcp_connection *tp = tcp_sk(sk);
	const tcp_seg_cb *cb = tcp_cb(skb);
	if (!tp->peer_opts.ts_ecr_in ||
	    cb->seq_end - cb->seq < inet_csk(sk)->ack_state.rcv_mss_est)
		return;
	u32 sample = tcp_time_stamp() - tp->peer_opts.ts_ecr_in;
	if (!sample || static_cast<s32>(sample) < 0)
		sample = 1;
	auto &p = tp->rcv_rtt_probe;
	if (!p.rtt)
		p.rtt = sample << 3;
	else
		p.rtt = p.rtt + sample - (p.rtt >> 3);
}

[[gnu::always_inline]] static inline void
tcp_store_ts_recent_if_in_order(tcp_connection *tp)
{
	if (tp->header_len == sizeof(tcphdr) + 12 && tp->rcv_nxt == tp->rcv_wnd_base)
		tcp_store_ts_recent(tp);
}

static void
tcp_rcv_slow_path(sock *sk, sk_buff *skb, const tcphdr *th, unsigned len, bool validated)
	REQUIRES(bh_off, sk->lock);

void
tcp_rcv_established(sock *sk, sk_buff *skb, const tcphdr *th, unsigned len)
	REQUIRES(bh_off, sk->lock)
{
	tcp_connection *tp = tcp_sk(sk);
	tcp_seg_cb *cb = tcp_cb(skb);

	if (!sk->rx_dst && inet_csk(sk)->family_ops->sk_rx_dst_set)
		inet_csk(sk)->family_ops->sk_rx_dst_set(sk, skb);
	tp->peer_opts.ts_seen = 0;

	const unsigned hdrlen = tp->header_len;
	if ((tcp_flag_word(th) & cpu_to_be32(TCP_PRED_MASK)) != tp->fast_path_word ||
	    cb->seq != tp->rcv_nxt || after(cb->ack_num, tp->snd_nxt)) {
		tcp_rcv_slow_path(sk, skb, th, len, false);
		return;
	}
	if (hdrlen == sizeof(tcphdr) + 12) {
		if (!tcp_read_aligned_tsopt(tp, th) ||
		    static_cast<s32>(tp->peer_opts.ts_val_in - tp->peer_opts.ts_echo) < 0) {
			tcp_rcv_slow_path(sk, skb, th, len, false);
			return;
		}
	}

	if (len <= hdrlen) {
		if (len < hdrlen) {
			tcp_count(sk, TCP_MIB_INERRS);
			kfree_skb(skb);
			return;
		}
		tcp_store_ts_recent_if_in_order(tp);
		(void)tcp_ack_segment_process(sk, skb, 0);
		consume_skb(skb);
		tcp_data_send_check(sk);
		return;
	}

	const unsigned payload = len - hdrlen;
	bool eaten = false;
	bool stolen = false;
	bool copied = false;
	if (tcp_copy_to_reader(sk, skb, hdrlen, payload)) {
		tcp_store_ts_recent_if_in_order(tp);
		tcp_rcv_rtt_from_timestamp(sk, skb);
		(void)skb_pull(skb, hdrlen);
		tp->rcv_nxt = cb->seq_end;
		tcp_count_ext(sk, NET_EXT_TCP_HP_HITS_TO_USER);
		copied = eaten = true;
	} else {
		if (tcp_verify_checksum_user(sk, skb)) {
			tcp_count(sk, TCP_MIB_CSUMERRORS);
			tcp_count(sk, TCP_MIB_INERRS);
			kfree_skb(skb);
			return;
		}
		if (static_cast<int>(skb->mem_size) > sk->forward_alloc) {
			// Memory must be admitted first: the slow path's ACK step does that.
			tcp_rcv_slow_path(sk, skb, th, len, true);
			return;
		}
		tcp_store_ts_recent_if_in_order(tp);
		tcp_rcv_rtt_from_timestamp(sk, skb);
		tcp_count_ext(sk, NET_EXT_TCP_HP_HITS);
		eaten = tcp_append_in_order(sk, skb, hdrlen, &stolen) == 1;
	}

	tcp_note_data_arrival(sk, skb);
	bool decide = true;
	if (cb->ack_num != tp->snd_una) {
		(void)tcp_ack_segment_process(sk, skb, FLAG_DATA);
		tcp_data_send_check(sk);
		decide = inet_csk_ack_scheduled(sk);
	}
	if (decide)
		tcp_ack_now_or_later(sk, false);
	if (eaten)
		kfree_skb_partial(skb, copied ? false : stolen);
	sk->data_ready(sk);
}

static void
tcp_rcv_slow_path(sock *sk, sk_buff *skb, const tcphdr *th, unsigned len, bool validated)
	REQUIRES(bh_off, sk->lock)
{
	if (!validated) {
		if (len < tcp_hdr_len(th) || tcp_verify_checksum_user(sk, skb)) {
			tcp_count(sk, TCP_MIB_CSUMERRORS);
			tcp_count(sk, TCP_MIB_INERRS);
			kfree_skb(skb);
			return;
		}
		if (!(tcp_hdr_flags(th) & (TCPHDR_ACK | TCPHDR_RST | TCPHDR_SYN))) {
			kfree_skb(skb);
			return;
		}
		if (!tcp_segment_acceptable(sk, skb, th, true))
			return;
	}
	if (tcp_ack_segment_process(sk, skb, FLAG_SLOW_PATH | FLAG_UPDATE_TS_RECENT) < 0) {
		kfree_skb(skb);
		return;
	}
	tcp_rcv_rtt_from_timestamp(sk, skb);
	tcp_urgent_process(sk, skb, th);
	tcp_segment_data_queue(sk, skb);
	tcp_data_send_check(sk);
	tcp_ack_scheduled_decision(sk, true);
}

} // namespace kernel

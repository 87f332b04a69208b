// Where the payload of an accepted segment goes: straight into a waiting reader's buffer,
// onto the receive queue in order (merged into its tail when that fits), or to the
// out-of-order queue; old and partly old data is D-SACKed and answered at once, data beyond
// the window is dropped with an immediate ACK.
#include <kernel/irq/bottom_half.h>
#include <kernel/net/core/datagram.h>
#include <kernel/net/core/sock_mem.h>
#include <kernel/net/tcp/tcp.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/task_state.h>

#include "input_internal.h"

namespace kernel {

u32
tcp_receive_window(const tcp_connection *tp)
{
	const s32 win = static_cast<s32>(tp->rcv_wnd_base + tp->rcv_wnd - tp->rcv_nxt);
	return win < 0 ? 0 : static_cast<u32>(win);
}

bool
tcp_merge_into_tail(sock *sk, sk_buff *tail, sk_buff *skb, bool *stolen)
{
	*stolen = false;
	if (!tail || tcp_cb(tail)->seq_end != tcp_cb(skb)->seq)
		return false;
	if ((tcp_cb(tail)->hdr_flags | tcp_cb(skb)->hdr_flags) & (TCPHDR_SYN | TCPHDR_FIN))
		return false;
	if (skb_cloned(tail) || skb_is_nonlinear(tail) || skb_tailroom(tail) < static_cast<int>(skb->len))
		return false;
	// Copying into the tail's room costs no true size: the buffer heads stay few.
	if (skb_copy_bits(skb, 0, skb_put(tail, skb->len), static_cast<int>(skb->len))) {
		skb_trim(tail, tail->len - skb->len);
		return false;
	}
	tcp_count_ext(sk, NET_EXT_TCP_RCV_COALESCE);
	tcp_cb(tail)->seq_end = tcp_cb(skb)->seq_end;
	tcp_cb(tail)->ack_num = tcp_cb(skb)->ack_num;
	tcp_cb(tail)->hdr_flags |= tcp_cb(skb)->hdr_flags;
	return true;
}

int
tcp_append_in_order(sock *sk, sk_buff *skb, unsigned hdrlen, bool *stolen)
{
	(void)skb_pull(skb, hdrlen);
	sk_buff *tail = skb_peek_tail(&sk->receive_queue);
	const bool merged = tcp_merge_into_tail(sk, tail, skb, stolen);
	tcp_sk(sk)->rcv_nxt = tcp_cb(skb)->seq_end;
	if (!merged) {
		tcp_receive_queue_append(sk, skb);
		skb_set_owner_r(skb, sk);
	}
	return merged ? 1 : 0;
}

// Copies what the sleeping reader still wants: the bytes copied, 0 when nothing could be.
static unsigned
tcp_direct_copy(sock *sk, sk_buff *skb) REQUIRES(bh_off, sk->lock)
{
	tcp_connection *tp = tcp_sk(sk);
	if (tp->reader_task != get_current() || tp->read_seq != tp->rcv_nxt ||
	    tp->reader_len <= 0 || !sock_owned_by_user(sk) || tp->urg_byte)
		return 0;
	const unsigned chunk = skb->len < static_cast<unsigned>(tp->reader_len)
				       ? skb->len
				       : static_cast<unsigned>(tp->reader_len);
	local_bh_enable();
	const int err = skb_copy_datagram_iovec(skb, 0, tp->reader_iov, static_cast<int>(chunk));
	local_bh_disable();
	if (err)
		return 0;
	tp->reader_len -= static_cast<int>(chunk);
	tp->read_seq += chunk;
	tcp_rcvbuf_autotune(sk);
	return chunk;
}

static void
tcp_out_of_window(sock *sk, sk_buff *skb)
{
	tcp_enter_quickack_mode(sk);
	inet_csk_schedule_ack(sk);
	kfree_skb(skb);
}

// Accepts data that reaches rcv_nxt. A partly old segment keeps its old head: the receive
// call reads from read_seq - seq into it.
static void
tcp_queue_in_order(sock *sk, sk_buff *skb, bool admit_always) REQUIRES(bh_off, sk->lock)
{
	tcp_connection *tp = tcp_sk(sk);
	const unsigned payload = skb->len;
	bool eaten = false;
	bool stolen = false;
	unsigned copied = 0;

	if (!admit_always)
		copied = tcp_direct_copy(sk, skb);
	if (copied && copied == skb->len) {
		eaten = true;
		tp->rcv_nxt = tcp_cb(skb)->seq_end;
	} else {
		if (!copied && tcp_rcv_memory_admit(sk, skb, skb->mem_size)) {
			kfree_skb(skb);
			return;
		}
		eaten = tcp_append_in_order(sk, skb, 0, &stolen) == 1;
	}
	tp->rcv_nxt = tcp_cb(skb)->seq_end;
	if (payload)
		tcp_note_data_arrival(sk, skb);
	const bool fin = tcp_cb(skb)->hdr_flags & TCPHDR_FIN;
	if (fin)
		tcp_fin(sk);
	if (!skb_queue_empty(&tp->ooo_queue)) {
		tcp_ooo_queue_drain(sk);
		// RFC 5681 4.2: the ACK that fills a hole goes out at once.
		if (skb_queue_empty(&tp->ooo_queue))
			inet_csk(sk)->ack_state.interactive = 0;
	}
	if (tp->peer_opts.sack_blocks)
		tcp_sack_blocks_remove_covered(tp);
	tcp_fast_path_check(sk);
	if (eaten)
		kfree_skb_partial(skb, stolen);
	if (!sock_flag(sk, SOCK_DEAD))
		sk->data_ready(sk);
}

void
tcp_segment_data_queue(sock *sk, sk_buff *skb) REQUIRES(bh_off, sk->lock)
{
	tcp_connection *tp = tcp_sk(sk);
	tcp_seg_cb *cb = tcp_cb(skb);

	if (cb->seq == cb->seq_end) {
		consume_skb(skb);
		return;
	}
	skb_dst_drop(skb);
	(void)skb_pull(skb, tcp_hdr_len_of(skb));
	if (cb->hdr_flags & TCPHDR_CWR)
		tp->ecn_bits &= static_cast<u8>(~TCP_ECN_DEMAND_CWR);
	tp->peer_opts.dsack_due = 0;

	if (cb->seq == tp->rcv_nxt) {
		if (!tcp_receive_window(tp)) {
			tcp_out_of_window(sk, skb);
			return;
		}
		tcp_queue_in_order(sk, skb, false);
		return;
	}
	if (!after(cb->seq_end, tp->rcv_nxt)) {
		tcp_count_ext(sk, NET_EXT_TCP_DELAYED_ACK_LOST);
		tcp_dsack_record(sk, cb->seq, cb->seq_end);
		tcp_out_of_window(sk, skb);
		return;
	}
	if (!before(cb->seq, tp->rcv_nxt + tcp_receive_window(tp))) {
		tcp_out_of_window(sk, skb);
		return;
	}
	tcp_enter_quickack_mode(sk);
	if (before(cb->seq, tp->rcv_nxt)) {
		if (sock_flag(sk, SOCK_DBG))
			printk(KERN_DEBUG "partial packet: rcv_next %X seq %X - %X\n", tp->rcv_nxt,
			       cb->seq, cb->seq_end);
		tcp_dsack_record(sk, cb->seq, tp->rcv_nxt);
		if (!tcp_receive_window(tp)) {
			tcp_out_of_window(sk, skb);
			return;
		}
		tcp_queue_in_order(sk, skb, true);
		return;
	}
	tcp_ooo_queue_segment(sk, skb);
}

} // namespace kernel

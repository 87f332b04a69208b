// Queue surgery on send buffers: splitting one at a length (the tail becomes a new buffer
// after it), trimming acknowledged bytes off the head, and keeping the flight counters
// right when a buffer's segment count changes.
#include <kernel/errno.h>
#include <kernel/net/core/skb_queue.h>
#include <kernel/net/core/sock_mem.h>
#include <kernel/printk/bug.h>

#include "tcp_output_local.h"

namespace kernel {

// Cuts, trims and accounts for buffers on a sock's write queue, with the sock lock held. A split
// allocates an empty buffer, copies the tail into it, charges it to the sock, divides the sequence
// range and flags, and links it behind the old one. Flight counters move only if the buffer was
// already sent; an unsent one is counted later, by tcp_note_new_data_sent. Charging adds mem_size
// to wmem_queued and freeing takes it off, so a head trim has to lower both together.
sk_buff *
tcp_alloc_queue_segment(sock *sk, unsigned size, gfp_t gfp) REQUIRES(sk->lock)
{
	sk_buff *skb = alloc_skb_fclone(size + MAX_TCP_HEADER, gfp);
	if (!skb)
		return nullptr;
	// This only reserves quota. wmem_queued does not move until tcp_charge_queued, so a split that
	// fails halfway can drop the new buffer with plain __kfree_skb.
	if (!sk_wmem_schedule(sk, static_cast<int>(skb->mem_size))) {
		__kfree_skb(skb);
		return nullptr;
	}
	skb_reserve(skb, MAX_TCP_HEADER);
	skb->ip_summed = CSUM_PARTIAL;
	return skb;
}

void
tcp_charge_queued(sock *sk, sk_buff *skb) REQUIRES(sk->lock)
{
	sk->wmem_queued += static_cast<int>(skb->mem_size);
	sk_mem_charge(sk, static_cast<int>(skb->mem_size));
}

void
tcp_free_queued(sock *sk, sk_buff *skb) REQUIRES(sk->lock)
{
	sk->wmem_queued -= static_cast<int>(skb->mem_size);
	sk_mem_uncharge(sk, static_cast<int>(skb->mem_size));
	__kfree_skb(skb);
}

void
tcp_output_warn_once(bool *warned, int line)
{
	if (*warned)
		return;
	*warned = true;
	warn_slowpath_null("net/ipv4/tcp_output", line);
}

// A negative decrement adds segments. A sent buffer of 2800 bytes that counted as 2, cut at 1000
// with an MSS of 1000, becomes 1 + 2 segments: diff is -1, and subtracting its unsigned form wraps
// around to raise in_flight by one.
void
tcp_seg_count_adjust(sock *sk, const sk_buff *skb, int decrement)
{
	tcp_connection *tp = tcp_sk(sk);
	const u8 tags = TCP_SKB_CB(skb)->sack_tags;
	const u32 d = static_cast<u32>(decrement);

	tp->in_flight -= d;
	if (tags & TCPCB_SACKED_ACKED)
		tp->sacked_count -= d;
	if (tags & TCPCB_SACKED_RETRANS)
		tp->rexmit_in_flight -= d;
	if (tags & TCPCB_LOST)
		tp->lost_count -= d;
	if ((tp->peer_opts.sack_on & TCP_SACK_SEEN) && tp->sacked_count) {
		const u32 highest = tp->highest_sacked ? TCP_SKB_CB(tp->highest_sacked)->seq
						       : tp->snd_nxt;
		if (before(TCP_SKB_CB(skb)->seq, highest))
			tp->fack_count -= d;
	}
	// Without SACK, sacked_count is an estimate from duplicate ACKs, not a sum over tagged
	// buffers, so the decrement is capped to keep it from wrapping below zero.
	if (!(tp->peer_opts.sack_on & TCP_SACK_SEEN) && decrement > 0)
		tp->sacked_count -= min_of(tp->sacked_count, d);
	if (tp->lost_hint && before(TCP_SKB_CB(skb)->seq, TCP_SKB_CB(tp->lost_hint)->seq) &&
	    ((tp->peer_opts.sack_on & TCP_FACK_ENABLED) || (tags & TCPCB_SACKED_ACKED)))
		tp->lost_hint_count -= decrement;
	static bool warned;
	if (tp->sacked_count + tp->lost_count > tp->in_flight)
		tcp_output_warn_once(&warned, __LINE__);
}

int
tcp_split_segment(sock *sk, sk_buff *skb, u32 len, unsigned mss, gfp_t gfp) REQUIRES(sk->lock)
{
	static bool warned;
	if (len > skb->len) {
		tcp_output_warn_once(&warned, __LINE__);
		return -EINVAL;
	}
	if (skb_unclone(skb, gfp))
		return -ENOMEM;
	const u32 tail_len = skb->len - len;
	sk_buff *buff = tcp_alloc_queue_segment(sk, tail_len, gfp);
	if (!buff)
		return -ENOMEM;
	// The tail goes into the new buffer as linear bytes; the old one keeps its head.
	if (skb_copy_bits(skb, static_cast<int>(len), skb_put(buff, tail_len),
			  static_cast<int>(tail_len)) ||
	    pskb_trim(skb, len)) {
		__kfree_skb(buff);
		return -ENOMEM;
	}
	tcp_charge_queued(sk, buff);

	tcp_seg_cb *old_cb = TCP_SKB_CB(skb);
	tcp_seg_cb *new_cb = TCP_SKB_CB(buff);
	new_cb->seq = old_cb->seq + len;
	new_cb->seq_end = old_cb->seq_end;
	old_cb->seq_end = new_cb->seq;
	new_cb->hdr_flags = old_cb->hdr_flags;
	// FIN and PSH belong to the end of the data, so only the tail keeps them.
	old_cb->hdr_flags = static_cast<u8>(old_cb->hdr_flags & ~(TCPHDR_FIN | TCPHDR_PSH));
	new_cb->sack_tags = old_cb->sack_tags;
	new_cb->ack_num = old_cb->ack_num;
	skb->ip_summed = CSUM_PARTIAL;
	buff->ip_summed = CSUM_PARTIAL;
	*tcp_seg_send_time(buff) = *tcp_seg_send_time(skb);

	const u32 old_count = old_cb->tso_segs;
	tcp_seg_set_tso_count(sk, skb, mss);
	tcp_seg_set_tso_count(sk, buff, mss);
	// Already sent: the flight counts the pieces now.
	tcp_connection *tp = tcp_sk(sk);
	if (!before(tp->snd_nxt, new_cb->seq_end)) {
		const int diff = static_cast<int>(old_count) -
				 static_cast<int>(old_cb->tso_segs + new_cb->tso_segs);
		if (diff)
			tcp_seg_count_adjust(sk, skb, diff);
	}
	__skb_insert(buff, skb, skb->next, &sk->write_queue);
	return 0;
}

int
tcp_seg_trim_acked_head(sock *sk, sk_buff *skb, u32 len) REQUIRES(sk->lock)
{
	if (skb_unclone(skb, GFP_ATOMIC))
		return -ENOMEM;
	if (!pskb_may_pull(skb, len))
		return -ENOMEM;
	skb_pull(skb, len);
	// tcp_resend_segment passes snd_una - seq: with seq 1000 and snd_una 1500, 500 bytes go and
	// the buffer now starts at snd_una.
	TCP_SKB_CB(skb)->seq += len;
	skb->ip_summed = CSUM_PARTIAL;
	skb->mem_size -= len;
	sk->wmem_queued -= static_cast<int>(len);
	sk_mem_uncharge(sk, static_cast<int>(len));
	if (TCP_SKB_CB(skb)->tso_segs > 1)
		tcp_seg_set_tso_count(sk, skb, skb_shinfo(skb)->gso_size ? skb_shinfo(skb)->gso_size
									   : skb->len);
	return 0;
}

} // namespace kernel

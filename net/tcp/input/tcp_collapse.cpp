// Compacting queued receive data under memory pressure: runs of buffers that hold little
// data for their true size (one small segment in a large head, say) are copied into
// page-sized linear buffers and the old ones freed, so the same bytes cost less memory.
// The out-of-order queue is compacted run by run (a run: buffers whose ranges touch or
// overlap), the receive queue over what the reader has not taken yet. SYN and FIN buffers
// are never copied: their flags end a run. Runs under the sock's lock.
#include <kernel/net/core/skb_queue.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/core/sock_mem.h>
#include <kernel/net/tcp/tcp.h>

#include "input_internal.h"

namespace kernel {

namespace {

// One page less its shared block: the largest linear buffer a collapse builds.
constexpr u32 TCP_COLLAPSE_BUFFER_MAX = 3904;

sk_buff *
tcp_queue_next(skb_queue *q, sk_buff *skb)
{
	return skb->next == skb_queue_as_skb(q) ? nullptr : skb->next;
}

bool
tcp_syn_or_fin(const sk_buff *skb)
{
	return tcp_cb(skb)->hdr_flags & (TCPHDR_SYN | TCPHDR_FIN);
}

// Frees an old buffer whose data a collapse holds now (or that held nothing new); the
// buffer after it, or null at the queue's end.
sk_buff *
tcp_collapse_unlink_one(sock *sk, skb_queue *q, sk_buff *skb)
{
	sk_buff *next = tcp_queue_next(q, skb);
	__skb_unlink(skb, q);
	__kfree_skb(skb);
	tcp_count_ext(sk, NET_EXT_TCP_RCV_COLLAPSED);
	return next;
}

// The first buffer from skb worth copying, with *start moved past the compact ones before
// it; null when there is none before stop.
sk_buff *
tcp_collapse_first(sock *sk, skb_queue *q, sk_buff *skb, sk_buff *stop, u32 *start)
{
	while (skb && skb != stop) {
		const tcp_seg_cb *cb = tcp_cb(skb);
		if (!before(*start, cb->seq_end)) {
			skb = tcp_collapse_unlink_one(sk, q, skb);
			continue;
		}
		if (!tcp_syn_or_fin(skb) &&
		    (tcp_win_from_space(int(skb->mem_size)) > int(skb->len) ||
		     before(cb->seq, *start)))
			return skb;
		sk_buff *next = tcp_queue_next(q, skb);
		if (next && next != stop && cb->seq_end != tcp_cb(next)->seq)
			return skb;
		*start = cb->seq_end;
		skb = next;
	}
	return nullptr;
}

} // namespace

void
tcp_collapse_range(sock *sk, skb_queue *q, sk_buff *head, sk_buff *stop, u32 start, u32 end)
{
	sk_buff *skb = tcp_collapse_first(sk, q, head, stop, &start);
	if (!skb || tcp_syn_or_fin(skb))
		return;

	while (before(start, end)) {
		u32 room = end - start;
		if (room > TCP_COLLAPSE_BUFFER_MAX)
			room = TCP_COLLAPSE_BUFFER_MAX;
		sk_buff *nskb = alloc_skb(room, GFP_ATOMIC);
		if (!nskb)
			return;
		__builtin_memcpy(nskb->control_block, skb->control_block, sizeof(nskb->control_block));
		tcp_cb(nskb)->seq = tcp_cb(nskb)->seq_end = start;
		__skb_insert(nskb, skb->prev, skb, q);
		skb_set_owner_r(nskb, sk);

		while (room > 0) {
			const tcp_seg_cb *cb = tcp_cb(skb);
			// A hole in what should be contiguous: nothing to copy it from.
			if (before(start, cb->seq))
				return;
			const u32 offset = start - cb->seq;
			u32 size = cb->seq_end - start;
			if (size > 0) {
				if (size > room)
					size = room;
				if (skb_copy_bits(skb, int(offset), skb_put(nskb, size), int(size)) < 0)
					return;
				tcp_cb(nskb)->seq_end += size;
				room -= size;
				start += size;
			}
			if (!before(start, cb->seq_end)) {
				skb = tcp_collapse_unlink_one(sk, q, skb);
				if (!skb || skb == stop || tcp_syn_or_fin(skb))
					return;
			}
		}
	}
}

void
tcp_collapse_ooo_queue(sock *sk)
{
	skb_queue *q = &tcp_sk(sk)->ooo_queue;
	sk_buff *head = skb_peek(q);
	if (!head)
		return;
	u32 start = tcp_cb(head)->seq, end = tcp_cb(head)->seq_end;
	for (sk_buff *skb = tcp_queue_next(q, head);; skb = tcp_queue_next(q, skb)) {
		if (!skb || after(tcp_cb(skb)->seq, end) || before(tcp_cb(skb)->seq_end, start)) {
			// The run ends before skb, which the collapse leaves in place.
			tcp_collapse_range(sk, q, head, skb, start, end);
			if (!skb)
				return;
			head = skb;
			start = tcp_cb(skb)->seq;
			end = tcp_cb(skb)->seq_end;
			continue;
		}
		if (before(tcp_cb(skb)->seq, start))
			start = tcp_cb(skb)->seq;
		if (after(tcp_cb(skb)->seq_end, end))
			end = tcp_cb(skb)->seq_end;
	}
}

void
tcp_collapse_receive_queue(sock *sk)
{
	tcp_connection *tp = tcp_sk(sk);
	if (sk_buff *head = skb_peek(&sk->receive_queue))
		tcp_collapse_range(sk, &sk->receive_queue, head, nullptr, tp->read_seq, tp->rcv_nxt);
}

} // namespace kernel

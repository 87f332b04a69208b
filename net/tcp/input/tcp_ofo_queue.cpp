// The out-of-order queue, ordered by sequence and searched from its tail where new data
// usually lands, and the SACK and D-SACK blocks that describe it to the peer: the first
// block is always the range changed last (RFC 2018), at most four are kept.
#include <kernel/net/core/sock_mem.h>
#include <kernel/net/tcp/tcp.h>
#include <kernel/printk/printk.h>

#include "input_internal.h"

namespace kernel {

// ---- D-SACK ----

void
tcp_dsack_record(sock *sk, u32 start, u32 end)
{
	tcp_connection *tp = tcp_sk(sk);
	if (!(tp->peer_opts.sack_on & TCP_SACK_SEEN) || !tcp_settings().sysctl_tcp_dsack)
		return;
	// A start below rcv_nxt repeats data already received in order; any other start repeats data
	// still on the out-of-order queue.
	tcp_count_ext(sk, before(start, tp->rcv_nxt) ? NET_EXT_TCP_DSACK_OLD_SENT
						      : NET_EXT_TCP_DSACK_OFO_SENT);
	tp->peer_opts.dsack_due = 1;
	tp->dsack_out[0] = {start, end};
}

// Grows the pending D-SACK, or records a first one when none is due. There is a single slot, so a
// range that neither overlaps nor adjoins it is left out: with 1500-2000 pending, 3000-4000
// changes nothing.
void
tcp_dsack_widen(sock *sk, u32 start, u32 end)
{
	tcp_connection *tp = tcp_sk(sk);
	tcp_sack_block &d = tp->dsack_out[0];
	if (!tp->peer_opts.dsack_due) {
		tcp_dsack_record(sk, start, end);
		return;
	}
	if (!after(start, d.end_seq) && !after(d.start_seq, end)) {
		if (before(start, d.start_seq))
			d.start_seq = start;
		if (after(end, d.end_seq))
			d.end_seq = end;
	}
}

// ---- SACK blocks ----

static bool
tcp_sack_touches(const tcp_sack_block &b, u32 start, u32 end)
{
	// End sequences are exclusive, so adjacent ranges count as touching: 100-200 and 200-300
	// become one block.
	return !before(end, b.start_seq) && !after(start, b.end_seq);
}

static void
tcp_sack_extend(tcp_sack_block &b, u32 start, u32 end)
{
	if (before(start, b.start_seq))
		b.start_seq = start;
	if (after(end, b.end_seq))
		b.end_seq = end;
}

// Closes the gap block i leaves in the n blocks of sp; the new count.
static unsigned
tcp_sack_remove_at(tcp_sack_block *sp, unsigned i, unsigned n)
{
	for (unsigned j = i; j + 1 < n; j++)
		sp[j] = sp[j + 1];
	return n - 1;
}

// The front block absorbs every later block it now touches.
static void
tcp_sack_front_absorb(tcp_connection *tp)
{
	tcp_sack_block *sp = tp->sack_out;
	unsigned n = tp->peer_opts.sack_blocks;
	// One pass is enough: the later blocks do not touch one another, so absorbing one cannot bring
	// a skipped one into reach. After a removal i stays put, as the next block has moved into its
	// slot.
	for (unsigned i = 1; i < n;) {
		if (tcp_sack_touches(sp[0], sp[i].start_seq, sp[i].end_seq)) {
			tcp_sack_extend(sp[0], sp[i].start_seq, sp[i].end_seq);
			n = tcp_sack_remove_at(sp, i, n);
		} else {
			i++;
		}
	}
	tp->peer_opts.sack_blocks = static_cast<u8>(n);
}

// Leaves the range in the front block, joined with whatever it touches. Adding 1500-5500 to
// 5000-6000, 3000-4000, 1000-2000 first makes the front 1500-6000, then absorbs the other two,
// leaving only 1000-6000.
void
tcp_sack_blocks_add(tcp_connection *tp, u32 start, u32 end)
{
	tcp_sack_block *sp = tp->sack_out;
	unsigned n = tp->peer_opts.sack_blocks;

	for (unsigned i = 0; i < n; i++) {
		if (!tcp_sack_touches(sp[i], start, end))
			continue;
		tcp_sack_block b = sp[i];
		tcp_sack_extend(b, start, end);
		// The shift overwrites slot i, which is why the grown block was built in a copy.
		for (; i > 0; i--)
			sp[i] = sp[i - 1];
		sp[0] = b;
		if (n > 1)
			tcp_sack_front_absorb(tp);
		return;
	}
	if (n == 4)
		n--;		// the oldest range is forgotten
	for (unsigned i = n; i > 0; i--)
		sp[i] = sp[i - 1];
	sp[0] = {start, end};
	tp->peer_opts.sack_blocks = static_cast<u8>(n + 1);
}

void
tcp_sack_blocks_remove_covered(tcp_connection *tp)
{
	if (skb_queue_empty(&tp->ooo_queue)) {
		tp->peer_opts.sack_blocks = 0;
		return;
	}
	tcp_sack_block *sp = tp->sack_out;
	unsigned n = tp->peer_opts.sack_blocks;
	for (unsigned i = 0; i < n;) {
		// A block goes once its start is at or below rcv_nxt; an end beyond that is only logged.
		// rcv_nxt must therefore already cover what was drained.
		if (!after(sp[i].start_seq, tp->rcv_nxt)) {
			if (after(sp[i].end_seq, tp->rcv_nxt))
				printk(KERN_WARNING "TCP: SACK block %u-%u reaches past rcv_nxt %u\n",
				       sp[i].start_seq, sp[i].end_seq, tp->rcv_nxt);
			n = tcp_sack_remove_at(sp, i, n);
		} else {
			i++;
		}
	}
	tp->peer_opts.sack_blocks = static_cast<u8>(n);
}

// ---- The queue ----

// The queue belongs to the sock's lock holder alone: no interrupt masking is needed.
static void
ooo_insert_after(skb_queue *q, sk_buff *prev, sk_buff *skb)
{
	__skb_insert(skb, prev, prev->next, q);
}

static void
tcp_ooo_charge(sock *sk, sk_buff *skb) REQUIRES(sk->lock)
{
	tcp_rcv_ssthresh_grow(sk, skb);
	skb_set_owner_r(skb, sk);
}

void
tcp_ooo_queue_segment(sock *sk, sk_buff *skb) REQUIRES(sk->lock)
{
	tcp_connection *tp = tcp_sk(sk);
	skb_queue *q = &tp->ooo_queue;
	const u32 seq = tcp_cb(skb)->seq;
	u32 end_seq = tcp_cb(skb)->seq_end;
	const bool sack = tp->peer_opts.sack_on & TCP_SACK_SEEN;

	tcp_ecn_note_ce(sk, skb);
	if (tcp_rcv_memory_admit(sk, skb, skb->mem_size)) {
		tcp_count_ext(sk, NET_EXT_TCP_OFO_DROP);
		kfree_skb(skb);
		return;
	}
	// Zero matches no real header, whose data offset is never zero, so the segments that follow
	// take the slow path.
	tp->fast_path_word = 0;
	inet_csk_schedule_ack(sk);
	tcp_count_ext(sk, NET_EXT_TCP_OFO_QUEUE);
	if (sock_flag(sk, SOCK_DBG))
		printk(KERN_DEBUG "out of order segment: rcv_next %X seq %X - %X\n", tp->rcv_nxt,
		       seq, end_seq);

	// Read only after admission, which may prune memory and so collapse or empty this very queue.
	sk_buff *tail = skb_peek_tail(q);
	if (!tail) {
		if (sack) {
			tp->peer_opts.sack_blocks = 1;
			tp->sack_out[0] = {seq, end_seq};
		}
		ooo_insert_after(q, q->prev, skb);
		tcp_ooo_charge(sk, skb);
		return;
	}

	if (seq == tcp_cb(tail)->seq_end) {
		bool stolen;
		const bool merged = tcp_merge_into_tail(sk, tail, skb, &stolen);
		if (merged) {
			tcp_rcv_ssthresh_grow(sk, skb);
			kfree_skb_partial(skb, stolen);
			// The buffer is gone; null makes the steps below skip charging it.
			skb = nullptr;
		} else {
			ooo_insert_after(q, tail, skb);
		}
		// Consecutive arrivals behind one hole end here: a front block 2000-3000 and a segment
		// 3000-4000 give 2000-4000 with no search or merging of blocks.
		if (sack && tp->peer_opts.sack_blocks && tp->sack_out[0].end_seq == seq) {
			tp->sack_out[0].end_seq = end_seq;
			if (skb)
				tcp_ooo_charge(sk, skb);
			return;
		}
		if (sack)
			tcp_sack_blocks_add(tp, seq, end_seq);
		if (skb)
			tcp_ooo_charge(sk, skb);
		return;
	}

	// The last queued buffer that does not start after seq.
	sk_buff *prev = tail;
	while (prev != skb_queue_as_skb(q) && after(tcp_cb(prev)->seq, seq))
		prev = prev->prev;
	if (prev == skb_queue_as_skb(q))
		prev = nullptr;
	if (prev && before(seq, tcp_cb(prev)->seq_end)) {
		if (!after(end_seq, tcp_cb(prev)->seq_end)) {
			tcp_count_ext(sk, NET_EXT_TCP_OFO_MERGE);
			kfree_skb(skb);
			tcp_dsack_record(sk, seq, end_seq);
			if (sack)
				tcp_sack_blocks_add(tp, seq, end_seq);
			return;
		}
		if (after(seq, tcp_cb(prev)->seq)) {
			tcp_dsack_record(sk, seq, tcp_cb(prev)->seq_end);
		} else {
			// Same start, but the new segment is longer: stepping back places it ahead of the old
			// buffer, which the loop below then removes as covered.
			prev = prev->prev;
			if (prev == skb_queue_as_skb(q))
				prev = nullptr;
		}
	}
	if (prev)
		ooo_insert_after(q, prev, skb);
	else
		ooo_insert_after(q, skb_queue_as_skb(q), skb);

	// Everything the new segment covers goes; a partly covered successor stays.
	while (skb->next != skb_queue_as_skb(q)) {
		sk_buff *next = skb->next;
		if (!after(end_seq, tcp_cb(next)->seq))
			break;
		if (before(end_seq, tcp_cb(next)->seq_end)) {
			tcp_dsack_widen(sk, tcp_cb(next)->seq, end_seq);
			break;
		}
		__skb_unlink(next, q);
		// The range is read from the buffer, so this has to come before the free.
		tcp_dsack_widen(sk, tcp_cb(next)->seq, tcp_cb(next)->seq_end);
		tcp_count_ext(sk, NET_EXT_TCP_OFO_MERGE);
		kfree_skb(next);
	}
	if (sack)
		tcp_sack_blocks_add(tp, seq, end_seq);
	tcp_ooo_charge(sk, skb);
}

// Expects rcv_nxt to have advanced already. Each delivered buffer raises it further and may bring
// the next into reach, until a gap remains: at rcv_nxt 2000, buffers 2000-3000 and 3000-4000 move
// and 5000-6000 stays.
void
tcp_ooo_queue_drain(sock *sk) REQUIRES(sk->lock)
{
	tcp_connection *tp = tcp_sk(sk);
	skb_queue *q = &tp->ooo_queue;
	// Holds rcv_nxt as it was on entry and can only move down. Comparing with the live rcv_nxt
	// would report bytes delivered by this loop as duplicates.
	u32 dsack_high = tp->rcv_nxt;
	sk_buff *skb;

	while ((skb = skb_peek(q)) && !after(tcp_cb(skb)->seq, tp->rcv_nxt)) {
		const u32 seq = tcp_cb(skb)->seq;
		const u32 end = tcp_cb(skb)->seq_end;
		if (before(seq, dsack_high)) {
			tcp_dsack_widen(sk, seq, dsack_high);
			if (before(end, dsack_high))
				dsack_high = end;
		}
		__skb_unlink(skb, q);
		if (!after(end, tp->rcv_nxt)) {
			if (sock_flag(sk, SOCK_DBG))
				printk(KERN_DEBUG "ofo packet was already received\n");
			kfree_skb(skb);
			continue;
		}
		if (sock_flag(sk, SOCK_DBG))
			printk(KERN_DEBUG "ofo requeuing : rcv_next %X seq %X - %X\n", tp->rcv_nxt,
			       seq, end);
		// A buffer on the out-of-order queue is already charged; moving it keeps that.
		bool stolen;
		sk_buff *tail = skb_peek_tail(&sk->receive_queue);
		const bool merged = tcp_merge_into_tail(sk, tail, skb, &stolen);
		if (!merged)
			tcp_receive_queue_append(sk, skb);
		tp->rcv_nxt = end;
		// The flags are read before a merged buffer is freed, and rcv_nxt already covers the
		// segment when tcp_fin runs.
		if (tcp_cb(skb)->hdr_flags & TCPHDR_FIN)
			tcp_fin(sk);
		if (merged)
			kfree_skb_partial(skb, stolen);
	}
}

void
tcp_ooo_queue_discard(sock *sk) REQUIRES(sk->lock)
{
	tcp_connection *tp = tcp_sk(sk);
	skb_queue_purge(&tp->ooo_queue);
	// With the data gone, blocks left behind would tell the peer that it had arrived, and a
	// pending D-SACK would outlive its queue.
	if (tp->peer_opts.sack_on & TCP_SACK_SEEN) {
		tp->peer_opts.sack_blocks = 0;
		tp->peer_opts.dsack_due = 0;
	}
	if (sk->forward_alloc >= 4096)
		sk_mem_reclaim(sk);
}

bool
tcp_ooo_queue_drop_all(sock *sk) REQUIRES(sk->lock)
{
	// False tells tcp_rcv_memory_admit that nothing was freed, so another try at reserving memory
	// is pointless.
	if (skb_queue_empty(&tcp_sk(sk)->ooo_queue))
		return false;
	tcp_count_ext(sk, NET_EXT_TCP_OFO_PRUNED);
	tcp_ooo_queue_discard(sk);
	return true;
}

} // namespace kernel

// One walk over the write queue for the sorted SACK blocks of an ACK. The blocks of the
// previous ACK (the cache) were tagged already, so only what lies outside them is walked,
// and a walk above all SACKed data starts at highest_sacked. Multi-segment buffers that a
// block covers in part are split at a segment boundary so that only whole buffers carry
// tags. When the route segments for the socket, SACKed data held in page fragments moves
// into the SACKed buffer before it, so long SACK runs leave few buffers on the queue.
#include <kernel/errno.h>
#include <kernel/time/jiffies.h>

#include <kernel/net/core/sock_caps.h>

#include "sack_internal.h"

namespace kernel {

namespace {

u32
tcp_skb_mss(const sk_buff *skb)
{
	return skb_shinfo(skb)->gso_size;
}

bool
tcp_sack_cache_empty(const tcp_sack_block &c)
{
	return !c.start_seq && !c.end_seq;
}

// Passes over the buffers that end at or before seq, counting their segments.
sk_buff *
tcp_sack_skip_to(sock *sk, sk_buff *skb, sack_tag_state *pass, u32 seq) REQUIRES(sk->lock)
{
	for (; skb && skb != sk->send_head; skb = tcp_write_queue_next(sk, skb)) {
		if (after(tcp_cb(skb)->seq_end, seq))
			break;
		pass->fack_count += tcp_skb_pcount(skb);
	}
	return skb;
}

// Whether the block [start, end) covers skb: 1 yes, 0 no, or the split's error. A buffer
// of several segments that the block covers in part is split at a segment boundary first;
// the part the block covers is then a buffer of its own.
int
tcp_sack_fit_segment(sock *sk, sk_buff *skb, u32 start, u32 end) REQUIRES(sk->lock)
{
	const tcp_seg_cb *cb = tcp_cb(skb);
	const bool inside = !after(start, cb->seq) && !before(end, cb->seq_end);
	if (inside || tcp_skb_pcount(skb) <= 1 || !after(cb->seq_end, start))
		return inside;

	const u32 mss = tcp_skb_mss(skb);
	if (!mss)
		return 0;
	const bool head_covered = !after(start, cb->seq);
	u32 len;
	if (!head_covered) {
		// Round up: the uncovered head keeps whole segments, the partial one included.
		len = start - cb->seq;
		len = len < mss ? mss : (len + mss - 1) / mss * mss;
	} else {
		len = end - cb->seq;
		if (len < mss)
			return -EINVAL;
		len = len / mss * mss;
	}
	if (len >= skb->len)
		return 0;
	const int err = tcp_split_segment(sk, skb, len, mss, GFP_ATOMIC);
	if (err < 0)
		return err;
	return head_covered;
}

// A range of sent data the peer reports: one buffer, or the part of one a shift moves;
// sent holds its send time.
struct sack_range {
	u32 start;
	u32 end;
	u32 pcount;
	const sk_buff *sent;
};

sack_range
tcp_sack_range_of(const sk_buff *skb)
{
	return {tcp_cb(skb)->seq, tcp_cb(skb)->seq_end, tcp_skb_pcount(skb), skb};
}

void
tcp_sack_count_newly_sacked(sock *sk, const sack_range &r, u8 *tags, sack_tag_state *pass)
{
	tcp_connection *tp = tcp_sk(sk);
	if (*tags & TCPCB_SACKED_RETRANS) {
		// A retransmission without a loss mark is believed to be still in flight.
		if (*tags & TCPCB_LOST) {
			*tags &= static_cast<u8>(~(TCPCB_LOST | TCPCB_SACKED_RETRANS));
			tp->lost_count -= r.pcount;
			tp->rexmit_in_flight -= r.pcount;
		}
	} else {
		if (!(*tags & TCPCB_RETRANS)) {
			// Original data filling a hole below SACKed data: the network reordered.
			if (before(r.start, tcp_highest_sack_seq(tp)))
				pass->reord = min_of(pass->reord, pass->fack_count);
			if (!after(r.end, tp->recovery_end_seq))
				pass->flags |= FLAG_ORIG_SACK_ACKED;
			if (pass->rtt_us < 0)
				pass->rtt_us = tcp_send_time_delta_us(tcp_clock_us(),
								      static_cast<u32>(jiffies),
								      tcp_seg_send_us(r.sent),
								      tcp_seg_send_jiffies(r.sent));
		}
		if (*tags & TCPCB_LOST) {
			*tags &= static_cast<u8>(~TCPCB_LOST);
			tp->lost_count -= r.pcount;
		}
	}
	*tags |= TCPCB_SACKED_ACKED;
	pass->flags |= FLAG_DATA_SACKED;
	tp->sacked_count += r.pcount;
	if (!tcp_is_fack(tp) && tp->lost_hint && before(r.start, tcp_cb(tp->lost_hint)->seq))
		tp->lost_hint_count += static_cast<int>(r.pcount);
	const u32 fack = pass->fack_count + r.pcount;
	if (fack > tp->fack_count)
		tp->fack_count = fack;
}

// The tags of a range the peer reports as received (dsack: as a duplicate), from the
// tags it had. In line: it runs for every tagged buffer, and a call costs a tenth of it.
[[gnu::always_inline]] inline u8
tcp_sack_tag_range(sock *sk, u8 tags, const sack_range &r, bool dsack, sack_tag_state *pass)
{
	tcp_connection *tp = tcp_sk(sk);
	if (dsack && (tags & TCPCB_RETRANS)) {
		if (tp->undo_seq && tp->undo_count > 0 && after(r.end, tp->undo_seq))
			tp->undo_count--;
		if (tags & TCPCB_SACKED_ACKED)
			pass->reord = min_of(pass->reord, pass->fack_count);
	}
	// About to leave the queue with the cumulative ACK.
	if (!after(r.end, tp->snd_una))
		return tags;
	if (!(tags & TCPCB_SACKED_ACKED))
		tcp_sack_count_newly_sacked(sk, r, &tags, pass);
	// The duplicate proves the retransmission was not needed: it is not in flight.
	if (dsack && (tags & TCPCB_SACKED_RETRANS)) {
		tags &= static_cast<u8>(~TCPCB_SACKED_RETRANS);
		tp->rexmit_in_flight -= r.pcount;
	}
	return tags;
}

void
tcp_sack_tag_segment(sock *sk, sk_buff *skb, bool dsack, sack_tag_state *pass)
{
	tcp_cb(skb)->sack_tags = tcp_sack_tag_range(sk, tcp_cb(skb)->sack_tags,
						    tcp_sack_range_of(skb), dsack, pass);
}

// ---- Moving SACKed data into the buffer before it ----

// The size of the segments a buffer is cut into when it goes out.
u32
tcp_seg_size(const sk_buff *skb)
{
	return tcp_skb_pcount(skb) == 1 ? skb->len : tcp_skb_mss(skb);
}

// All of its data in page fragments, so that they can move without a copy.
bool
tcp_seg_can_shift(const sk_buff *skb)
{
	return !skb_headlen(skb) && skb->data_len;
}

sk_buff *
tcp_write_queue_prev_of(sock *sk, sk_buff *skb)
{
	return skb == tcp_write_queue_head(sk) ? nullptr : skb->prev;
}

// Books len bytes (pcount segments) that moved from the front of skb to the tail of prev:
// true when skb was emptied and freed.
bool
tcp_sack_account_shift(sock *sk, sk_buff *prev, sk_buff *skb, sack_tag_state *pass, u32 pcount,
		       u32 len, u32 mss, bool dsack) REQUIRES(sk->lock)
{
	tcp_connection *tp = tcp_sk(sk);
	tcp_seg_cb *cb = tcp_cb(skb);
	tcp_seg_cb *pcb = tcp_cb(prev);
	const sack_range moved{cb->seq, cb->seq + len, pcount, skb};
	// prev is SACKed already: only the counters and hints learn of the range.
	(void)tcp_sack_tag_range(sk, cb->sack_tags, moved, dsack, pass);
	if (skb == tp->lost_hint)
		tp->lost_hint_count += static_cast<int>(pcount);

	pcb->seq_end += len;
	cb->seq += len;
	pcb->tso_segs = tcp_skb_pcount(prev) + pcount;
	cb->tso_segs = tcp_skb_pcount(skb) - pcount;
	if (!skb_shinfo(prev)->gso_size) {
		skb_shinfo(prev)->gso_size = static_cast<u16>(mss);
		skb_shinfo(prev)->gso_type = static_cast<u16>(sk->gso_type);
	}
	if (cb->tso_segs <= 1) {
		skb_shinfo(skb)->gso_size = 0;
		skb_shinfo(skb)->gso_type = 0;
	}
	// Both go with the same cumulative ACK: the difference does not matter.
	pcb->sack_tags |= cb->sack_tags & TCPCB_EVER_RETRANS;

	if (skb->len) {
		tcp_count_ext(sk, NET_EXT_TCP_SACK_SHIFTED);
		return false;
	}
	if (tp->rexmit_hint == skb)
		tp->rexmit_hint = prev;
	if (tp->lost_hint == skb) {
		tp->lost_hint = prev;
		tp->lost_hint_count -= static_cast<int>(tcp_skb_pcount(prev));
	}
	pcb->hdr_flags |= cb->hdr_flags;
	if (cb->hdr_flags & TCPHDR_FIN)
		pcb->seq_end++;
	if (tp->highest_sacked == skb)
		tp->highest_sacked = tcp_write_queue_next(sk, skb);
	__skb_unlink(skb, &sk->write_queue);
	tcp_free_queued(sk, skb);
	tcp_count_ext(sk, NET_EXT_TCP_SACK_MERGED);
	return true;
}

// The bytes and segments of skb that [start, end) lets move into prev: 1 to move, 0 when
// nothing is SACKed here (the buffer is not inside), -1 to fall back to fitting.
int
tcp_sack_shift_extent(const sk_buff *skb, const sk_buff *prev, u32 start, u32 end, u32 *len,
		      u32 *pcount, u32 *mss)
{
	const tcp_seg_cb *cb = tcp_cb(skb);
	if (!after(start, cb->seq) && !before(end, cb->seq_end)) {
		*len = skb->len;
		*pcount = tcp_skb_pcount(skb);
		*mss = tcp_seg_size(skb);
		return *mss == tcp_seg_size(prev) ? 1 : -1;
	}
	if (!after(cb->seq_end, start) || tcp_skb_pcount(skb) <= 1)
		return 0;
	// Only a head of whole segments can join prev.
	if (after(start, cb->seq))
		return -1;
	*mss = tcp_skb_mss(skb);
	if (*mss != tcp_seg_size(prev))
		return -1;
	*len = end - cb->seq;
	if (*len < *mss)
		return 0;
	*pcount = *len / *mss;
	*len = *pcount * *mss;
	return 1;
}

// Moves the SACKed data at the front of skb into the SACKed buffer before it (the route
// segments for the socket, so a buffer may hold many segments) when both hold their data
// in pages: the buffer the walk goes on from (the one before skb), skb itself
// when [start, end) does not cover it, or null to tag skb in place instead.
sk_buff *
tcp_sack_shift_into_prev(sock *sk, sk_buff *skb, sack_tag_state *pass, u32 start, u32 end,
			 bool dsack) REQUIRES(sk->lock)
{
	tcp_connection *tp = tcp_sk(sk);
	const u8 tags = tcp_cb(skb)->sack_tags;
	sk_buff *prev = tcp_write_queue_prev_of(sk, skb);
	u32 len = 0, pcount = 0, mss = 0;
	int extent = -1;
	if ((dsack || (tags & (TCPCB_LOST | TCPCB_SACKED_RETRANS)) != TCPCB_SACKED_RETRANS) &&
	    tcp_seg_can_shift(skb) && after(tcp_cb(skb)->seq_end, tp->snd_una) && prev &&
	    (tcp_cb(prev)->sack_tags & TCPCB_TAGBITS) == TCPCB_SACKED_ACKED)
		extent = tcp_sack_shift_extent(skb, prev, start, end, &len, &pcount, &mss);
	if (extent == 0)
		return skb;
	if (extent < 0 || !after(tcp_cb(skb)->seq + len, tp->snd_una) ||
	    skb_shift_frags(prev, skb, static_cast<int>(len)) != static_cast<int>(len)) {
		tcp_count_ext(sk, NET_EXT_TCP_SACK_SHIFT_FALLBACK);
		return nullptr;
	}
	if (tcp_sack_account_shift(sk, prev, skb, pass, pcount, len, mss, dsack)) {
		// The hole before skb is filled: the SACKed buffer after it may join as well.
		sk_buff *next = tcp_write_queue_next(sk, prev);
		if (next && next != sk->send_head && tcp_seg_can_shift(next) &&
		    (tcp_cb(next)->sack_tags & TCPCB_TAGBITS) == TCPCB_SACKED_ACKED &&
		    tcp_seg_size(next) == mss) {
			const u32 next_len = next->len, next_pcount = tcp_skb_pcount(next);
			if (skb_shift_frags(prev, next, static_cast<int>(next_len)) ==
			    static_cast<int>(next_len)) {
				pcount += next_pcount;
				(void)tcp_sack_account_shift(sk, prev, next, pass, next_pcount,
							     next_len, mss, false);
			}
		}
	}
	pass->fack_count += pcount;
	return prev;
}

// Tags the buffers from skb that [start, end) covers. When next_dsack is the block to walk
// next, buffers are checked against it first, so a D-SACK inside this block is seen too.
sk_buff *
tcp_sack_tag_block(sock *sk, sk_buff *skb, const tcp_sack_block *next_dsack,
		   sack_tag_state *pass, u32 start, u32 end, bool dsack_block) REQUIRES(sk->lock)
{
	tcp_connection *tp = tcp_sk(sk);
	for (; skb && skb != sk->send_head; skb = tcp_write_queue_next(sk, skb)) {
		if (!before(tcp_cb(skb)->seq, end))
			break;
		bool dsack = dsack_block;
		int inside = 0;
		if (next_dsack && before(tcp_cb(skb)->seq, next_dsack->end_seq)) {
			inside = tcp_sack_fit_segment(sk, skb, next_dsack->start_seq,
						      next_dsack->end_seq);
			if (inside > 0)
				dsack = true;
		}
		if (inside <= 0) {
			sk_buff *shifted = pass->can_shift ? tcp_sack_shift_into_prev(sk, skb, pass,
										      start, end, dsack)
							   : nullptr;
			if (shifted && shifted != skb) {
				skb = shifted;
				continue;
			}
			inside = shifted ? 0 : tcp_sack_fit_segment(sk, skb, start, end);
		}
		// Less than a segment of a larger buffer: no block the queue can be tagged by.
		if (inside == -EINVAL)
			break;
		if (inside < 0) {
			pass->split_failed = true;
			break;
		}
		if (inside) {
			tcp_sack_tag_segment(sk, skb, dsack, pass);
			if (!before(tcp_cb(skb)->seq, tcp_highest_sack_seq(tp)))
				tp->highest_sacked = tcp_write_queue_next(sk, skb);
		}
		pass->fack_count += tcp_skb_pcount(skb);
	}
	return skb;
}

// A D-SACK block that follows and starts below seq is tagged before the walk jumps to seq.
sk_buff *
tcp_sack_tag_dsack_below(sock *sk, sk_buff *skb, const tcp_sack_block *next_dsack,
			 sack_tag_state *pass, u32 seq) REQUIRES(sk->lock)
{
	if (!next_dsack || !before(next_dsack->start_seq, seq))
		return skb;
	skb = tcp_sack_skip_to(sk, skb, pass, next_dsack->start_seq);
	return tcp_sack_tag_block(sk, skb, nullptr, pass, next_dsack->start_seq,
				  next_dsack->end_seq, true);
}

struct sack_cache_cursor {
	const tcp_sack_block *at;
	const tcp_sack_block *end;

	bool valid() const { return at != end; }
};

sack_cache_cursor
tcp_sack_cache_start(const tcp_connection *tp)
{
	const tcp_sack_block *end = tp->sack_cache + TCP_SACK_BLOCKS_MAX;
	if (!tp->sacked_count)
		return {end, end};
	const tcp_sack_block *at = tp->sack_cache;
	while (at != end && tcp_sack_cache_empty(*at))
		++at;
	return {at, end};
}

// Where the walk of a block goes on once the remembered blocks it overlaps are passed.
enum class sack_walk_rest { none, from_here, from_highest };

// Tags the parts of [start, end) before and between the remembered blocks it overlaps.
sack_walk_rest
tcp_sack_walk_outside_cache(sock *sk, sk_buff **skb, sack_cache_cursor *cache,
			    const tcp_sack_block *next_dsack, sack_tag_state *pass, u32 start,
			    u32 end) REQUIRES(sk->lock)
{
	while (cache->valid() && after(end, cache->at->start_seq)) {
		if (before(start, cache->at->start_seq)) {
			*skb = tcp_sack_skip_to(sk, *skb, pass, start);
			*skb = tcp_sack_tag_block(sk, *skb, next_dsack, pass, start,
						  cache->at->start_seq, false);
		}
		if (pass->split_failed || !after(end, cache->at->end_seq))
			return sack_walk_rest::none;
		*skb = tcp_sack_tag_dsack_below(sk, *skb, next_dsack, pass, cache->at->end_seq);
		if (pass->split_failed)
			return sack_walk_rest::none;
		const u32 cached_end = cache->at->end_seq;
		++cache->at;
		if (tcp_highest_sack_seq(tcp_sk(sk)) == cached_end)
			return sack_walk_rest::from_highest;
		*skb = tcp_sack_skip_to(sk, *skb, pass, cached_end);
	}
	return sack_walk_rest::from_here;
}

} // namespace

void
tcp_sack_walk(sock *sk, const sack_blocks *s, sack_tag_state *pass) REQUIRES(sk->lock)
{
	tcp_connection *tp = tcp_sk(sk);
	sack_cache_cursor cache = tcp_sack_cache_start(tp);
	sk_buff *skb = tcp_write_queue_head(sk);
	pass->fack_count = 0;
	// Buffers of one segment each never join another.
	pass->can_shift = sk_can_gso(sk);

	for (int i = 0; i < s->used && !pass->split_failed; ++i) {
		const u32 start = s->block[i].start_seq;
		const u32 end = s->block[i].end_seq;
		const bool dsack = i == s->dsack_pos;
		const tcp_sack_block *next_dsack =
			i + 1 == s->dsack_pos ? &s->block[i + 1] : nullptr;

		while (cache.valid() && !before(start, cache.at->end_seq))
			++cache.at;
		// What the previous ACK reported was tagged then; a D-SACK is walked whole.
		const sack_walk_rest rest =
			dsack ? sack_walk_rest::from_here
			      : tcp_sack_walk_outside_cache(sk, &skb, &cache, next_dsack, pass, start,
							    end);
		if (rest == sack_walk_rest::none)
			continue;
		if (rest == sack_walk_rest::from_highest || !before(start, tcp_highest_sack_seq(tp))) {
			skb = tp->highest_sacked;
			if (!skb)
				break;
			pass->fack_count = tp->fack_count;
		}
		skb = tcp_sack_skip_to(sk, skb, pass, start);
		skb = tcp_sack_tag_block(sk, skb, next_dsack, pass, start, end, dsack);
	}
}

} // namespace kernel

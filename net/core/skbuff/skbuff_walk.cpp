// Walkers over a byte range of a socket buffer: the linear part, then the page fragments in
// order, then the chain buffers in order (each walked the same way). Copy out, copy in,
// checksum, copy with checksum and scatter-gather lists differ only in what they do with
// each flat block; the sequential reader and the text search built on it hand the blocks
// out one at a time.
//
// Every range is checked against the buffer before anything is touched: a range outside it
// fails with -EFAULT (or -EMSGSIZE for the lists) rather than reading past the data.
#include <kernel/checksum.h>
#include <kernel/errno.h>
#include <kernel/mm/page.h>
#include <kernel/mm/scatterlist.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <lib/ratelimit.h>
#include <kernel/textsearch.h>
#include <lib/string.h>

#include "skb_range_walk.h"

namespace kernel {

// Runs one action over a byte range by giving skb_range_walk a lambda, which gets a block, its
// length and its position from the start of the range. A nonzero result from the walk counts as an
// incomplete range: copies and lists return an error, while checksums panic because their return
// value has no room for one. The sequential reader instead keeps its place between calls in a
// caller-owned skb_seq_reader: prepare, read with a growing consumed count, then abort. The text
// search keeps that reader in the search state's cb bytes and lets the algorithm pull blocks
// through callbacks.
u8 *
skb_frag_address(const skb_page_frag *frag)
{
	return static_cast<u8 *>(page_address(frag->pg)) + frag->offset;
}

namespace {

// Whether [offset, offset + len) lies inside the buffer (a negative offset reaching into
// the headroom, not before head).
bool
range_valid(const sk_buff *skb, int offset, int len)
{
	// A negative len would become a huge count in the callers' size_t casts. With 64 bytes of
	// headroom, offset -64 passes and -65 does not.
	if (len < 0 || offset < -static_cast<int>(skb_headroom(skb)))
		return false;
	// Added in 64 bits, as offset 0x7fffffff with len 1 would overflow an int.
	return static_cast<long long>(offset) + len <= static_cast<long long>(skb->len);
}

// Whether a valid range lies in the linear part, as most do: one block, no walk.
bool
in_linear_part(const sk_buff *skb, int offset, int len)
{
	return offset + len <= static_cast<int>(skb_headlen(skb));
}

} // namespace

int
skb_copy_bits(const sk_buff *skb, int offset, void *to, int len)
{
	if (!range_valid(skb, offset, len))
		return -EFAULT;
	u8 *out = static_cast<u8 *>(to);
	if (in_linear_part(skb, offset, len)) {
		memcpy(out, skb->data + offset, static_cast<size_t>(len));
		return 0;
	}
	// pos counts from the start of the range, not of the buffer: if the first block holds 20
	// bytes, the second lands at out + 20 whatever offset was.
	auto act = [out](const u8 *p, int n, int pos) {
		memcpy(out + pos, p, static_cast<size_t>(n));
		return true;
	};
	return skb_range_walk(skb, offset, len, 0, act) ? -EFAULT : 0;
}

int
skb_store_bits(sk_buff *skb, int offset, const void *from, int len)
{
	if (!range_valid(skb, offset, len))
		return -EFAULT;
	const u8 *in = static_cast<const u8 *>(from);
	auto act = [in](const u8 *p, int n, int pos) {
		// The walk yields const pointers, but skb came in writable. Fragment bytes are changed in
		// place, so another buffer sharing the page sees the change.
		memcpy(const_cast<u8 *>(p), in + pos, static_cast<size_t>(n));
		return true;
	};
	return skb_range_walk(skb, offset, len, 0, act) ? -EFAULT : 0;
}

// ---- Checksums ----

namespace {

u32
skb_csum_update_op(const void *mem, int len, u32 sum)
{
	return csum_partial(mem, static_cast<size_t>(len), sum);
}

// The length is not needed: what matters is whether position is odd, in which case the block's sum
// is byte-swapped before it is added.
u32
skb_csum_combine_op(u32 sum, u32 block_sum, int position, int)
{
	return csum_block_add(sum, block_sum, position);
}

} // namespace

const skb_csum_ops skb_default_csum_ops = {
	.update = skb_csum_update_op,
	.combine = skb_csum_combine_op,
};

// Each block is summed from zero and merged at its position, so with the default ops the place of
// the cuts does not alter the folded result: blocks of 3 and 5 bytes merge at positions 0 and 3,
// the second one swapped. A bad range panics, so lengths taken from a packet must be checked by
// the caller first.
u32
__skb_checksum(const sk_buff *skb, int offset, int len, u32 sum, const skb_csum_ops *ops)
{
	if (!range_valid(skb, offset, len))
		panic("skbuff: checksum range %d+%d outside the buffer", offset, len);
	if (in_linear_part(skb, offset, len))
		return ops->combine(sum, ops->update(skb->data + offset, len, 0), 0, len);
	auto act = [&sum, ops](const u8 *p, int n, int pos) {
		sum = ops->combine(sum, ops->update(p, n, 0), pos, n);
		return true;
	};
	if (skb_range_walk(skb, offset, len, 0, act))
		panic("skbuff: checksum ran out of bytes");
	return sum;
}

u32
skb_checksum(const sk_buff *skb, int offset, int len, u32 sum)
{
	if (len >= 0 && offset >= 0 && in_linear_part(skb, offset, len))
		return csum_block_add(sum, csum_partial(skb->data + offset, static_cast<size_t>(len), 0),
				      0);
	return __skb_checksum(skb, offset, len, sum, &skb_default_csum_ops);
}

u32
skb_copy_and_csum_bits(const sk_buff *skb, int offset, u8 *to, int len, u32 sum)
{
	// A range in the linear part, as most are: one copy, no walk.
	const unsigned head = skb_headlen(skb);
	// Testing len against head first keeps the subtraction from wrapping: with head 100 and len
	// 40, offsets 0 to 60 pass. Negative offsets go on to the walk.
	if (len >= 0 && offset >= 0 && static_cast<unsigned>(len) <= head &&
	    static_cast<unsigned>(offset) <= head - static_cast<unsigned>(len))
		return csum_block_add(sum, csum_partial_copy_nocheck(skb->data + offset, to,
								 static_cast<size_t>(len), 0),
				      0);
	if (!range_valid(skb, offset, len))
		panic("skbuff: checksum range %d+%d outside the buffer", offset, len);
	auto act = [&sum, to](const u8 *p, int n, int pos) {
		sum = csum_block_add(sum, csum_partial_copy_nocheck(p, to + pos, static_cast<size_t>(n), 0),
				     pos);
		return true;
	};
	if (skb_range_walk(skb, offset, len, 0, act))
		panic("skbuff: checksum ran out of bytes");
	return sum;
}

// Completes a pending checksum in the copy only; the buffer stays CSUM_PARTIAL. The destination
// must hold skb->len bytes.
void
skb_copy_and_csum_dev(const sk_buff *skb, u8 *to)
{
	const bool partial = skb->ip_summed == CSUM_PARTIAL;
	// csum_from counts from head, so the headroom comes off: 98 with 64 bytes of headroom gives
	// 34. With nothing pending, the split is the end of the linear part and the sum of the rest is
	// discarded.
	const long start = partial ? static_cast<long>(skb->partial.csum_from) - skb_headroom(skb)
				   : static_cast<long>(skb_headlen(skb));
	if (start < 0 || start > static_cast<long>(skb_headlen(skb)))
		panic("skbuff: checksum start outside the linear part");
	memcpy(to, skb->data, static_cast<size_t>(start));
	u32 sum = 0;
	if (start != static_cast<long>(skb->len))
		sum = skb_copy_and_csum_bits(skb, static_cast<int>(start), to + start,
					     static_cast<int>(skb->len - start), 0);
	if (!partial)
		return;
	// The result field must lie inside the copy.
	const unsigned long at = static_cast<unsigned long>(start) + skb->partial.csum_at;
	if (at + 2 > skb->len) {
		// The data is already copied here; only the result is left unwritten.
		warn_slowpath_null("net/core/skbuff", __LINE__);
		return;
	}
	// The sum ran over the result field too, so the value stored there beforehand, by convention
	// the pseudo-header sum, is included.
	const u16 folded = csum_fold(sum);
	memcpy(to + at, &folded, 2);
}

u8 *
skb_pull_rcsum(sk_buff *skb, unsigned int len)
{
	if (len > skb->len)
		panic("skbuff: checksum pull past the data");
	// Pulled bytes stay in memory as headroom, so they can be summed after the pull; a failed pull
	// then leaves csum untouched.
	const u8 *old = skb->data;
	if (!skb_pull(skb, len))
		return nullptr;
	// A CSUM_COMPLETE sum covers the bytes from data onwards, so the pulled ones are subtracted. A
	// pending checksum whose start has fallen into the headroom can no longer be computed:
	// csum_from 78 with the headroom now 84 becomes CSUM_NONE.
	if (skb->ip_summed == CSUM_COMPLETE)
		skb->csum = csum_block_sub(skb->csum, csum_partial(old, len, 0), 0);
	else if (skb->ip_summed == CSUM_PARTIAL && skb->partial.csum_from < skb_headroom(skb))
		skb->ip_summed = CSUM_NONE;
	return skb->data;
}

bool
skb_partial_csum_set(sk_buff *skb, u16 start, u16 offset)
{
	const unsigned headlen = skb_headlen(skb);
	// The two-byte result must end within the linear part: start 20 and offset 16 need a headlen
	// of at least 38. A refusal leaves the buffer unchanged.
	if (start > headlen || static_cast<unsigned>(start) + offset + 2 > headlen) {
		static rate_limit_state limit = {DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST, 0, 0, 0};
		if (___ratelimit(&limit, "skb_partial_csum_set"))
			printk("\x01" "4skbuff: bad partial csum: csum=%u/%u len=%u\n", start, offset, headlen);
		return false;
	}
	skb->ip_summed = CSUM_PARTIAL;
	skb->partial.csum_from = static_cast<u16>(skb_headroom(skb) + start);
	skb->partial.csum_at = offset;
	skb->l4_off = skb->partial.csum_from;
	return true;
}

// ---- Scatter-gather lists ----

int
skb_to_sgvec_nomark(sk_buff *skb, scatterlist *sg, int offset, int len)
{
	if (!range_valid(skb, offset, len))
		return -EMSGSIZE;
	// The array's size is not checked here: the caller must provide one entry per block, chain
	// buffers included.
	int count = 0;
	auto act = [sg, &count](const u8 *p, int n, int) {
		scatterlist *e = &sg[count++];
		// The low bits of page_link carry the list's chain and end marks; keeping them preserves a
		// list laid out beforehand.
		const uintptr_t marks = e->page_link & SG_MARKS;
		e->page_link = reinterpret_cast<uintptr_t>(virt_to_page(p)) | marks;
		e->offset = static_cast<u32>(reinterpret_cast<uintptr_t>(p) & (PAGE_SIZE - 1));
		e->length = static_cast<u32>(n);
		return true;
	};
	if (skb_range_walk(skb, offset, len, 0, act))
		return -EMSGSIZE;
	return count;
}

int
skb_to_sgvec(sk_buff *skb, scatterlist *sg, int offset, int len)
{
	int count = skb_to_sgvec_nomark(skb, sg, offset, len);
	if (count > 0)
		sg_mark_end(&sg[count - 1]);
	return count;
}

// ---- Sequential reads and text search ----

void
skb_prepare_seq_read(sk_buff *skb, unsigned from, unsigned to, skb_seq_reader *st)
{
	st->lower_offset = from;
	st->upper_offset = to < skb->len ? to : skb->len;
	st->root = st->current = skb;
	st->frag_index = st->stepped_offset = 0;
	st->frag_address = nullptr;
}

// consumed is the total since the start, and must not move back before the current block, because
// stepped_offset only grows. With 100 linear bytes, a 200-byte fragment and from 50, consumed 0
// returns 50 bytes and consumed 50 returns the fragment's 200. A block is not cut at upper_offset.
unsigned
skb_seq_read(unsigned consumed, const u8 **data, skb_seq_reader *st)
{
	const unsigned pos = st->lower_offset + consumed;
	if (pos >= st->upper_offset) {
		skb_abort_seq_read(st);
		return 0;
	}
	for (;;) {
		sk_buff *cur = st->current;
		const unsigned headlen = skb_headlen(cur);
		if (pos < st->stepped_offset + headlen && !st->frag_address && st->frag_index == 0) {
			*data = cur->data + (pos - st->stepped_offset);
			return st->stepped_offset + headlen - pos;
		}
		// Adds the linear part once. While fragment 0 is being read frag_index is still 0, and the
		// non-null frag_address shows that the head was already counted.
		if (st->frag_index == 0 && !st->frag_address)
			st->stepped_offset += headlen;
		const skb_shared_block *shinfo = skb_shinfo(cur);
		while (st->frag_index < shinfo->frag_count) {
			const skb_page_frag *f = &shinfo->page_frags[st->frag_index];
			if (pos < st->stepped_offset + f->size) {
				st->frag_address = skb_frag_address(f);
				*data = st->frag_address + (pos - st->stepped_offset);
				return st->stepped_offset + f->size - pos;
			}
			st->frag_address = nullptr;
			st->stepped_offset += f->size;
			st->frag_index++;
		}
		st->frag_address = nullptr;
		// The root's next link may belong to a queue it sits on, so only chain buffers are
		// followed through next.
		sk_buff *next = cur == st->root ? skb_shinfo(st->root)->frag_chain : cur->next;
		if (!next)
			return 0;
		st->current = next;
		st->frag_index = 0;
	}
}

void
skb_abort_seq_read(skb_seq_reader *st)
{
	st->frag_address = nullptr;
}

namespace {

skb_seq_reader *
seq_reader_of(textsearch_state *state)
{
	return reinterpret_cast<skb_seq_reader *>(state->cb);
}

static_assert(sizeof(skb_seq_reader) <= sizeof(textsearch_state::cb));

unsigned int
skb_text_search_next(unsigned int consumed, const u8 **dst, textsearch_config *,
		     textsearch_state *state)
{
	return skb_seq_read(consumed, dst, seq_reader_of(state));
}

void
skb_text_search_finish(textsearch_config *, textsearch_state *state)
{
	skb_abort_seq_read(seq_reader_of(state));
}

} // namespace

unsigned
skb_find_text(sk_buff *skb, unsigned from, unsigned to, textsearch_config *config,
	      textsearch_state *state)
{
	if (to < from)
		return 0xffffffffu;
	config->get_next_block = skb_text_search_next;
	config->finish = skb_text_search_finish;
	skb_prepare_seq_read(skb, from, to, seq_reader_of(state));
	state->offset = 0;
	const unsigned found = config->ops->find(config, state);
	skb_text_search_finish(config, state);
	// Blocks may reach past to, so a late match is dropped here: with from 10 and to 50, a result
	// of 40 is kept and 45 becomes 0xffffffff. The result counts from from.
	return found <= to - from ? found : 0xffffffffu;
}

} // namespace kernel

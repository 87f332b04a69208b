// The shape of a socket buffer's data: moving the window inside the linear area (put, push,
// pull, trim, pad), giving a buffer a private and larger area (pskb_expand_head), making
// non-linear bytes linear and trimming non-linear buffers. The caller owns the head; the
// atomic mask serves every internal reallocation.
#include <kernel/errno.h>
#include <kernel/mm/mm_types.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <lib/string.h>

namespace kernel {

namespace {

// Changes how a buffer's bytes are laid out, between a linear area that ends in the shared block
// and pages or chained buffers hanging off that block. Growth, and writes to an area still shared
// with clones, go through pskb_expand_head, which copies the linear bytes and the block to a new
// area and rebases the pointers; pulling, trimming and padding build on it. len counts all bytes
// and data_len the non-linear ones, so both must change in step with tail. After a call that may
// expand, pointers into the old area or block are stale and must be read again.
[[noreturn]] void
skb_panic_report(const sk_buff *skb, unsigned n, void *caller, const char *msg)
{
	printk("\x01" "0skbuff: %s: text:%p len:%d put:%d head:%p data:%p tail:%#lx end:%#lx dev:%s\n",
	       msg, caller, static_cast<int>(skb->len), static_cast<int>(n), skb->head, skb->data,
	       static_cast<unsigned long>(skb->tail - skb->head),
	       static_cast<unsigned long>(skb->end - skb->head), "<NULL>");
	panic("skbuff: %s", msg);
}

// One more holder reference on every buffer of the chain.
void
chain_refs_take(skb_shared_block *shinfo)
{
	for (sk_buff *c = shinfo->frag_chain; c; c = c->next)
		skb_get(c);
}

void
frags_get(const skb_shared_block *shinfo)
{
	for (unsigned i = 0; i < shinfo->frag_count; i++)
		get_page(compound_head(shinfo->page_frags[i].pg));
}

} // namespace

// Header offsets count from head, so added headroom raises them: with 32 new bytes an l3_off of 64
// becomes 96. The unset marker of l2_off is left alone, because shifting it would make it look
// like a real offset.
void
skb_header_offsets_shift(sk_buff *skb, int delta)
{
	if (skb->ip_summed == CSUM_PARTIAL)
		skb->partial.csum_from = static_cast<u16>(skb->partial.csum_from + delta);
	skb->l4_off = static_cast<u16>(skb->l4_off + delta);
	skb->l3_off = static_cast<u16>(skb->l3_off + delta);
	if (skb->l2_off != SKB_OFFSET_UNSET)
		skb->l2_off = static_cast<u16>(skb->l2_off + delta);
	skb->inner_l4_off = static_cast<u16>(skb->inner_l4_off + delta);
	skb->inner_l3_off = static_cast<u16>(skb->inner_l3_off + delta);
	skb->inner_l2_off = static_cast<u16>(skb->inner_l2_off + delta);
}

// Out of line, so that the return address is the place where the caller's put, push or
// pull went wrong.
void
skb_over_panic(const sk_buff *skb, unsigned int len)
{
	skb_panic_report(skb, len, __builtin_return_address(0), "skb_over_panic");
}

void
skb_under_panic(const sk_buff *skb, unsigned int len)
{
	skb_panic_report(skb, len, __builtin_return_address(0), "skb_under_panic");
}

void
skb_pull_below_linear_panic(unsigned int len)
{
	panic("skbuff: pull of %u bytes below the linear part", len);
}

// skb_put accounts for the bytes in last alone. When last is another buffer, they are non-linear
// from skb's view, so its len and data_len grow here.
u8 *
pskb_put(sk_buff *skb, sk_buff *last, unsigned int len)
{
	if (last != skb) {
		skb->data_len += len;
		skb->len += len;
	}
	return skb_put(last, len);
}

void
skb_trim(sk_buff *skb, unsigned int len)
{
	if (skb->len <= len)
		return;
	// Moving tail back would leave the paged bytes in place, so a non-linear buffer is left
	// unchanged with a warning; ___pskb_trim handles those.
	if (skb_is_nonlinear(skb)) {
		warn_slowpath_null("include/vemlo/skbuff", __LINE__);
		return;
	}
	skb->len = len;
	skb->tail = skb->data + len;
}

// Adds nhead bytes in front and ntail behind; with both zero it merely makes the area private. The
// sk_buff must have a single holder, though clones may share its data. On -ENOMEM the buffer keeps
// its old area.
int
pskb_expand_head(sk_buff *skb, int nhead, int ntail, gfp_t gfp)
{
	if (nhead < 0 || skb_shared(skb))
		panic("skbuff: pskb_expand_head on a shared head or with negative headroom");
	// Sizes the area arithmetic could not hold are refused like a failed allocation.
	const unsigned long size = static_cast<unsigned long>(nhead) + skb_end_offset(skb) +
				   static_cast<unsigned long>(ntail < 0 ? 0 : ntail);
	if (ntail < 0 || size > KMALLOC_MAX_SIZE - SKB_SHARED_BLOCK_ROOM - SKB_LINE)
		return -ENOMEM;
	if (skb->from_reserves)
		gfp |= __GFP_MEMALLOC;
	bool reserves;
	auto *area = static_cast<u8 *>(skb_data_kmalloc(
		skb_line_align(static_cast<unsigned>(size)) + SKB_SHARED_BLOCK_ROOM, gfp, &reserves));
	if (!area)
		return -ENOMEM;
	// The allocator may hand out more than was asked for. Placing the shared block at the real end
	// turns the surplus into tailroom.
	u8 *new_end = area + ksize(area) - SKB_SHARED_BLOCK_ROOM;
	memcpy(area + nhead, skb->head, static_cast<size_t>(skb->tail - skb->head));
	skb_shared_block *old_shinfo = skb_shinfo(skb);
	memcpy(new_end, old_shinfo,
	       __builtin_offsetof(skb_shared_block, page_frags) +
		       sizeof(skb_page_frag) * old_shinfo->frag_count);

	// While clones keep the old area, both blocks point at the same pages and chain, so extra
	// references are taken before this buffer's share of the old area is dropped. Without clones
	// the existing references pass to the new block and just the old memory is freed.
	if (skb_cloned(skb)) {
		if ((old_shinfo->tx_marks & SKB_TX_ZEROCOPY) && skb_copy_ubufs(skb, gfp)) {
			kfree(area);
			return -ENOMEM;
		}
		// skb_copy_ubufs may have replaced the fragments: take the current table.
		memcpy(reinterpret_cast<skb_shared_block *>(new_end)->page_frags, old_shinfo->page_frags,
		       sizeof(skb_page_frag) * old_shinfo->frag_count);
		reinterpret_cast<skb_shared_block *>(new_end)->tx_marks = old_shinfo->tx_marks;
		frags_get(old_shinfo);
		if (old_shinfo->frag_chain)
			chain_refs_take(old_shinfo);
		skb_release_data_ref(skb);
	} else {
		skb_free_data_area(skb);
	}
	// The new area replaces the old one in the leak count.
	skb_area_added();

	// data and tail move by the distance between the two areas, while offsets relative to head
	// change by nhead alone.
	const long offset = (area + nhead) - skb->head;
	skb->head = area;
	skb->area_class = 0;
	skb->head_in_page = 0;
	skb->data += offset;
	skb->tail += offset;
	skb->end = new_end;
	skb_header_offsets_shift(skb, nhead);
	skb->data_shared = 0;
	skb->payload_only = 0;
	skb->writable_header_len = 0;
	atomic_set(&skb_shinfo(skb)->data_refs, 1);
	return 0;
}

// Moves delta bytes from the fragments, then the chain, to the linear tail. len stays the same:
// 100 linear and 500 other bytes become 150 and 450 after a pull of 50. Returns the new tail, or
// null.
u8 *
__pskb_pull_tail(sk_buff *skb, int delta)
{
	// More than the non-linear bytes cannot be made linear.
	if (delta < 0 || static_cast<unsigned>(delta) > skb->data_len)
		return nullptr;
	// How far the pulled bytes would run past end: with 40 bytes free and a delta of 100, eat is
	// 60. A clone expands even when they fit, since the tail and the fragment table are about to
	// be written.
	const long eat = (skb->tail + delta) - skb->end;
	if (eat > 0 || skb_cloned(skb)) {
		if (pskb_expand_head(skb, 0, eat > 0 ? static_cast<int>(eat) + SKB_EXTRA_TAILROOM : 0,
				     GFP_ATOMIC))
			return nullptr;
	}
	if (skb_copy_bits(skb, static_cast<int>(skb_headlen(skb)), skb->tail, delta))
		panic("skbuff: pull of %d bytes found fewer", delta);

	skb_shared_block *shinfo = skb_shinfo(skb);
	if (shinfo->frag_chain) {
		// Fragments come before the chain, so the chain gives up just what they cannot cover: 700
		// bytes with fragments of 300 and 200 leave 200. The fragments are released further down,
		// after the chain steps that can fail.
		int left = delta;
		for (unsigned i = 0; i < shinfo->frag_count && left > 0; i++)
			left -= shinfo->page_frags[i].size;
		sk_buff *clone = nullptr;
		while (left > 0) {
			sk_buff *c = shinfo->frag_chain;
			if (!c)
				panic("skbuff: chain ran out in a pull");
			if (c->len <= static_cast<unsigned>(left)) {
				left -= c->len;
				shinfo->frag_chain = c->next;
				c->next = nullptr;
				kfree_skb(c);
				continue;
			}
			// Another holder still sees this link, so a clone is pulled instead and takes its
			// place in the chain once the pull has succeeded.
			if (skb_shared(c)) {
				clone = skb_clone(c, GFP_ATOMIC);
				if (!clone)
					return nullptr;
				c = clone;
			}
			if (!pskb_may_pull(c, static_cast<unsigned>(left)) ||
			    !skb_pull(c, static_cast<unsigned>(left))) {
				kfree_skb(clone);
				return nullptr;
			}
			if (clone) {
				sk_buff *old = shinfo->frag_chain;
				clone->next = old->next;
				old->next = nullptr;
				kfree_skb(old);
				shinfo->frag_chain = clone;
			}
			break;
		}
	}

	// Drops used-up fragments and closes the gap. With fragments of 300 and 200 and a delta of
	// 350, the first page is put, and the second entry moves to slot 0 with its offset raised by
	// 50 and a size of 150.
	int left = delta;
	unsigned kept = 0;
	for (unsigned i = 0; i < shinfo->frag_count; i++) {
		skb_page_frag *f = &shinfo->page_frags[i];
		if (left >= f->size) {
			left -= f->size;
			put_page(compound_head(f->pg));
			continue;
		}
		skb_page_frag moved = *f;
		if (left) {
			moved.offset = static_cast<u16>(moved.offset + left);
			moved.size = static_cast<u16>(moved.size - left);
			left = 0;
		}
		shinfo->page_frags[kept++] = moved;
	}
	shinfo->frag_count = static_cast<u8>(kept);
	skb->tail += delta;
	skb->data_len -= static_cast<unsigned>(delta);
	return skb->tail;
}

namespace {

// Cuts the chain so that it ends at byte len of the buffer, the chain starting at offset.
int
chain_trim(skb_shared_block *shinfo, unsigned offset, unsigned len)
{
	// link addresses the pointer leading to the current buffer, so a clone can replace a shared
	// one in place.
	for (sk_buff **link = &shinfo->frag_chain; *link; link = &(*link)->next) {
		sk_buff *c = *link;
		if (skb_shared(c)) {
			sk_buff *clone = skb_clone(c, GFP_ATOMIC);
			if (!clone)
				return -ENOMEM;
			clone->next = c->next;
			c->next = nullptr;
			consume_skb(c);
			*link = c = clone;
		}
		// With offset 600, a link of 400 bytes and len 900, the link is trimmed to 300 and the
		// rest of the chain is freed.
		const unsigned end = offset + c->len;
		if (end < len) {
			offset = end;
			continue;
		}
		if (end > len) {
			int err = pskb_trim(c, len - offset);
			if (err)
				return err;
		}
		kfree_skb_list(c->next);
		c->next = nullptr;
		break;
	}
	return 0;
}

} // namespace

int
___pskb_trim(sk_buff *skb, unsigned int len)
{
	if (len >= skb->len)
		return 0;
	if (skb_cloned(skb)) {
		int err = pskb_expand_head(skb, 0, 0, GFP_ATOMIC);
		if (err)
			return err;
	}
	skb_shared_block *shinfo = skb_shinfo(skb);
	unsigned offset = skb_headlen(skb);
	unsigned kept = 0;
	// A cut in the linear part leaves kept at 0, so all fragments go. Otherwise kept ends one past
	// the fragment holding the cut: 100 linear bytes, fragments of 300 and 200 and len 250 shrink
	// the first to 150 and release the second.
	bool reached = offset >= len;
	for (; !reached && kept < shinfo->frag_count; kept++) {
		const unsigned end = offset + shinfo->page_frags[kept].size;
		if (end >= len) {
			shinfo->page_frags[kept].size = static_cast<u16>(len - offset);
			reached = true;
		}
		offset = end;
	}
	if (reached) {
		for (unsigned k = kept; k < shinfo->frag_count; k++)
			put_page(compound_head(shinfo->page_frags[k].pg));
		shinfo->frag_count = static_cast<u8>(kept);
		kfree_skb_list(shinfo->frag_chain);
		shinfo->frag_chain = nullptr;
	} else {
		int err = chain_trim(shinfo, offset, len);
		if (err)
			return err;
	}
	if (len > skb_headlen(skb)) {
		skb->data_len -= skb->len - len;
		skb->len = len;
	} else {
		skb->len = len;
		skb->data_len = 0;
		skb->tail = skb->data + len;
	}
	return 0;
}

// Zeroes pad bytes behind the data without adding them to len. On an error, a negative pad
// included, the buffer has been freed and the caller must not touch it again.
int
skb_pad(sk_buff *skb, int pad)
{
	if (pad < 0) {
		kfree_skb(skb);
		return -EINVAL;
	}
	if (!skb_cloned(skb) && skb_tailroom(skb) >= pad) {
		memset(skb->data + skb->len, 0, static_cast<size_t>(pad));
		return 0;
	}
	// Room for the non-linear bytes and the padding, less what is free: 300 paged bytes, a pad of
	// 20 and 100 free give 220. Asking for it at once spares the following pull a second
	// expansion.
	const long ntail = static_cast<long>(skb->data_len) + pad - (skb->end - skb->tail);
	int err = 0;
	if (skb_cloned(skb) || ntail > 0)
		err = pskb_expand_head(skb, 0, ntail > 0 ? static_cast<int>(ntail) : 0, GFP_ATOMIC);
	if (!err && skb_is_nonlinear(skb) &&
	    !__pskb_pull_tail(skb, static_cast<int>(skb->data_len)))
		err = -ENOMEM;
	if (err) {
		kfree_skb(skb);
		return err;
	}
	memset(skb->data + skb->len, 0, static_cast<size_t>(pad));
	return 0;
}

} // namespace kernel

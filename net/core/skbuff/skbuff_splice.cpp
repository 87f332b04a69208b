// Splicing a socket buffer's bytes into a pipe: the page fragments (and a linear part that
// lives in a page fragment nobody else shares) go in by reference; the linear part of a
// kmalloc area is copied into pages first, since a pipe buffer must hold a whole page
// reference. At most 17 pipe buffers per call, pieces of one page that follow each other
// sharing one.
#include <kernel/fs/pipe_fs.h>
#include <kernel/mm/page.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/net/core/skbuff.h>
#include <lib/string.h>

namespace kernel {

namespace {

// Stolen pages would take the buffer's memory from under it.
int
skb_splice_no_steal(pipe *, pipe_buf *)
{
	return 1;
}

const pipe_buf_operations skb_splice_buf_ops = {
	.can_merge = 0,
	.confirm = generic_pipe_buf_confirm,
	.release = generic_pipe_buf_release,
	.steal = skb_splice_no_steal,
	.get = generic_pipe_buf_get,
};

void
skb_splice_page_release(splice_pipe_desc *spd, unsigned i)
{
	put_page(spd->pages[i]);
}

struct splice_state {
	splice_pipe_desc spd;
	page *pages[SKB_MAX_FRAGS];
	splice_partial_page partial[SKB_MAX_FRAGS];
	unsigned offset;	// still to skip
	unsigned len;		// still to take
	page *copy_page;	// where a locked linear part is copied
	unsigned copy_used;
};

bool
splice_full(const splice_state *st)
{
	return st->spd.nr_pages == SKB_MAX_FRAGS;
}

// Adds one piece: extends the last entry when it continues it, else takes a reference.
void
splice_add(splice_state *st, page *pg, unsigned offset, unsigned n)
{
	splice_pipe_desc *spd = &st->spd;
	if (spd->nr_pages) {
		unsigned last = spd->nr_pages - 1;
		if (st->pages[last] == pg &&
		    st->partial[last].offset + st->partial[last].len == offset) {
			st->partial[last].len += n;
			return;
		}
	}
	get_page(pg);
	st->pages[spd->nr_pages] = pg;
	st->partial[spd->nr_pages] = {offset, n, 0};
	spd->nr_pages++;
}

// Copies a piece into the copy page; false when no page could be had.
bool
splice_copy(splice_state *st, const u8 *from, unsigned *n)
{
	if (!st->copy_page || st->copy_used == PAGE_SIZE) {
		if (st->copy_page)
			put_page(st->copy_page);
		st->copy_page = kernel_pages_alloc(GFP_KERNEL, 0);
		st->copy_used = 0;
		if (!st->copy_page)
			return false;
	}
	const unsigned room = static_cast<unsigned>(PAGE_SIZE) - st->copy_used;
	if (*n > room)
		*n = room;
	memcpy(static_cast<u8 *>(page_address(st->copy_page)) + st->copy_used, from, *n);
	splice_add(st, st->copy_page, st->copy_used, *n);
	st->copy_used += *n;
	return true;
}

// One contiguous segment of bytes at address: false once the splice must end.
bool
skb_splice_segment(splice_state *st, const u8 *address, unsigned seg_len, bool copy)
{
	if (!st->len)
		return false;
	if (st->offset >= seg_len) {
		st->offset -= seg_len;
		return true;
	}
	address += st->offset;
	seg_len -= st->offset;
	st->offset = 0;
	while (seg_len && st->len) {
		if (splice_full(st))
			return false;
		const unsigned in_page =
			static_cast<unsigned>(PAGE_SIZE - (reinterpret_cast<uintptr_t>(address) & (PAGE_SIZE - 1)));
		unsigned n = seg_len < st->len ? seg_len : st->len;
		if (n > in_page)
			n = in_page;
		if (copy) {
			if (!splice_copy(st, address, &n))
				return false;
		} else {
			splice_add(st, virt_to_page(address),
				   static_cast<unsigned>(reinterpret_cast<uintptr_t>(address) & (PAGE_SIZE - 1)), n);
		}
		address += n;
		seg_len -= n;
		st->len -= n;
	}
	return st->len != 0;
}

bool
skb_splice_one(splice_state *st, const sk_buff *skb)
{
	const bool head_locked = !skb->head_in_page || skb_cloned(skb);
	if (!skb_splice_segment(st, skb->data, skb_headlen(skb), head_locked))
		return false;
	const skb_shared_block *shinfo = skb_shinfo(skb);
	for (unsigned i = 0; i < shinfo->frag_count; i++)
		if (!skb_splice_segment(st, skb_frag_address(&shinfo->page_frags[i]),
					shinfo->page_frags[i].size, false))
			return false;
	return true;
}

} // namespace

long
skb_splice_to_pipe(sk_buff *skb, unsigned offset, pipe *p, unsigned len, unsigned flags)
{
	splice_state st{};
	st.spd.pages = st.pages;
	st.spd.partial = st.partial;
	st.spd.flags = flags;
	st.spd.ops = &skb_splice_buf_ops;
	st.spd.release = skb_splice_page_release;
	st.offset = offset;
	st.len = len;
	if (skb_splice_one(&st, skb))
		for (const sk_buff *c = skb_shinfo(skb)->frag_chain; c; c = c->next)
			if (!skb_splice_one(&st, c))
				break;
	if (st.copy_page)
		put_page(st.copy_page);
	if (!st.spd.nr_pages)
		return 0;
	return splice_pages_into_pipe(p, &st.spd);
}

} // namespace kernel

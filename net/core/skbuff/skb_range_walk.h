// The one walk over a byte range of a socket buffer that the copy, checksum and
// scatter-gather helpers share: the linear part, then the page fragments in order, then the
// chain buffers in order, each walked the same way. Callers check the range first.
#pragma once

#include <kernel/net/core/skbuff.h>
#include <kernel/printk/bug.h>

namespace kernel {

// Calls act(address, count, position) on each flat block of [offset, offset + len);
// position counts from the start of the range, and an action returns false to stop the
// walk. 0 when the whole range was handed over, otherwise the bytes left when the walk
// stopped or the buffer ran out.
template <typename Act>
int
skb_range_walk(const sk_buff *skb, int offset, int len, int position, Act &act)
{
	int start = static_cast<int>(skb_headlen(skb));
	int copy = start - offset;
	if (copy > 0) {
		if (copy > len)
			copy = len;
		if (!act(skb->data + offset, copy, position))
			return len;
		len -= copy;
		if (!len)
			return 0;
		offset += copy;
		position += copy;
	}
	const skb_shared_block *shinfo = skb_shinfo(skb);
	for (unsigned i = 0; i < shinfo->frag_count; i++) {
		const skb_page_frag *f = &shinfo->page_frags[i];
		if (start > offset + len)
			warn_slowpath_null("net/core/skbuff", __LINE__);
		const int end = start + f->size;
		copy = end - offset;
		if (copy > 0) {
			if (copy > len)
				copy = len;
			if (!act(skb_frag_address(f) + (offset - start), copy, position))
				return len;
			len -= copy;
			if (!len)
				return 0;
			offset += copy;
			position += copy;
		}
		start = end;
	}
	for (const sk_buff *c = shinfo->frag_chain; c; c = c->next) {
		if (start > offset + len)
			warn_slowpath_null("net/core/skbuff", __LINE__);
		const int end = start + static_cast<int>(c->len);
		copy = end - offset;
		if (copy > 0) {
			if (copy > len)
				copy = len;
			if (skb_range_walk(c, offset - start, copy, position, act))
				return len;
			len -= copy;
			if (!len)
				return 0;
			offset += copy;
			position += copy;
		}
		start = end;
	}
	return len;
}

} // namespace kernel

// Copies between socket buffers and user I/O vectors. The socket buffers' range walker
// (skb_range_walk.h) hands each flat block of a byte range to an action that copies it; a
// failed user copy ends the walk with -EFAULT. zerocopy_sg_from_iovec fills a buffer by pinning the user's pages
// instead of copying them.
#include <asm/mm/gup_fast.h>
#include <kernel/checksum.h>
#include <kernel/errno.h>
#include <kernel/mm/page.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/net/core/datagram.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/core/sock.h>

#include "../skbuff/skb_range_walk.h"

namespace kernel {

namespace {

constexpr unsigned PAGE_BYTES = 4096;

bool
range_inside(const sk_buff *skb, int offset, int len)
{
	return offset >= 0 && len >= 0 &&
	       static_cast<long long>(offset) + len <= static_cast<long long>(skb->len);
}

template <typename Act>
int
datagram_range_walk(const sk_buff *skb, int offset, int len, Act &act)
{
	if (!range_inside(skb, offset, len))
		return -EFAULT;
	return skb_range_walk(skb, offset, len, 0, act) ? -EFAULT : 0;
}

// A page the allocator handed out of its emergency reserves carries the mark in the first
// byte of its index while it has no mapping.
bool
page_from_reserves(const page *pg)
{
	return *reinterpret_cast<const u8 *>(&pg->index) && !pg->mapping;
}

unsigned long
pages_touched(uintptr_t base, size_t len)
{
	if (!len)
		return 0;
	const uintptr_t first = base / PAGE_BYTES;
	const uintptr_t last = (base + len - 1) / PAGE_BYTES;
	return last - first + 1;
}

} // namespace

int
skb_copy_datagram_iovec(const sk_buff *skb, int offset, iovec *to, int len)
{
	// A received segment's payload sits in the linear area: no walk to find it there.
	if (range_inside(skb, offset, len) && offset + len <= static_cast<int>(skb_headlen(skb)))
		return memcpy_toiovec(to, skb->data + offset, static_cast<size_t>(len)) ? -EFAULT : 0;
	auto act = [to](const u8 *p, int n, int) {
		return memcpy_toiovec(to, p, static_cast<size_t>(n)) == 0;
	};
	return datagram_range_walk(skb, offset, len, act);
}

int
skb_copy_datagram_const_iovec(const sk_buff *skb, int offset, const iovec *to, int to_offset,
			      int len)
{
	auto act = [to, to_offset](const u8 *p, int n, int pos) {
		return memcpy_toiovecend(to, p, static_cast<size_t>(to_offset + pos),
					 static_cast<size_t>(n)) == 0;
	};
	return datagram_range_walk(skb, offset, len, act);
}

int
skb_copy_datagram_from_iovec(sk_buff *skb, int offset, const iovec *from, int from_offset,
			     int len)
{
	auto act = [from, from_offset](const u8 *p, int n, int pos) {
		return memcpy_fromiovecend(const_cast<u8 *>(p), from,
					   static_cast<size_t>(from_offset + pos),
					   static_cast<size_t>(n)) == 0;
	};
	return datagram_range_walk(skb, offset, len, act);
}

int
skb_copy_and_csum_to_user(const sk_buff *skb, int offset, user_ptr<void> to, int len, u32 *sum)
{
	const uintptr_t base = to.unsafe_address();
	auto act = [base, sum](const u8 *p, int n, int pos) {
		int err = 0;
		const u32 block = csum_and_copy_to_user(p, user_ptr<void>(base + pos),
							static_cast<size_t>(n), 0, &err);
		if (err)
			return false;
		*sum = csum_block_add(*sum, block, pos);
		return true;
	};
	return datagram_range_walk(skb, offset, len, act);
}

int
zerocopy_sg_from_iovec(sk_buff *skb, const iovec *from, int offset, size_t count)
{
	size_t total = 0;
	for (size_t i = 0; i < count; i++)
		total += from[i].iov_len;
	int len = static_cast<int>(total) - offset;
	const int head = static_cast<int>(skb_headlen(skb));
	const int copy = head < len ? head : len;
	if (skb_copy_datagram_from_iovec(skb, 0, from, offset, copy))
		return -EFAULT;
	if (len == copy)
		return 0;
	offset += copy;
	skb_shared_block *shinfo = skb_shinfo(skb);
	for (size_t i = 0; i < count; i++) {
		if (static_cast<size_t>(offset) >= from[i].iov_len) {
			offset -= static_cast<int>(from[i].iov_len);
			continue;
		}
		uintptr_t base = from[i].iov_base.unsafe_address() + static_cast<unsigned>(offset);
		size_t left = from[i].iov_len - static_cast<unsigned>(offset);
		const unsigned long pages = pages_touched(base, left);
		if (shinfo->frag_count + pages > SKB_MAX_FRAGS)
			return -EMSGSIZE;
		page *pinned[SKB_MAX_FRAGS];
		const int got = get_user_pages_fast(static_cast<u32>(base), static_cast<int>(pages),
						    0, pinned);
		if (got < static_cast<int>(pages)) {
			if (got > 0)
				release_pages(pinned, got, false);
			return -EFAULT;
		}
		skb->data_len += static_cast<u32>(left);
		skb->len += static_cast<u32>(left);
		skb->mem_size += static_cast<u32>(pages * PAGE_BYTES);
		if (skb->sock)
			atomic_add_return(static_cast<int>(pages * PAGE_BYTES), &skb->sock->wmem_alloc);
		for (unsigned long k = 0; k < pages; k++) {
			const unsigned in_page = static_cast<unsigned>(base % PAGE_BYTES);
			const size_t room = PAGE_BYTES - in_page;
			const size_t size = left < room ? left : room;
			shinfo->page_frags[shinfo->frag_count++] = {pinned[k],
								    static_cast<u16>(in_page),
								    static_cast<u16>(size)};
			if (page_from_reserves(pinned[k]))
				skb->from_reserves = 1;
			base += size;
			left -= size;
		}
		offset = 0;
	}
	return 0;
}

} // namespace kernel

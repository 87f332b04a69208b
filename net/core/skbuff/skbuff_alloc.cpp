// Socket-buffer allocation and release: the two head caches ("skbuff_head_cache" for single
// heads, "skbuff_fclone_cache" for fast-clone pairs), data areas from kmalloc whose whole
// size class becomes room, buffers with page fragments, heads built around existing areas,
// device receive buffers from the page-fragment cache, cloning and the release path.
//
// No locks: the counts (refs, data_refs, pair_refs, page counts) are atomic and everything
// else belongs to the holder of the head.
#include <kernel/errno.h>
#include <kernel/irq/hardirq.h>
#include <kernel/irq/irqflags.h>
#include <kernel/mm/slab/kmalloc_block.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/mm/mm_types.h>
#include <kernel/mm/page.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/mm/vmalloc.h>
#include <kernel/net/core/net.h>
#include <kernel/net/core/skb_hooks.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/printk/bug.h>
#include <lib/string.h>

#include "page_frag.h"

namespace kernel {

namespace {

kmem_cache *skb_head_cache;
kmem_cache *skb_fclone_cache;

// Leak accounting: heads, pairs and data areas out. Only the totals matter, read when the
// traffic has stopped, so the counts need no ordering against the buffers: no barriers.
// The usual buffer, a single head with its own area, is one step of singles_out, which
// counts in both the heads and the areas; every other change steps heads_out or
// areas_out. Only the sums are meaningful, so either part may go below zero.
atomic_t heads_out;
atomic_t pairs_out;
atomic_t areas_out;
atomic_t singles_out;

void
count_out(atomic_t *count)
{
	__atomic_fetch_add(&count->counter, 1, __ATOMIC_RELAXED);
}

void
count_back(atomic_t *count)
{
	__atomic_fetch_sub(&count->counter, 1, __ATOMIC_RELAXED);
}

// The same steps with interrupts off: on the one processor nothing else can run between
// the load and the store, so the step needs no atomic loop.
void
count_step_irqs_off(atomic_t *count, int step)
{
	__atomic_store_n(&count->counter, __atomic_load_n(&count->counter, __ATOMIC_RELAXED) + step,
			 __ATOMIC_RELAXED);
}

constexpr size_t head_zeroed_bytes = __builtin_offsetof(sk_buff, tail);
constexpr size_t shared_zeroed_bytes = __builtin_offsetof(skb_shared_block, data_refs);

skb_fclone_pair *
pair_of_first(sk_buff *skb)
{
	return reinterpret_cast<skb_fclone_pair *>(skb);
}

skb_fclone_pair *
pair_of_second(sk_buff *skb)
{
	return reinterpret_cast<skb_fclone_pair *>(skb - 1);
}

typedef u32 zeroed_word __attribute__((may_alias));

// Clears bytes bytes at the word-aligned p with stores in line: on every allocation a call
// to the general memset costs as much again as the stores.
template <size_t bytes>
[[gnu::always_inline]] inline void
zero_fixed_words(void *p)
{
	static_assert(bytes % sizeof(zeroed_word) == 0);
	auto *w = static_cast<zeroed_word *>(p);
#pragma clang loop unroll(full)
	for (size_t i = 0; i < bytes / sizeof(zeroed_word); i++)
		w[i] = 0;
}

// The fields every new head starts with, around an area whose shared block is at end,
// its data headroom bytes in, in a page block or not, from the reserves or not, its
// kmalloc class known (area_class) or not; the area is not counted.
[[gnu::always_inline]] inline void
head_init_uncounted(sk_buff *skb, u8 *area, u8 *end, unsigned mem_size, unsigned headroom,
		    bool in_page = false, bool reserves = false, uintptr_t area_class = 0)
{
	// The words of protocol and l4_off, and of l3_off and l2_off, are written whole: zero
	// with l4_off and l2_off unset, two stores where zeroing and setting take four.
	static_assert(__builtin_offsetof(sk_buff, protocol) % 4 == 0 &&
		      __builtin_offsetof(sk_buff, l4_off) == __builtin_offsetof(sk_buff, protocol) + 2 &&
		      __builtin_offsetof(sk_buff, l3_off) == __builtin_offsetof(sk_buff, protocol) + 4 &&
		      __builtin_offsetof(sk_buff, l2_off) == __builtin_offsetof(sk_buff, protocol) + 6 &&
		      __builtin_offsetof(sk_buff, l2_off) + 2 == head_zeroed_bytes);
	constexpr size_t offsets_word = __builtin_offsetof(sk_buff, protocol);
	zero_fixed_words<offsets_word>(skb);
	// Both bits set before any store through another pointer: the compiler still knows
	// their words are zero and writes them whole, with no read-modify-write.
	skb->head_in_page = in_page;
	skb->from_reserves = reserves;
	auto *offsets = reinterpret_cast<zeroed_word *>(reinterpret_cast<u8 *>(skb) + offsets_word);
	// Little-endian: the second halfword of each word is the unset offset.
	static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
	offsets[0] = offsets[1] = u32(SKB_OFFSET_UNSET) << 16;
	skb->mem_size = mem_size;
	atomic_set(&skb->refs, 1);
	skb->head = area;
	skb->area_class = area_class;
	skb->data = skb->tail = area + headroom;
	skb->end = end;
	skb_shared_block *shinfo = skb_shinfo(skb);
	zero_fixed_words<shared_zeroed_bytes>(shinfo);
	atomic_set(&shinfo->data_refs, 1);
}

void
head_init(sk_buff *skb, u8 *area, u8 *end, unsigned mem_size)
{
	head_init_uncounted(skb, area, end, mem_size, 0);
	count_out(&areas_out);
}

void
head_record_free(sk_buff *skb)
{
	switch (skb->fclone_state) {
	case FCLONE_NONE:
		kmem_cache_free(skb_head_cache, skb);
		count_back(&heads_out);
		return;
	case FCLONE_ORIGINAL: {
		skb_fclone_pair *pair = pair_of_first(skb);
		if (atomic_dec_and_test(&pair->pair_refs)) {
			kmem_cache_free(skb_fclone_cache, pair);
			count_back(&pairs_out);
		}
		return;
	}
	case FCLONE_CLONE: {
		skb_fclone_pair *pair = pair_of_second(skb);
		skb->fclone_state = FCLONE_SPARE;
		if (atomic_dec_and_test(&pair->pair_refs)) {
			kmem_cache_free(skb_fclone_cache, pair);
			count_back(&pairs_out);
		}
		return;
	}
	default:
		return;
	}
}

void
counted_put(skb_counted *rec, void (*destroy)(skb_counted *))
{
	if (rec && atomic_dec_and_test(&rec->refs))
		destroy(rec);
}

void
counted_get(skb_counted *rec)
{
	if (rec)
		atomic_inc(&rec->refs);
}

void
bridge_info_destroy(skb_counted *rec)
{
	kfree(rec);
}

// Puts what the head holds, in skb_release_state's order, and leaves the fields as they
// are: for a head that is freed or cleared whole next. In line: every packet with a route
// or an owner ends here.
[[gnu::always_inline]] inline void
release_state_puts(sk_buff *skb)
{
	if (skb->dst_ref && !(skb->dst_ref & 1))
		dst_release(reinterpret_cast<dst *>(skb->dst_ref));
	counted_put(skb->ipsec_path, __secpath_destroy);
	if (skb->owner_release) {
		if (preempt_count() & HARDIRQ_MASK)
			warn_slowpath_null("net/core/skbuff", __LINE__);
		skb->owner_release(skb);
	}
	counted_put(skb->conntrack_ref, nf_conntrack_destroy);
	counted_put(skb->bridge_nf_info, bridge_info_destroy);
}

// Whether the head holds anything its release must put: a counted route, an owner to
// tell, or a later layer's record.
[[gnu::always_inline]] inline bool
skb_has_state(const sk_buff *skb)
{
	const uintptr_t counted_dst = skb->dst_ref & 1 ? 0 : skb->dst_ref;
	return counted_dst | reinterpret_cast<uintptr_t>(skb->owner_release) |
	       reinterpret_cast<uintptr_t>(skb->ipsec_path) |
	       reinterpret_cast<uintptr_t>(skb->conntrack_ref) |
	       reinterpret_cast<uintptr_t>(skb->bridge_nf_info);
}

// Whether the area is the head's alone with nothing hung on it (no page fragments, chain
// or zero-copy record), so that its release is the area's free.
[[gnu::always_inline]] inline bool
skb_area_is_bare(const sk_buff *skb)
{
	const skb_shared_block *shinfo = skb_shinfo(skb);
	return !(skb->data_shared | shinfo->frag_count | (shinfo->tx_marks & SKB_TX_ZEROCOPY) |
		 reinterpret_cast<uintptr_t>(shinfo->frag_chain));
}

// A single head and its area given back: the one count of both, interrupts off.
[[gnu::always_inline]] inline void
count_single_back_irqs_off()
{
	count_step_irqs_off(&singles_out, -1);
}

// The usual end of a buffer: a single head with nothing hung on its area, which is a
// kmalloc block or a fragment of a page block the fragment cache still holds (its bias
// keeps the count above one, so the step needs no atomic loop while nothing else runs).
// Head, area and count go back in one interrupt-off section to the per-CPU arrays; with
// no call, the frees that end here need no stack frame. False, with nothing done, for any
// other buffer and when an array is full, reserve users exist or the block's reference is
// its last: the general release does those.
[[gnu::always_inline]] inline bool
release_bare_single(sk_buff *skb)
{
	u8 *area = skb->head;
	if (skb->fclone_state != FCLONE_NONE || !area || !skb_area_is_bare(skb))
		return false;
	if (skb->head_in_page) {
		irq_guard irqs_off;
		page *block = frag_block_of_irqs_off(area);
		const int count = page_count_raw(block);
		if (count <= 1 || !kmem_cache_cpu_push(skb_head_cache, skb))
			return false;
		__atomic_store_n(&block->count, count - 1, __ATOMIC_RELAXED);
		count_single_back_irqs_off();
		return true;
	}
	if (reinterpret_cast<uintptr_t>(area) >= VMALLOC_START)
		return false;
	irq_guard irqs_off;
	// The area's class is found only once the head could go back (never where the caches
	// keep no per-CPU arrays); its page is read only when the head's key does not name it.
	if (!kmem_cache_cpu_push_allowed(skb_head_cache))
		return false;
	kmem_cache *area_cache = kmalloc_block_cache_by_key(area, skb->area_class);
	if (!area_cache)
		area_cache = kmalloc_block_cache(area);
	if (!area_cache ||
	    !kmem_cache_cpu_push_two_unreserved(area_cache, area, skb_head_cache, skb))
		return false;
	count_single_back_irqs_off();
	return true;
}

// The release of a head that is going, which holds what it must put (state) or not: the
// state left as it is when there is nothing to put (nobody reads a freed head). Out of
// line: its calls would give the quick release a stack frame.
[[gnu::noinline]] void
release_all(sk_buff *skb, bool state)
{
	// A head that held nothing was offered to the quick release already.
	if (state) {
		release_state_puts(skb);
		if (release_bare_single(skb))
			return;
	}
	if (skb->head && skb_area_is_bare(skb))
		skb_free_data_area(skb);
	else if (skb->head)
		skb_release_data_ref(skb);
	if (skb->fclone_state == FCLONE_NONE) {
		irq_guard irqs_off;
		kmem_cache_free_irqs_off(skb_head_cache, skb);
		count_step_irqs_off(&heads_out, -1);
		return;
	}
	head_record_free(skb);
}

// The release of a head that is going: one that holds nothing in line, with no stack
// frame of its own, the rest by the general release (which is told whether it holds
// anything, so that only a head that did is offered to the quick release again).
[[gnu::always_inline]] inline void
release_quick_or_all(sk_buff *skb)
{
	const bool state = skb_has_state(skb);
	if (!state && release_bare_single(skb))
		return;
	release_all(skb, state);
}

// A single head, counted; interrupts off. Null when the per-CPU array has none or reserve
// users exist.
[[gnu::always_inline]] inline sk_buff *
head_pop_counted_irqs_off()
{
	auto *skb = static_cast<sk_buff *>(kmem_cache_cpu_pop(skb_head_cache));
	if (skb)
		count_step_irqs_off(&heads_out, 1);
	return skb;
}

// A single head, counted: the usual one popped with its count in one interrupt-off section.
sk_buff *
head_alloc(gfp_t gfp)
{
	if (!(gfp & __GFP_ZERO)) {
		irq_guard irqs_off;
		if (sk_buff *skb = head_pop_counted_irqs_off())
			return skb;
	}
	auto *skb = static_cast<sk_buff *>(kmem_cache_alloc(skb_head_cache, gfp & ~0x1u));
	if (skb)
		count_out(&heads_out);
	return skb;
}

} // namespace

void
skb_caches_init()
{
	skb_head_cache = kmem_cache_create("skbuff_head_cache", sizeof(sk_buff), 0,
					   CACHE_FLAG_LINE_ALIGN | CACHE_FLAG_PANIC, nullptr);
	skb_fclone_cache = kmem_cache_create("skbuff_fclone_cache", sizeof(skb_fclone_pair), 0,
					     CACHE_FLAG_LINE_ALIGN | CACHE_FLAG_PANIC, nullptr);
}

skb_usage
skb_usage_now()
{
	const int singles = atomic_read(&singles_out);
	return {atomic_read(&heads_out) + singles, atomic_read(&pairs_out),
		atomic_read(&areas_out) + singles};
}

bool
skb_reserves_wanted()
{
	return mm_reserve_users_present();
}

void *
skb_data_kmalloc(size_t size, gfp_t gfp, bool *reserves)
{
	void *area = kmalloc(size, gfp | __GFP_NOMEMALLOC | __GFP_NOWARN);
	if (area || !gfp_reserves_allowed(gfp)) {
		*reserves = false;
		return area;
	}
	*reserves = true;
	return kmalloc(size, gfp);
}

namespace {

// The second head of a new pair starts spare, with the first's reserve mark; both heads of
// the pair are in use while pair_refs counts them.
void
pair_init(sk_buff *first, bool reserves)
{
	skb_fclone_pair *pair = pair_of_first(first);
	first->fclone_state = FCLONE_ORIGINAL;
	atomic_set(&pair->pair_refs, 1);
	pair->second.fclone_state = FCLONE_SPARE;
	pair->second.was_peeked = 0;
	pair->second.more_to_send = 0;
	pair->second.from_reserves = reserves;
}

// A single head (or a fast-clone pair) and a kmalloc area of want bytes (the class's slack
// becoming tailroom), both popped from their per-CPU arrays in one interrupt-off section
// with their counts: the usual allocation, with no reserve users (so no reserves to use or
// mark). Null, with nothing taken, when either array has none, for the general path.
template <bool fclone>
[[gnu::always_inline]] inline sk_buff *
buffer_from_cpu_arrays(size_t want)
{
	kmem_cache *head_cache = fclone ? skb_fclone_cache : skb_head_cache;
	const unsigned class_index = kmalloc_class_index(want);
	void *head, *area;
	{
		irq_guard irqs_off;
		// The class is read only once the head's array has one (never where the caches
		// keep no per-CPU arrays).
		if (!kmem_cache_cpu_array(head_cache)->available ||
		    !kmem_cache_cpu_pop_two(kmalloc_caches[class_index], &area, head_cache, &head))
			return nullptr;
		if (fclone) {
			count_step_irqs_off(&pairs_out, 1);
			count_step_irqs_off(&areas_out, 1);
		} else {
			count_step_irqs_off(&singles_out, 1);
		}
	}
	auto *skb = static_cast<sk_buff *>(head);
	const size_t real = size_t(1) << class_index;
	head_init_uncounted(skb, static_cast<u8 *>(area),
			    static_cast<u8 *>(area) + real - SKB_SHARED_BLOCK_ROOM,
			    static_cast<unsigned>(real) + SKB_HEAD_CHARGE, 0, false, false,
			    kmalloc_block_key(area, class_index));
	if (fclone)
		pair_init(skb, false);
	return skb;
}

// __alloc_skb past the per-CPU arrays: zeroed heads, empty arrays, reserve users, and
// requests no kmalloc class holds.
[[gnu::noinline]] sk_buff *
alloc_skb_general(unsigned size, gfp_t gfp, int flags)
{
	// A request the size arithmetic below would wrap cannot be met by kmalloc anyway.
	if (size > KMALLOC_MAX_SIZE - SKB_SHARED_BLOCK_ROOM - SKB_LINE)
		return nullptr;
	const bool fclone = flags & SKB_ALLOC_FAST_CLONE;
	if ((flags & SKB_ALLOC_RECEIVE) && skb_reserves_wanted())
		gfp |= __GFP_MEMALLOC;

	sk_buff *skb;
	if (fclone) {
		skb = static_cast<sk_buff *>(kmem_cache_alloc(skb_fclone_cache, gfp & ~0x1u));
	} else {
		skb = head_alloc(gfp);
	}
	if (!skb)
		return nullptr;

	bool reserves;
	const size_t want = skb_line_align(size) + SKB_SHARED_BLOCK_ROOM;
	auto *area = static_cast<u8 *>(skb_data_kmalloc(want, gfp, &reserves));
	if (!area) {
		if (fclone) {
			kmem_cache_free(skb_fclone_cache, skb);
		} else {
			kmem_cache_free(skb_head_cache, skb);
			count_back(&heads_out);
		}
		return nullptr;
	}
	// The slack of the size class becomes tailroom.
	const size_t real = ksize(area);
	head_init(skb, area, area + real - SKB_SHARED_BLOCK_ROOM,
		  static_cast<unsigned>(real) + SKB_HEAD_CHARGE);
	skb->from_reserves = reserves;

	if (fclone) {
		count_out(&pairs_out);
		pair_init(skb, reserves);
	}
	return skb;
}

} // namespace

// The usual request in line, with no stack frame of its own; the rest by the general path.
sk_buff *
__alloc_skb(unsigned size, gfp_t gfp, int flags, int)
{
	if (!(gfp & __GFP_ZERO) && size <= KMALLOC_MAX_SIZE - SKB_SHARED_BLOCK_ROOM - SKB_LINE) {
		const size_t want = skb_line_align(size) + SKB_SHARED_BLOCK_ROOM;
		sk_buff *skb = flags & SKB_ALLOC_FAST_CLONE ? buffer_from_cpu_arrays<true>(want)
							     : buffer_from_cpu_arrays<false>(want);
		if (skb)
			return skb;
	}
	return alloc_skb_general(size, gfp, flags);
}

sk_buff *
alloc_skb_with_pages(unsigned header_len, unsigned data_len, int max_page_order, int *err,
		     gfp_t gfp)
{
	const unsigned long pages = (static_cast<unsigned long>(data_len) + PAGE_SIZE - 1) / PAGE_SIZE;
	*err = -EMSGSIZE;
	if (pages > SKB_MAX_FRAGS)
		return nullptr;
	*err = -ENOBUFS;
	sk_buff *skb = __alloc_skb(header_len, skb_frags_head_gfp(gfp), 0, -1);
	if (!skb)
		return nullptr;
	skb->mem_size += static_cast<unsigned>(pages * PAGE_SIZE);

	skb_shared_block *shinfo = skb_shinfo(skb);
	unsigned long left = pages;
	for (unsigned i = 0; left; i++) {
		page *pg = nullptr;
		int order = max_page_order;
		while (order > 0) {
			if (left >= (1ul << order)) {
				pg = kernel_pages_alloc((gfp & ~__GFP_WAIT) | __GFP_COMP | __GFP_NOWARN |
								__GFP_NORETRY,
							static_cast<unsigned>(order));
				if (pg)
					break;
				max_page_order = 0;
				order = 0;
				break;
			}
			order--;
		}
		if (!pg) {
			order = 0;
			pg = kernel_pages_alloc(gfp, 0);
			if (!pg) {
				kfree_skb(skb);
				return nullptr;
			}
		}
		const unsigned chunk = static_cast<unsigned>(PAGE_SIZE) << order;
		const unsigned size = data_len < chunk ? data_len : chunk;
		shinfo->page_frags[i] = {pg, 0, static_cast<u16>(size)};
		if (*reinterpret_cast<const u8 *>(&pg->index) && !pg->mapping)
			skb->from_reserves = 1;
		shinfo->frag_count = static_cast<u8>(i + 1);
		data_len -= size;
		left -= 1ul << order;
	}
	return skb;
}

sk_buff *
build_skb_nofrag(void *data, unsigned size)
{
	if (!size)
		size = static_cast<unsigned>(ksize(data));
	if (size < SKB_SHARED_BLOCK_ROOM)
		return nullptr;
	sk_buff *skb = head_alloc(GFP_ATOMIC);
	if (!skb)
		return nullptr;
	auto *area = static_cast<u8 *>(data);
	head_init(skb, area, area + size - SKB_SHARED_BLOCK_ROOM, size + SKB_HEAD_CHARGE);
	return skb;
}

namespace {

// The fields of a new head around a fragment of the compound page block, its data
// headroom bytes in; the area is not counted.
[[gnu::always_inline]] inline void
head_init_in_block_uncounted(sk_buff *skb, u8 *area, unsigned frag_size, const page *block,
			     unsigned headroom)
{
	const bool reserves = *reinterpret_cast<const u8 *>(&block->index) != 0;
	head_init_uncounted(skb, area, area + frag_size - SKB_SHARED_BLOCK_ROOM,
			    frag_size + SKB_HEAD_CHARGE, headroom, true, reserves);
}

// The new head skb around a fragment of the compound page block.
void
head_init_in_block(sk_buff *skb, void *data, unsigned frag_size, const page *block)
{
	head_init_in_block_uncounted(skb, static_cast<u8 *>(data), frag_size, block, 0);
	count_out(&areas_out);
}

// A head around a fragment of the compound page block.
sk_buff *
build_skb_in_block(void *data, unsigned frag_size, const page *block)
{
	if (frag_size < SKB_SHARED_BLOCK_ROOM)
		return nullptr;
	sk_buff *skb = head_alloc(GFP_ATOMIC);
	if (skb)
		head_init_in_block(skb, data, frag_size, block);
	return skb;
}

// A receive buffer for dev in a fragment of the cache's block, its data NET_SKB_PAD bytes
// in: the fragment, the head and their counts taken in one interrupt-off section.
sk_buff *
frag_skb_alloc(net_device *dev, unsigned frag_size, gfp_t gfp)
{
	page *block;
	u8 *area;
	sk_buff *skb;
	{
		irq_guard irqs_off;
		area = static_cast<u8 *>(netdev_frag_take_cached_irqs_off(frag_size, &block));
		if (!area)
			area = static_cast<u8 *>(netdev_frag_take_irqs_off(frag_size, gfp, &block));
		if (!area)
			return nullptr;
		skb = static_cast<sk_buff *>(kmem_cache_alloc_irqs_off(skb_head_cache, GFP_ATOMIC));
		if (skb)
			count_step_irqs_off(&singles_out, 1);
	}
	if (!skb) {
		put_page(block);
		return nullptr;
	}
	head_init_in_block_uncounted(skb, area, frag_size, block, NET_SKB_PAD);
	skb->dev = dev;
	return skb;
}

// The usual receive buffer: a head from the per-CPU array around a fragment of the cache's
// current block, in line and free of calls. Null, with nothing taken, when either has none
// or reserve users exist (whose buffers the general path marks).
[[gnu::always_inline]] inline sk_buff *
frag_skb_from_caches(net_device *dev, unsigned frag_size)
{
	page *block;
	u8 *area;
	sk_buff *skb;
	{
		irq_guard irqs_off;
		if (!kmem_cache_cpu_array(skb_head_cache)->available || mm_reserve_users_present())
			return nullptr;
		area = static_cast<u8 *>(netdev_frag_take_cached_irqs_off(frag_size, &block));
		if (!area)
			return nullptr;
		// The array had a head and no reserve users exist: checked above, in this section.
		skb = static_cast<sk_buff *>(object_array_take(kmem_cache_cpu_array(skb_head_cache)));
		count_step_irqs_off(&singles_out, 1);
	}
	head_init_in_block_uncounted(skb, area, frag_size, block, NET_SKB_PAD);
	skb->dev = dev;
	return skb;
}

// __netdev_alloc_skb past the usual case: a first or used-up block, an empty array,
// reserve users, sleeping requests and buffers larger than a page.
[[gnu::noinline]] sk_buff *
netdev_alloc_skb_general(net_device *dev, unsigned length, gfp_t gfp)
{
	if (length > KMALLOC_MAX_SIZE)
		return nullptr;
	const unsigned frag_size = skb_line_align(length + NET_SKB_PAD) + SKB_SHARED_BLOCK_ROOM;
	if (frag_size <= PAGE_SIZE && !(gfp & (__GFP_WAIT | 0x1u))) {
		if (skb_reserves_wanted())
			gfp |= __GFP_MEMALLOC;
		return frag_skb_alloc(dev, frag_size, gfp);
	}
	sk_buff *skb = __alloc_skb(length + NET_SKB_PAD, gfp, SKB_ALLOC_RECEIVE, -1);
	if (!skb)
		return nullptr;
	skb_reserve(skb, NET_SKB_PAD);
	skb->dev = dev;
	return skb;
}

} // namespace

sk_buff *
build_skb(void *data, unsigned frag_size)
{
	if (!frag_size)
		return build_skb_nofrag(data, 0);
	return build_skb_in_block(data, frag_size, compound_head(virt_to_page(data)));
}

sk_buff *
alloc_skb_vmalloc(unsigned size)
{
	if (size > 0x7fffffffu - SKB_SHARED_BLOCK_ROOM - SKB_LINE)
		return nullptr;
	const unsigned area_size = skb_line_align(size) + SKB_SHARED_BLOCK_ROOM;
	void *area = vmalloc(area_size);
	if (!area)
		return nullptr;
	sk_buff *skb = build_skb_nofrag(area, area_size);
	if (!skb) {
		vfree(area);
		return nullptr;
	}
	return skb;
}

// The usual buffer in line, with no stack frame of its own; the rest by the general path.
sk_buff *
__netdev_alloc_skb(net_device *dev, unsigned length, gfp_t gfp)
{
	const unsigned frag_size = skb_line_align(length + NET_SKB_PAD) + SKB_SHARED_BLOCK_ROOM;
	if (length <= PAGE_SIZE && frag_size <= PAGE_SIZE && !(gfp & (__GFP_WAIT | 0x1u))) {
		if (sk_buff *skb = frag_skb_from_caches(dev, frag_size))
			return skb;
	}
	return netdev_alloc_skb_general(dev, length, gfp);
}

sk_buff *
__netdev_alloc_skb_ip_align(net_device *dev, unsigned length, gfp_t gfp)
{
	sk_buff *skb = __netdev_alloc_skb(dev, length + NET_IP_ALIGN, gfp);
	if (skb)
		skb_reserve(skb, NET_IP_ALIGN);
	return skb;
}

// ---- Header fields ----

void
skb_copy_header_fields(sk_buff *to, const sk_buff *from)
{
	to->stamp = from->stamp;
	to->dev = from->dev;
	// Both copies are of fixed size: in line, not the library's call.
	__builtin_memcpy(to->control_block, from->control_block, sizeof(to->control_block));
	to->dst_ref = from->dst_ref;
	if (from->dst_ref && !(from->dst_ref & 1))
		dst_hold(reinterpret_cast<dst *>(from->dst_ref));
	to->ipsec_path = from->ipsec_path;
	counted_get(to->ipsec_path);
	to->conntrack_ref = from->conntrack_ref;
	counted_get(to->conntrack_ref);
	to->bridge_nf_info = from->bridge_nf_info;
	counted_get(to->bridge_nf_info);
	to->tx_queue_index = from->tx_queue_index;
	constexpr size_t block_start = __builtin_offsetof(sk_buff, tc_class_index) - 4;
	constexpr size_t block_end = __builtin_offsetof(sk_buff, tail);
	static_assert(block_start % 4 == 0 && block_end % 4 == 0);
	__builtin_memcpy(__builtin_assume_aligned(reinterpret_cast<u8 *>(to) + block_start, 4),
			 __builtin_assume_aligned(reinterpret_cast<const u8 *>(from) + block_start, 4),
			 block_end - block_start);
}

void
skb_copy_header_gso(sk_buff *to, const sk_buff *from)
{
	skb_copy_header_fields(to, from);
	skb_shared_block *dst = skb_shinfo(to);
	const skb_shared_block *src = skb_shinfo(from);
	dst->gso_size = src->gso_size;
	dst->gso_segment_count = src->gso_segment_count;
	dst->gso_type = src->gso_type;
}

namespace {

void
clone_into(sk_buff *n, sk_buff *old)
{
	n->next = n->prev = nullptr;
	n->sock = nullptr;
	skb_copy_header_fields(n, old);
	n->len = old->len;
	n->data_len = old->data_len;
	n->link_header_len = old->link_header_len;
	n->writable_header_len = old->payload_only ? static_cast<u16>(skb_headroom(old))
						   : old->writable_header_len;
	n->data_shared = 1;
	n->payload_only = 0;
	n->head_in_page = old->head_in_page;
	n->owner_release = nullptr;
	n->tail = old->tail;
	n->end = old->end;
	n->head = old->head;
	n->area_class = old->area_class;
	n->data = old->data;
	n->mem_size = old->mem_size;
	atomic_set(&n->refs, 1);
	atomic_inc(&skb_shinfo(old)->data_refs);
	old->data_shared = 1;
}

} // namespace

sk_buff *
skb_clone(sk_buff *skb, gfp_t gfp)
{
	if ((skb_shinfo(skb)->tx_marks & SKB_TX_ZEROCOPY) && skb_copy_ubufs(skb, gfp))
		return nullptr;
	sk_buff *n;
	skb_fclone_pair *pair = pair_of_first(skb);
	if (skb->fclone_state == FCLONE_ORIGINAL && pair->second.fclone_state == FCLONE_SPARE) {
		n = &pair->second;
		n->fclone_state = FCLONE_CLONE;
		atomic_inc(&pair->pair_refs);
	} else {
		n = head_alloc(skb->from_reserves ? gfp | __GFP_MEMALLOC : gfp);
		if (!n)
			return nullptr;
		n->fclone_state = FCLONE_NONE;
		n->was_peeked = 0;
		n->more_to_send = 0;
	}
	clone_into(n, skb);
	return n;
}

sk_buff *
skb_morph(sk_buff *target, sk_buff *source)
{
	skb_release_state(target);
	if (target->head)
		skb_release_data_ref(target);
	clone_into(target, source);
	return target;
}

// ---- Release ----

void
skb_release_state(sk_buff *skb)
{
	release_state_puts(skb);
	skb->dst_ref = 0;
	skb->ipsec_path = nullptr;
	skb->conntrack_ref = nullptr;
	skb->bridge_nf_info = nullptr;
	skb->tc_class_index = 0;
	skb->tc_verdict = 0;
}

void
skb_renew_for_send(sk_buff *skb)
{
	if (atomic_read(&skb->refs) != 1 || skb_cloned(skb) || skb->sock || skb->data_len)
		warn_slowpath_null("net/core/skbuff", __LINE__);
	// The head is cleared below: the fields need no clearing here, and a head that holds
	// nothing has nothing to put.
	if (skb_has_state(skb))
		release_state_puts(skb);
	// What allocation decided stays, and so do the area's pointers and charge behind
	// tail, and the port the data came in on, whose store a reclaim gives the area back
	// to (nothing on the way out reads it, and a receive sets it anew); everything else
	// before tail starts as head_init leaves it.
	const u32 len = skb->len;
	const int arrival_ifindex = skb->arrival_ifindex;
	const unsigned fclone_state = skb->fclone_state;
	const bool head_in_page = skb->head_in_page, from_reserves = skb->from_reserves;
	zero_fixed_words<head_zeroed_bytes>(skb);
	skb->len = len;
	skb->arrival_ifindex = arrival_ifindex;
	skb->fclone_state = fclone_state & 3;
	skb->head_in_page = head_in_page;
	skb->from_reserves = from_reserves;
	skb->l2_off = skb->l4_off = SKB_OFFSET_UNSET;
	zero_fixed_words<shared_zeroed_bytes>(skb_shinfo(skb));
}

namespace {

// Clears the bytes [from, to) of the word-aligned p.
template <size_t from, size_t to>
[[gnu::always_inline]] inline void
zero_fixed_span(void *p)
{
	zero_fixed_words<to - from>(static_cast<u8 *>(p) + from);
}

} // namespace

sk_buff *
skb_renew_for_receive(sk_buff *skb, net_device *dev)
{
	// The fields are written as frag_skb_alloc writes them, but for those the caller
	// vouches are clear already (owner, route, records, fragment and chain lengths and the
	// chain): stores a fresh head needs and a renewed one would only repeat. The area, its
	// charge and the one reference stay as they are.
	constexpr size_t held_from = __builtin_offsetof(sk_buff, dst_ref);
	constexpr size_t held_to = __builtin_offsetof(sk_buff, len);
	static_assert(held_to - held_from == 5 * sizeof(uintptr_t) &&
		      __builtin_offsetof(sk_buff, data_len) == held_to + 4 &&
		      __builtin_offsetof(sk_buff, sock) + sizeof(void *) ==
			      __builtin_offsetof(sk_buff, dev));
	zero_fixed_span<0, __builtin_offsetof(sk_buff, sock)>(skb);
	skb->dev = dev;
	zero_fixed_span<__builtin_offsetof(sk_buff, control_block), held_from>(skb);
	zero_fixed_span<held_to, held_to + 4>(skb);
	zero_fixed_span<held_to + 8, __builtin_offsetof(sk_buff, protocol)>(skb);
	skb->head_in_page = 1;
	auto *offsets = reinterpret_cast<zeroed_word *>(&skb->protocol);
	static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
	offsets[0] = offsets[1] = u32(SKB_OFFSET_UNSET) << 16;
	skb->area_class = 0;
	skb->data = skb->tail = skb->head + NET_SKB_PAD;
	constexpr size_t chain = __builtin_offsetof(skb_shared_block, frag_chain);
	static_assert(chain % 4 == 0);
	skb_shared_block *shinfo = skb_shinfo(skb);
	zero_fixed_span<0, chain>(shinfo);
	zero_fixed_span<chain + sizeof(void *), shared_zeroed_bytes>(shinfo);
	atomic_set(&shinfo->data_refs, 1);
	return skb;
}

void
skb_area_added()
{
	count_out(&areas_out);
}

namespace {

// An area's reference on its page block. A block the fragment cache still holds carries
// its bias, so the last reference (the free, for put_page) is rare: the others are one
// atomic step in line.
[[gnu::always_inline]] inline void
area_block_put(const u8 *area)
{
	page *block = compound_head(virt_to_page(area));
	int count = page_count_raw(block);
	while (count > 1) {
		if (__atomic_compare_exchange_n(&block->count, &count, count - 1, true,
						__ATOMIC_SEQ_CST, __ATOMIC_RELAXED))
			return;
	}
	put_page(block);
}

} // namespace

void
skb_free_data_area(sk_buff *skb)
{
	count_back(&areas_out);
	if (skb->head_in_page)
		area_block_put(skb->head);
	else if (reinterpret_cast<uintptr_t>(skb->head) >= VMALLOC_START)
		vfree(skb->head);	// from alloc_skb_vmalloc
	else
		kfree(skb->head);
}

void
skb_release_data_ref(sk_buff *skb)
{
	skb_shared_block *shinfo = skb_shinfo(skb);
	if (skb->data_shared &&
	    atomic_sub_return(skb->payload_only ? 0x10001 : 1, &shinfo->data_refs))
		return;
	for (unsigned i = 0; i < shinfo->frag_count; i++)
		put_page(compound_head(shinfo->page_frags[i].pg));
	if ((shinfo->tx_marks & SKB_TX_ZEROCOPY) && shinfo->zerocopy_record) {
		auto callback = *static_cast<void (**)(void *, bool)>(shinfo->zerocopy_record);
		if (callback)
			callback(shinfo->zerocopy_record, true);
	}
	if (shinfo->frag_chain)
		kfree_skb_list(shinfo->frag_chain);
	skb_free_data_area(skb);
}

void
__kfree_skb(sk_buff *skb)
{
	release_quick_or_all(skb);
}

namespace {

// The put of a reference held with others: the last one releases the head.
[[gnu::noinline]] void
skb_put_shared_reference(sk_buff *skb)
{
	if (atomic_dec_and_test(&skb->refs))
		release_quick_or_all(skb);
}

// The put of a reference; the usual sole holder of a head with nothing to put is released
// in line, with no atomic operation and no stack frame of its own.
[[gnu::always_inline]] inline void
skb_put_reference(sk_buff *skb)
{
	if (!skb)
		return;
	if (atomic_read(&skb->refs) != 1)
		skb_put_shared_reference(skb);
	else
		release_quick_or_all(skb);
}

} // namespace

void
kfree_skb(sk_buff *skb)
{
	skb_put_reference(skb);
}

// The same as kfree_skb, in a body of its own so that a consumed packet's free is not one
// call deeper.
void
consume_skb(sk_buff *skb)
{
	skb_put_reference(skb);
}

void
kfree_skb_list(sk_buff *first)
{
	while (first) {
		sk_buff *next = first->next;
		kfree_skb(first);
		first = next;
	}
}

void
kfree_skb_partial(sk_buff *skb, bool head_stolen)
{
	if (!head_stolen) {
		__kfree_skb(skb);
		return;
	}
	skb_release_state(skb);
	kmem_cache_free(skb_head_cache, skb);
	count_back(&heads_out);
}

} // namespace kernel

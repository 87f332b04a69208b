// The page-fragment cache that feeds device receive buffers: fragments are carved from a
// block of up to 32 KiB (eight pages, one compound page) by moving an offset. The block's
// page count is raised once by a large bias when it is taken, and each fragment handed out
// uses one unit of that bias instead of an atomic increment; so the count always equals the
// fragments out plus the unused bias, every user frees its fragment with a plain put_page,
// and a block whose fragments all came back is reused with one atomic step.
//
// The cache is used with interrupts disabled, so interrupt handlers may allocate from it.
#include <kernel/irq/irqflags.h>
#include <kernel/mm/mm_types.h>
#include <kernel/mm/page.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/net/core/skbuff.h>

#include "page_frag.h"

namespace kernel {

namespace {

constexpr unsigned frag_cache_max_order = 3;
constexpr u32 frag_bias = 32768;

// A new block for the cache: false when no page at all could be had. Out of line, as is
// the recycling: once a block, in line every fragment would pay for their registers.
[[gnu::noinline]] bool
frag_cache_refill(netdev_frag_cache *nc, gfp_t gfp)
{
	page *pg = nullptr;
	unsigned order = frag_cache_max_order;
	for (; order > 0 && !pg; order--) {
		pg = kernel_pages_alloc(gfp | __GFP_NOMEMALLOC | __GFP_COMP | __GFP_NOWARN, order);
		if (pg)
			break;
	}
	if (!pg) {
		order = 0;
		pg = kernel_pages_alloc(gfp, 0);
		if (!pg) {
			nc->pg = nullptr;
			return false;
		}
	}
	nc->pg = pg;
	nc->va = static_cast<u8 *>(page_address(pg));
	nc->size = static_cast<u16>(PAGE_SIZE << order);
	__atomic_add_fetch(&pg->count, static_cast<int>(frag_bias - 1), __ATOMIC_SEQ_CST);
	nc->bias = frag_bias;
	nc->offset = 0;
	return true;
}

// The block is used up: reuse it when every fragment came back, else leave it to the
// last user and take a new one.
[[gnu::noinline]] bool
frag_cache_recycle(netdev_frag_cache *nc, gfp_t gfp)
{
	page *pg = nc->pg;
	const int count = page_count_raw(pg);
	if (count != static_cast<int>(nc->bias)) {
		if (__atomic_sub_fetch(&pg->count, static_cast<int>(nc->bias), __ATOMIC_SEQ_CST))
			return frag_cache_refill(nc, gfp);
		set_page_count(pg, static_cast<int>(frag_bias));
	} else {
		__atomic_add_fetch(&pg->count, static_cast<int>(frag_bias - nc->bias), __ATOMIC_SEQ_CST);
	}
	nc->bias = frag_bias;
	nc->offset = 0;
	return true;
}

} // namespace

netdev_frag_cache netdev_rx_frag_cache;

void *
netdev_frag_take(unsigned size, gfp_t gfp, page **block)
{
	irq_guard irqs_off;
	return netdev_frag_take_irqs_off(size, gfp, block);
}

void *
netdev_frag_take_irqs_off(unsigned size, gfp_t gfp, page **block)
{
	netdev_frag_cache *nc = &netdev_rx_frag_cache;
	if (!nc->pg && !frag_cache_refill(nc, gfp))
		return nullptr;
	if (static_cast<unsigned>(nc->offset) + size > nc->size) {
		if (!frag_cache_recycle(nc, gfp))
			return nullptr;
		// A fragment larger than the block would run past its end.
		if (size > nc->size)
			return nullptr;
	}
	u8 *data = nc->va + nc->offset;
	nc->offset = static_cast<u16>(nc->offset + size);
	nc->bias--;
	*block = nc->pg;
	return data;
}

void *
netdev_frag_alloc(unsigned size, gfp_t gfp)
{
	page *block;
	return netdev_frag_take(size, gfp, &block);
}

void *
netdev_alloc_frag(unsigned size)
{
	return netdev_frag_alloc(size, GFP_ATOMIC | __GFP_COLD);
}

void
netdev_frag_free(void *data)
{
	put_page(compound_head(virt_to_page(data)));
}

const netdev_frag_cache *
netdev_frag_cache_get()
{
	return &netdev_rx_frag_cache;
}

} // namespace kernel

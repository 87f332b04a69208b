// What the receive-buffer allocation needs of the page-fragment cache beyond its header.
#pragma once

#include <kernel/mm/gfp.h>
#include <kernel/mm/mm_types.h>
#include <kernel/net/core/skbuff.h>

namespace kernel {

struct page;

// The one cache (one processor), touched with interrupts off.
extern netdev_frag_cache netdev_rx_frag_cache;

// As netdev_frag_alloc, and *block is the compound page the fragment lies in: the caller
// needs it and would otherwise find it again from the address.
[[nodiscard]] void *netdev_frag_take(unsigned size, gfp_t gfp, page **block);
// The same with interrupts off already, so that the caller can take the buffer's head in
// the same section.
[[nodiscard]] void *netdev_frag_take_irqs_off(unsigned size, gfp_t gfp, page **block);

// A fragment of the current block, in line and free of calls: null, with nothing taken,
// when there is no block yet or the fragment does not fit the rest of it.
[[nodiscard, gnu::always_inline]] inline void *
netdev_frag_take_cached_irqs_off(unsigned size, page **block)
{
	netdev_frag_cache *nc = &netdev_rx_frag_cache;
	const unsigned offset = nc->offset;
	if (!nc->pg || offset + size > nc->size)
		return nullptr;
	nc->offset = static_cast<u16>(offset + size);
	nc->bias--;
	*block = nc->pg;
	return nc->va + offset;
}

// The compound page block that holds the fragment area, interrupts off: the cache's current
// block when the area lies in it (held by the cache, so the match is exact), else the one
// its address names.
[[nodiscard, gnu::always_inline]] inline page *
frag_block_of_irqs_off(const u8 *area)
{
	const netdev_frag_cache *nc = &netdev_rx_frag_cache;
	if (nc->pg && uintptr_t(area - nc->va) < nc->size)
		return nc->pg;
	return compound_head(kseg0_address_page(area));
}

} // namespace kernel

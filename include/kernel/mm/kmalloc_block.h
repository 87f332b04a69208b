// The kmalloc class of a block, in line, for free paths that must make no call (a call
// costs them a stack frame). It reads the page descriptors, so it lives apart from the
// allocator's public header, which treats them as opaque.
#pragma once

#include <kernel/mm/kmem_cache.h>
#include <kernel/mm/mm_types.h>

namespace kernel {

// The kmalloc class whose slab holds the kernel-segment block; null for a block of pages
// from kmalloc_order. The block is one kfree would take (neither null nor ZERO_SIZE_PTR).
[[nodiscard, gnu::always_inline]] inline kmem_cache *
kmalloc_block_cache(const void *block)
{
	page *head = compound_head(kseg0_address_page(block));
	return page_flag_test(head, PG_slab) ? reinterpret_cast<kmem_cache *>(head->private_)
					     : nullptr;
}

} // namespace kernel

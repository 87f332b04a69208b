// The kmalloc class of a block, in line, for free paths that must make no call (a call
// costs them a stack frame). It reads the page descriptors, so it lives apart from the
// allocator's public header, which treats them as opaque.
#pragma once

#include <kernel/mm/slab/kmem_cache.h>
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

// Every kmalloc class's blocks are aligned to this, so a block's address leaves room in its
// low bits for its class's entry in kmalloc_caches.
constexpr uintptr_t KMALLOC_BLOCK_ALIGN = 128;
static_assert(KMALLOC_CLASS_COUNT <= KMALLOC_BLOCK_ALIGN);

// A word naming the class of a block taken from kmalloc_caches[class_index], for a holder
// that keeps it beside its pointer to the block.
[[nodiscard]] inline uintptr_t
kmalloc_block_key(const void *block, unsigned class_index)
{
	return reinterpret_cast<uintptr_t>(block) | class_index;
}

// The class of block when key names it, else null (then kmalloc_block_cache finds it).
[[nodiscard, gnu::always_inline]] inline kmem_cache *
kmalloc_block_cache_by_key(const void *block, uintptr_t key)
{
	if ((key ^ reinterpret_cast<uintptr_t>(block)) >= KMALLOC_BLOCK_ALIGN)
		return nullptr;
	return kmalloc_caches[key & (KMALLOC_BLOCK_ALIGN - 1)];
}

} // namespace kernel

// kmalloc: byte-count allocations from the power-of-two size classes "kmalloc-128" to
// "kmalloc-4194304". Sizes up to 192 find their class through a small table, larger ones by
// the bit length of size - 1. Every kmalloc class is 128-byte aligned, so the table sends
// everything up to 128 bytes to the 128-byte class.
#include <kernel/irq/irqflags.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/panic.h>
#include <lib/compiler.h>
#include <lib/string.h>

#include "slab_cache.h"

namespace kernel {

kmem_cache *kmalloc_caches[KMALLOC_CLASS_COUNT];

// Class by (size - 1) / 8 for sizes up to 192; start-up rewrites it (see
// kmalloc_size_index_rewrite), leaving the built-in values for the classes of 8 to 64, 96
// and 192 bytes that this system never creates.
s8 kmalloc_size_index[24] = {3, 4, 5, 5, 6, 6, 6, 6, 1, 1, 1, 1,
			     7, 7, 7, 7, 2, 2, 2, 2, 2, 2, 2, 2};

namespace {

bool kmalloc_too_large_warned;

// A block from kmalloc_order: a page block that is no slab.
bool
page_block_is_slab(const page *head)
{
	return page_flag_test(head, PG_slab);
}

unsigned
page_block_order(const page *head)
{
	// The second page of a compound block keeps its order in the second word of its LRU link.
	if (!page_flag_test(head, PG_head))
		return 0;
	return unsigned(reinterpret_cast<uintptr_t>(head[1].lru.prev));
}

} // namespace

__init void
kmalloc_size_index_rewrite()
{
	for (unsigned i = 0; i < 16; i++)
		kmalloc_size_index[i] = KMALLOC_SHIFT_LOW;
	for (unsigned i = 16; i < 24; i++)
		kmalloc_size_index[i] = KMALLOC_SHIFT_LOW + 1;
}

kmem_cache *
kmalloc_size_class(size_t size, gfp_t flags)
{
	if (size > KMALLOC_MAX_SIZE) {
		if (!(flags & __GFP_NOWARN) && !kmalloc_too_large_warned) {
			kmalloc_too_large_warned = true;
			warn_slowpath_null("mm/slab_common", 657);
		}
		return nullptr;
	}
	if (!size)
		return static_cast<kmem_cache *>(ZERO_SIZE_PTR);
	return kmalloc_caches[kmalloc_class_index(size)];
}

void *
__kmalloc(size_t size, gfp_t flags)
{
	kmem_cache *cache = kmalloc_size_class(size, flags);
	if (ZERO_OR_NULL_PTR(cache))
		return cache;
	return kmem_cache_alloc(cache, flags);
}

void *
__kmalloc_track_caller(size_t size, gfp_t flags, unsigned long)
{
	return __kmalloc(size, flags);
}

void
kfree(const void *p)
{
	if (ZERO_OR_NULL_PTR(p))
		return;
	void *object = const_cast<void *>(p);
	page *head = slab_page_of(object);
	if (!page_block_is_slab(head)) {
		__free_pages(head, page_block_order(head));
		return;
	}
	irq_guard guard;
	cache_free_irqs_off(slab_cache_of(head), object);
}

size_t
ksize(const void *p)
{
	if (!p)
		panic("ksize of a null pointer");
	if (p == ZERO_SIZE_PTR)
		return 0;
	page *head = slab_page_of(p);
	if (!page_block_is_slab(head))
		return PAGE_SIZE << page_block_order(head);
	return size_t(slab_cache_of(head)->requested_size);
}

void
kzfree(const void *p)
{
	if (ZERO_OR_NULL_PTR(p))
		return;
	memzero_explicit(const_cast<void *>(p), ksize(p));
	kfree(p);
}

void *
__krealloc(const void *p, size_t new_size, gfp_t flags)
{
	if (!new_size)
		return ZERO_SIZE_PTR;
	size_t old_size = p ? ksize(p) : 0;
	if (old_size >= new_size)
		return const_cast<void *>(p);
	void *fresh = __kmalloc_track_caller(new_size, flags,
					     reinterpret_cast<unsigned long>(__builtin_return_address(0)));
	if (fresh && old_size)
		memcpy(fresh, p, old_size);
	return fresh;
}

void *
krealloc(const void *p, size_t new_size, gfp_t flags)
{
	if (!new_size) {
		kfree(p);
		return ZERO_SIZE_PTR;
	}
	void *fresh = __krealloc(p, new_size, flags);
	if (fresh && fresh != p)
		kfree(p);
	return fresh;
}

void *
kmalloc_order(size_t, gfp_t flags, unsigned order)
{
	if (order > SLAB_ORDER_MAX)
		return nullptr;
	page *head = kernel_pages_alloc(flags | __GFP_COMP, order);
	return head ? page_address(head) : nullptr;
}

} // namespace kernel

// Memory pools: a minimum number of elements that can always be allocated, even when the
// allocator behind the pool is out of memory. The pool pre-allocates that many at
// creation and keeps freed elements in reserve until the reserve is full again.
#pragma once

#include <kernel/mm/gfp.h>
#include <kernel/sched/wait.h>
#include <kernel/types.h>

namespace kernel {

using mempool_alloc_t = void *(*)(gfp_t gfp_mask, void *pool_data);
using mempool_free_t = void (*)(void *element, void *pool_data);

struct mempool {
	int min_nr;		// reserved elements to keep
	int curr_nr;		// elements now in reserve
	void **elements;	// a stack: the last added is taken first
	void *pool_data;
	mempool_alloc_t alloc;
	mempool_free_t free;
	wait_queue_head wait;	// tasks waiting for a returned element
};

// A full pool, or null when the record or any element could not be had. May sleep when
// gfp_mask allows it.
[[nodiscard]] mempool *mempool_create_node(int min_nr, mempool_alloc_t alloc, mempool_free_t free,
					   void *pool_data, gfp_t gfp_mask, int node);
[[nodiscard]] mempool *mempool_create(int min_nr, mempool_alloc_t alloc, mempool_free_t free,
				      void *pool_data);
// Frees every reserved element, then the pool; null is ignored.
void mempool_destroy(mempool *pool);
// Changes the minimum (at least 1); 0, -EINVAL for a minimum below 1, -ENOMEM.
[[nodiscard]] int mempool_resize(mempool *pool, int new_min_nr, gfp_t gfp_mask);
// An element from the allocator or the reserve. With __GFP_WAIT it waits for a returned
// element rather than fail (as long as there is a scheduler to wait with).
[[nodiscard]] void *mempool_alloc(mempool *pool, gfp_t gfp_mask);
// Refills the reserve first; null is ignored.
void mempool_free(void *element, mempool *pool);

// Ready-made element allocators: pool_data is a kmem_cache, a byte size, or a page order.
[[nodiscard]] void *mempool_alloc_slab(gfp_t gfp_mask, void *pool_data);
void mempool_free_slab(void *element, void *pool_data);
[[nodiscard]] void *mempool_kmalloc(gfp_t gfp_mask, void *pool_data);
void mempool_kfree(void *element, void *pool_data);
[[nodiscard]] void *mempool_alloc_pages(gfp_t gfp_mask, void *pool_data);
void mempool_free_pages(void *element, void *pool_data);

} // namespace kernel

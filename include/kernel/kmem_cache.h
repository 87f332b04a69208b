// Object caches: named pools of equal-sized objects. An object leaves the cache in the
// state its constructor gives it (or zero-filled with __GFP_ZERO), and a user whose cache
// has a constructor must return objects in that same state.
#pragma once

#include <kernel/gfp.h>
#include <kernel/types.h>

namespace kernel {

struct kmem_cache;

// Creation flags.
constexpr unsigned long SLAB_RECLAIM_ACCOUNT = 0x20000;	// objects count as reclaimable
constexpr unsigned long SLAB_PANIC = 0x40000;		// a failed creation stops the kernel

// The new cache, or null. Boot or process context; may sleep.
kmem_cache *kmem_cache_create(const char *name, size_t size, size_t align, unsigned long flags,
			      void (*ctor)(void *object));
// An object, or null; sleeps only when flags allow it.
[[nodiscard]] void *kmem_cache_alloc(kmem_cache *cache, gfp_t flags);
void kmem_cache_free(kmem_cache *cache, void *object);

} // namespace kernel

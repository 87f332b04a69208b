// Object caches: host memory, counted, failing on request, over the environment's blocks.
// A fresh object holds a pattern, so that nobody relies on memory the cache never promised
// to clear.
#include "host_env.h"

#include <kernel/mm/slab/kmem_cache.h>

#include <cstdlib>
#include <cstring>

using host_double::next_allocation_fails;

namespace kernel {

// The per-CPU array every cache begins with is always empty and full here, so that the
// callers' in-line pop and push fall to the plain allocation and free.
object_array no_cpu_objects = {};

struct kmem_cache {
	object_array *cpu_array;
	std::string name;
	size_t size;
	void (*ctor)(void *);
};

kmem_cache *
kmem_cache_create(const char *name, size_t size, size_t, unsigned long, void (*ctor)(void *))
{
	return new kmem_cache{&no_cpu_objects, name, size, ctor};
}

// A fresh object each time: constructed, zero-filled on request, else filled with a pattern.
void *
kmem_cache_alloc(kmem_cache *cache, gfp_t flags)
{
	if (next_allocation_fails())
		return nullptr;
	if (host_double::fail_cache_allocs_after == 0)
		return nullptr;
	if (host_double::fail_cache_allocs_after > 0)
		host_double::fail_cache_allocs_after--;
	void *object = std::malloc(cache->size);
	if (cache->ctor)
		cache->ctor(object);
	else
		std::memset(object, (flags & __GFP_ZERO) ? 0 : 0x5a, cache->size);
	host_double::live_cache_objects++;
	return object;
}

// The cache hands an object out again as it was returned, so one with a constructor must
// come back in the constructed state.
void
kmem_cache_free(kmem_cache *cache, void *object)
{
	if (cache->ctor) {
		std::vector<unsigned char> returned(cache->size);
		std::memcpy(returned.data(), object, cache->size);
		cache->ctor(object);
		if (std::memcmp(returned.data(), object, cache->size) != 0)
			host_double::unconstructed_cache_frees++;
	}
	host_double::live_cache_objects--;
	std::free(object);
}

// The slab's allocation and free with interrupts already off are the plain ones here.
void *
kmem_cache_alloc_irqs_off_slow(kmem_cache *cache, gfp_t flags)
{
	return kmem_cache_alloc(cache, flags);
}

void
kmem_cache_free_irqs_off_slow(kmem_cache *cache, void *object)
{
	kmem_cache_free(cache, object);
}

void
kmem_cache_destroy(kmem_cache *cache)
{
	delete cache;
}

} // namespace kernel

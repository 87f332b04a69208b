// Memory blocks: host memory, counted, failing on request.
#include "host_env.h"

#include <kernel/mm/slab/kmem_cache.h>

#include <cstdlib>

namespace kernel {

void *
__kmalloc(size_t size, gfp_t flags)
{
	return host_double::allocate(size, flags);
}

void *
__kmalloc_track_caller(size_t size, gfp_t flags, unsigned long)
{
	return host_double::allocate(size, flags);
}

// No classes here: the callers' in-line pops, which look at a cache's per-CPU array (always
// empty here) first, fall to the general kmalloc.
kmem_cache *kmalloc_caches[KMALLOC_CLASS_COUNT];
s8 kmalloc_size_index[24];

void
kfree(const void *p)
{
	if (p)
		host_double::live_allocations--;
	std::free(const_cast<void *>(p));
}

} // namespace kernel

// Memory blocks: host memory, counted, failing on request.
#include "host_env.h"

#include <kernel/mm/kmem_cache.h>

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

// No per-CPU arrays here: the caller's general kmalloc serves.
void *
kmalloc_cpu_pop(size_t, size_t *)
{
	return nullptr;
}

void
kfree(const void *p)
{
	if (p)
		host_double::live_allocations--;
	std::free(const_cast<void *>(p));
}

} // namespace kernel

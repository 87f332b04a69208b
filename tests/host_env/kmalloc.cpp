// Memory blocks: host memory, counted, failing on request.
#include "host_env.h"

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

void
kfree(const void *p)
{
	if (p)
		host_double::live_allocations--;
	std::free(const_cast<void *>(p));
}

} // namespace kernel

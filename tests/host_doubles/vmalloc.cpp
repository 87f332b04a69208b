// The vmalloc area: the same host memory and knobs as kmalloc, so that a test can fail
// kmalloc and let vzalloc succeed.
#include "host_doubles.h"

#include <cstring>

#include <kernel/mm/slab.h>
#include <kernel/mm/vmalloc.h>

namespace kernel {

void *
vzalloc(size_t size)
{
	void *p = __kmalloc(size, GFP_KERNEL);
	if (p)
		std::memset(p, 0, size);
	return p;
}

void
kvfree(const void *p)
{
	kfree(p);
}

} // namespace kernel

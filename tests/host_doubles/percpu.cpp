// Per-CPU areas: one processor, so an area is one zeroed block with the kmalloc knobs.
#include "host_doubles.h"

#include <cstring>

#include <kernel/mm/percpu/percpu.h>
#include <kernel/mm/slab/slab.h>

namespace kernel {

void *
__alloc_percpu_gfp(size_t size, size_t, gfp_t gfp)
{
	void *p = __kmalloc(size, gfp);
	if (p)
		std::memset(p, 0, size);
	return p;
}

void
free_percpu(void *ptr)
{
	kfree(ptr);
}

} // namespace kernel

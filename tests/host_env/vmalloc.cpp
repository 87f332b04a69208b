// Large blocks: the same host memory and knobs as kmalloc's, so that a test can fail
// kmalloc and let vzalloc succeed.
#include "host_env.h"

namespace kernel {

void *
vzalloc(size_t size)
{
	return host_double::allocate(size, KMALLOC_ZERO);
}

void
kvfree(const void *p)
{
	kfree(p);
}

void *
alloc_pages_exact(size_t size, gfp_t gfp)
{
	return host_double::allocate(size, gfp);
}

void
free_pages_exact(void *addr, size_t)
{
	kfree(addr);
}

} // namespace kernel

// Kernel memory allocation. The page allocator and the object caches are not built yet, so
// every allocation fails the way an exhausted allocator's does: callers see no memory.
#include <kernel/slab.h>

namespace kernel {

void *
__kmalloc(size_t, gfp_t)
{
	return nullptr;
}

void *
__kmalloc_track_caller(size_t, gfp_t, unsigned long)
{
	return nullptr;
}

void
kfree(const void *)
{
}

char *
kstrndup(const char *, size_t, gfp_t)
{
	return nullptr;
}

} // namespace kernel

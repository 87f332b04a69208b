// Services of other subsystems that the per-CPU allocator calls while they may not be linked
// into the kernel yet: whole pages and their descriptors, the object caches, boot memory and
// the sleeping mutex. Each is referenced weakly; the wrappers say what happens without it,
// and none pretends the service ran.
#pragma once

#include <kernel/bootmem.h>
#include <kernel/mutex.h>
#include <kernel/page_alloc.h>
#include <kernel/slab_state.h>

namespace kernel {

[[gnu::weak]] page *kernel_pages_alloc(gfp_t gfp_mask, unsigned order);
[[gnu::weak]] void __free_pages(page *pg, unsigned order);
[[gnu::weak]] void *page_address(const page *pg);
[[gnu::weak]] page *virt_to_page(const void *addr);
[[gnu::weak]] bool slab_allocator_ready();
[[gnu::weak]] void *bootmem_alloc_try(size_t size, size_t align, uintptr_t goal);
[[gnu::weak]] void dump_stack();
[[gnu::weak]] void mutex_lock(mutex *lock);
[[gnu::weak]] void mutex_unlock(mutex *lock);

namespace percpu_services {

// Without the page allocator no chunk beyond the first can be made.
inline page *
pages_alloc(unsigned order)
{
	return kernel_pages_alloc ? kernel_pages_alloc(GFP_KERNEL, order) : nullptr;
}

inline void
pages_free(page *pg, unsigned order)
{
	__free_pages(pg, order);
}

inline bool
slab_ready()
{
	return slab_allocator_ready && slab_allocator_ready();
}

// Without boot memory there is no first chunk (its set-up then stops the system).
inline void *
boot_alloc(size_t size, size_t align, uintptr_t goal)
{
	return bootmem_alloc_try ? bootmem_alloc_try(size, align, goal) : nullptr;
}

// Without the scheduler there is one thread of control outside interrupt handlers, so the
// mutex has nobody to exclude.
inline void
stack_dump()
{
	if (dump_stack)
		dump_stack();
}

inline void
lock(mutex *m)
{
	if (mutex_lock)
		mutex_lock(m);
}

inline void
unlock(mutex *m)
{
	if (mutex_unlock)
		mutex_unlock(m);
}

} // namespace percpu_services

} // namespace kernel

// Dynamic per-CPU areas, provided by the per-CPU area allocator. With one CPU a per-CPU
// pointer is simply the kernel address of that CPU's copy, so converting one changes
// nothing.
#pragma once

#include <kernel/mm/slab/slab.h>

namespace kernel {

constexpr unsigned int NR_CPUS = 1;

// Largest area and largest alignment an allocation may ask for.
constexpr size_t PCPU_MIN_UNIT_SIZE = 32768;
constexpr size_t PERCPU_MAX_ALIGN = 4096;

// A zeroed area of size bytes aligned to align, or null. Without all of GFP_KERNEL's bits
// the call neither sleeps nor grows the allocator (interrupt context is fine then).
[[nodiscard]] void *__alloc_percpu_gfp(size_t size, size_t align, gfp_t gfp);
// The same with GFP_KERNEL. May sleep.
[[nodiscard]] void *__alloc_percpu(size_t size, size_t align);
// Frees an area; null is ignored. Any context.
void free_percpu(void *ptr);

// Boot: the first chunk from boot memory, before the zone lists; stops the system when it
// cannot be made.
void percpu_first_chunk_setup();
// Boot, right after the object caches come up: the first chunk's map moves to kmalloc.
void percpu_maps_to_slab();
// The "subsys" init level, once work queues run: lets the allocator's balance work keep
// spare pages ready and free surplus empty chunks. Returns 0.
int percpu_init_late();

template <typename T>
inline T *
per_cpu_ptr(T *ptr, unsigned int)
{
	return ptr;
}

template <typename T>
inline T *
this_cpu_ptr(T *ptr)
{
	return ptr;
}

inline unsigned int
smp_processor_id()
{
	return 0;
}

} // namespace kernel

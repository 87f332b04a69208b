// Dynamic per-CPU areas, provided by the per-CPU area allocator. With one CPU a per-CPU
// pointer is simply the kernel address of that CPU's copy, so converting one changes
// nothing.
#pragma once

#include <kernel/slab.h>

namespace kernel {

constexpr unsigned int NR_CPUS = 1;

// A zeroed area of size bytes aligned to align, or null.
[[nodiscard]] void *__alloc_percpu_gfp(size_t size, size_t align, gfp_t gfp);
// Frees an area; null is ignored.
void free_percpu(void *ptr);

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

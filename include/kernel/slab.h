// Kernel memory allocation as the library uses it.
#pragma once

#include <kernel/types.h>

namespace kernel {

using gfp_t = unsigned int;

constexpr gfp_t GFP_KERNEL = 0xd0;	// may sleep

// Largest kmalloc block: 4 MiB.
constexpr size_t KMALLOC_MAX_SIZE = 4u << 20;

[[nodiscard]] void *__kmalloc(size_t size, gfp_t flags);
// The same, recording caller as the allocation site.
[[nodiscard]] void *__kmalloc_track_caller(size_t size, gfp_t flags, unsigned long caller);
void kfree(const void *p);
// A terminated copy of at most max characters of s, or null.
[[nodiscard]] char *kstrndup(const char *s, size_t max, gfp_t flags);

} // namespace kernel

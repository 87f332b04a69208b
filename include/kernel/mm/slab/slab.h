// Kernel memory allocation by byte count: kmalloc serves a request from the smallest of the
// power-of-two size classes (128 bytes to 4 MiB) that holds it. Every block is at least
// 128-byte aligned. A request of 0 bytes gets the zero-size pointer, which every free
// ignores; a request above 4 MiB fails.
#pragma once

#include <lib/env.h>
#include <lib/text/kasprintf.h>

namespace kernel {

// gfp_t, GFP_KERNEL, KMALLOC_ZERO, KMALLOC_MAX_SIZE, __kmalloc, __kmalloc_track_caller,
// kmalloc, kzalloc and kfree are the library's environment (lib/env.h), kstrndup is the
// library's (lib/text/kasprintf.h); the rest of the allocator's calls follow.

// What a 0-byte request returns: not null, never dereferenceable (the first page is never
// mapped), ignored by every free.
constexpr uintptr_t ZERO_SIZE_ADDR = 16;
#define ZERO_SIZE_PTR (reinterpret_cast<void *>(::kernel::ZERO_SIZE_ADDR))

inline bool
ZERO_OR_NULL_PTR(const void *p)
{
	return reinterpret_cast<uintptr_t>(p) <= ZERO_SIZE_ADDR;
}

// Clears the whole usable size of the block, then frees it.
void kzfree(const void *p);
// The usable size of a kmalloc or cache object (its class size); 0 for ZERO_SIZE_PTR.
[[nodiscard]] size_t ksize(const void *p);

// A block of new_size bytes holding the old contents: the old block itself when it is large
// enough, else a new one. __krealloc never frees the old block; krealloc frees it once the
// contents moved (and for new_size 0, returning ZERO_SIZE_PTR). On failure both return null
// and the old block stays valid.
[[nodiscard]] void *__krealloc(const void *p, size_t new_size, gfp_t flags);
[[nodiscard]] void *krealloc(const void *p, size_t new_size, gfp_t flags);

// Copies into new kmalloc blocks; null for a null string or when memory is short.
[[nodiscard]] char *kstrdup(const char *s, gfp_t flags);
[[nodiscard]] void *kmemdup(const void *src, size_t len, gfp_t flags);

} // namespace kernel

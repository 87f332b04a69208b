// Whole pages from the page allocator, by kernel address.
#pragma once

#include <kernel/slab.h>

namespace kernel {

// 2^order contiguous pages, or 0 when none are free.
[[nodiscard]] unsigned long __get_free_pages(gfp_t gfp, unsigned order);
void free_pages(unsigned long addr, unsigned order);

} // namespace kernel

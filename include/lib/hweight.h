// Population counts by the parallel-sum method, for processors without a count instruction.
#pragma once

#include <lib/types.h>

namespace kernel {

[[nodiscard]] unsigned int __sw_hweight8(unsigned int w);
[[nodiscard]] unsigned int __sw_hweight16(unsigned int w);
[[nodiscard]] unsigned int __sw_hweight32(unsigned int w);
[[nodiscard]] unsigned long __sw_hweight64(u64 w);

// Set bits in a byte area of any alignment.
[[nodiscard]] size_t memweight(const void *ptr, size_t bytes);

} // namespace kernel

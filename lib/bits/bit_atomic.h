// Atomic single-bit set for the bitmap code: one word-wide atomic OR, so that a bit set by a
// parser or a remap never loses a neighbouring bit another context sets in the same word.
// On the board it becomes a load-linked/store-conditional loop.
#pragma once

#include <lib/types.h>
#include <lib/find_bit.h>

namespace kernel {

inline void
bitmap_set_bit_atomic(unsigned int nr, u32 *map)
{
	__atomic_fetch_or(&map[nr / BITS_PER_WORD], 1u << (nr % BITS_PER_WORD), __ATOMIC_RELAXED);
}

} // namespace kernel

// Searching bit arrays of 32-bit words (bit n in word n / 32 at bit n % 32). A failed
// search returns size.
#pragma once

#include <lib/types.h>

namespace kernel {

constexpr unsigned int BITS_PER_WORD = 32;

constexpr unsigned int
bits_to_words(unsigned int nbits)
{
	return nbits / BITS_PER_WORD + (nbits % BITS_PER_WORD != 0);
}

// Lowest set (clear) bit at or after offset and below size, else size.
[[nodiscard]] unsigned int find_next_bit(const u32 *map, unsigned int size, unsigned int offset);
[[nodiscard]] unsigned int find_next_zero_bit(const u32 *map, unsigned int size,
					      unsigned int offset);
// Highest set bit below size, else size.
[[nodiscard]] unsigned int find_last_bit(const u32 *map, unsigned int size);

inline unsigned int
find_first_bit(const u32 *map, unsigned int size)
{
	return find_next_bit(map, size, 0);
}

inline unsigned int
find_first_zero_bit(const u32 *map, unsigned int size)
{
	return find_next_zero_bit(map, size, 0);
}

inline bool
test_bit(unsigned int nr, const u32 *map)
{
	return (map[nr / BITS_PER_WORD] >> (nr % BITS_PER_WORD)) & 1;
}

} // namespace kernel

// Remapping bitmaps by the ordinals of their set bits: the n-th set bit of one map stands for
// the n-th set bit of another. Plain reads; single bits of the result are set atomically.
#include <lib/bitmap.h>

#include "bit_atomic.h"

namespace kernel {

int
bitmap_bit_ordinal(const u32 *map, int pos, unsigned int nbits)
{
	if (pos < 0 || static_cast<unsigned int>(pos) >= nbits ||
	    !test_bit(static_cast<unsigned int>(pos), map))
		return -1;
	int ordinal = 0;
	for (unsigned int i = find_first_bit(map, nbits); i < static_cast<unsigned int>(pos);
	     i = find_next_bit(map, nbits, i + 1))
		ordinal++;
	return ordinal;
}

int
bitmap_nth_set_bit(const u32 *map, int n, unsigned int nbits)
{
	if (n < 0 || static_cast<unsigned int>(n) >= nbits)
		return 0;
	unsigned int i = find_first_bit(map, nbits);
	for (; i < nbits && n > 0; i = find_next_bit(map, nbits, i + 1))
		n--;
	return i < nbits && n == 0 ? static_cast<int>(i) : 0;
}

void
bitmap_remap(u32 *dst, const u32 *src, const u32 *old, const u32 *new_map, unsigned int nbits)
{
	if (dst == src)
		return;
	bitmap_zero(dst, nbits);
	unsigned int w = __bitmap_weight(new_map, nbits);
	for (unsigned int b = find_first_bit(src, nbits); b < nbits; b = find_next_bit(src, nbits, b + 1)) {
		int n = bitmap_bit_ordinal(old, static_cast<int>(b), nbits);
		if (n < 0 || w == 0)
			bitmap_set_bit_atomic(b, dst);
		else
			bitmap_set_bit_atomic(bitmap_nth_set_bit(new_map, n % w, nbits), dst);
	}
}

int
bitmap_bitremap(int oldbit, const u32 *old, const u32 *new_map, unsigned int nbits)
{
	unsigned int w = __bitmap_weight(new_map, nbits);
	int n = bitmap_bit_ordinal(old, oldbit, nbits);
	if (n < 0 || w == 0)
		return oldbit;
	return bitmap_nth_set_bit(new_map, n % w, nbits);
}

void
bitmap_onto(u32 *dst, const u32 *orig, const u32 *relmap, unsigned int nbits)
{
	if (dst == orig)
		return;
	bitmap_zero(dst, nbits);
	unsigned int m = 0;
	for (unsigned int n = find_first_bit(relmap, nbits); n < nbits;
	     n = find_next_bit(relmap, nbits, n + 1)) {
		if (test_bit(m, orig))
			bitmap_set_bit_atomic(n, dst);
		m++;
	}
}

void
bitmap_fold(u32 *dst, const u32 *orig, unsigned int sz, unsigned int nbits)
{
	if (dst == orig)
		return;
	bitmap_zero(dst, nbits);
	// Folding onto no bits at all leaves nothing to set.
	if (!sz)
		return;
	for (unsigned int b = find_first_bit(orig, nbits); b < nbits; b = find_next_bit(orig, nbits, b + 1))
		bitmap_set_bit_atomic(b % sz, dst);
}

} // namespace kernel

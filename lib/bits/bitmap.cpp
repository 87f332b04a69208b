// Whole-bitmap operations: word-wise logic and counting, shifts, runs and aligned regions.
// All are plain read-modify-write over caller-owned words; callers serialise.
#include <lib/bitmap.h>

#include <uapi/errno.h>
#include <lib/hweight.h>
#include <lib/string.h>

namespace kernel {

// Bitmaps here are arrays of 32-bit words whose length in bits need not be a multiple of 32, so
// much of the code deals with the unused high bits of the last word. The tests and the count mask
// those bits out as they read, which lets copy, complement, or and xor leave them holding
// anything. Fill, and, andnot and both shifts write them as zero. The region calls at the end
// share one helper that tests, sets or clears an aligned power-of-two block, and allocation tests
// before it sets.
void
bitmap_zero(u32 *map, unsigned int nbits)
{
	memset(map, 0, bits_to_words(nbits) * sizeof(u32));
}

void
bitmap_fill(u32 *map, unsigned int nbits)
{
	unsigned int words = bits_to_words(nbits);
	memset(map, 0xff, words * sizeof(u32));
	// For 40 bits the second word is cut from 0xffffffff to 0xff. With no words the index words -
	// 1 would wrap, hence the test.
	if (words)
		map[words - 1] &= bitmap_last_word_mask(nbits);
}

void
bitmap_copy(u32 *dst, const u32 *src, unsigned int nbits)
{
	memcpy(dst, src, bits_to_words(nbits) * sizeof(u32));
}

int
__bitmap_empty(const u32 *map, unsigned int nbits)
{
	unsigned int whole = nbits / BITS_PER_WORD;
	for (unsigned int k = 0; k < whole; k++)
		if (map[k])
			return 0;
	// The partial word is read only if there is one: at 64 bits whole is 2, and map[2] would lie
	// past the end.
	if (nbits % BITS_PER_WORD && (map[whole] & bitmap_last_word_mask(nbits)))
		return 0;
	return 1;
}

// A bitmap of zero bits counts as full as well as empty, since no word is looked at.
int
__bitmap_full(const u32 *map, unsigned int nbits)
{
	unsigned int whole = nbits / BITS_PER_WORD;
	for (unsigned int k = 0; k < whole; k++)
		if (~map[k])
			return 0;
	if (nbits % BITS_PER_WORD && (~map[whole] & bitmap_last_word_mask(nbits)))
		return 0;
	return 1;
}

int
__bitmap_equal(const u32 *a, const u32 *b, unsigned int nbits)
{
	unsigned int whole = nbits / BITS_PER_WORD;
	for (unsigned int k = 0; k < whole; k++)
		if (a[k] != b[k])
			return 0;
	// The xor has a one wherever the words differ, so the mask drops differences beyond nbits.
	if (nbits % BITS_PER_WORD && ((a[whole] ^ b[whole]) & bitmap_last_word_mask(nbits)))
		return 0;
	return 1;
}

void
__bitmap_complement(u32 *dst, const u32 *src, unsigned int nbits)
{
	for (unsigned int k = 0; k < bits_to_words(nbits); k++)
		dst[k] = ~src[k];
}

int
__bitmap_and(u32 *dst, const u32 *a, const u32 *b, unsigned int nbits)
{
	unsigned int words = bits_to_words(nbits);
	u32 any = 0;
	for (unsigned int k = 0; k < words; k++) {
		dst[k] = a[k] & b[k];
		// Masking comes before the word is added to any, so stray bits beyond nbits cannot turn an
		// empty result into a nonzero return.
		if (k == words - 1)
			dst[k] &= bitmap_last_word_mask(nbits);
		any |= dst[k];
	}
	return any != 0;
}

void
__bitmap_or(u32 *dst, const u32 *a, const u32 *b, unsigned int nbits)
{
	for (unsigned int k = 0; k < bits_to_words(nbits); k++)
		dst[k] = a[k] | b[k];
}

void
__bitmap_xor(u32 *dst, const u32 *a, const u32 *b, unsigned int nbits)
{
	for (unsigned int k = 0; k < bits_to_words(nbits); k++)
		dst[k] = a[k] ^ b[k];
}

int
__bitmap_andnot(u32 *dst, const u32 *a, const u32 *b, unsigned int nbits)
{
	unsigned int words = bits_to_words(nbits);
	u32 any = 0;
	for (unsigned int k = 0; k < words; k++) {
		dst[k] = a[k] & ~b[k];
		// Inverting b makes its clear unused bits ones, so whatever a holds there would otherwise
		// survive into dst and the return value.
		if (k == words - 1)
			dst[k] &= bitmap_last_word_mask(nbits);
		any |= dst[k];
	}
	return any != 0;
}

int
__bitmap_intersects(const u32 *a, const u32 *b, unsigned int nbits)
{
	unsigned int whole = nbits / BITS_PER_WORD;
	for (unsigned int k = 0; k < whole; k++)
		if (a[k] & b[k])
			return 1;
	if (nbits % BITS_PER_WORD && (a[whole] & b[whole] & bitmap_last_word_mask(nbits)))
		return 1;
	return 0;
}

// Fails on the first bit set in a but clear in b; an empty a is a subset of any b.
int
__bitmap_subset(const u32 *a, const u32 *b, unsigned int nbits)
{
	unsigned int whole = nbits / BITS_PER_WORD;
	for (unsigned int k = 0; k < whole; k++)
		if (a[k] & ~b[k])
			return 0;
	if (nbits % BITS_PER_WORD && (a[whole] & ~b[whole] & bitmap_last_word_mask(nbits)))
		return 0;
	return 1;
}

unsigned int
__bitmap_weight(const u32 *map, unsigned int nbits)
{
	unsigned int whole = nbits / BITS_PER_WORD, weight = 0;
	for (unsigned int k = 0; k < whole; k++)
		weight += __sw_hweight32(map[k]);
	if (nbits % BITS_PER_WORD)
		weight += __sw_hweight32(map[whole] & bitmap_last_word_mask(nbits));
	return weight;
}

void
bitmap_copy_le(void *dst, const u32 *src, unsigned int nbits)
{
	// The processor is little-endian, so the words are already in the wanted order.
	memcpy(dst, src, nbits / BITS_PER_WORD * sizeof(u32));
}

// Shifts move whole words by shift / 32 and bits by shift % 32. A shift of the whole bitmap
// or more leaves it empty; only the destination's own words are ever written.
void
__bitmap_shift_right(u32 *dst, const u32 *src, unsigned int shift, unsigned int nbits)
{
	unsigned int lim = bits_to_words(nbits);
	unsigned int off = shift / BITS_PER_WORD, rem = shift % BITS_PER_WORD;
	u32 mask = bitmap_last_word_mask(nbits);
	if (off >= lim) {
		memset(dst, 0, lim * sizeof(u32));
		return;
	}
	for (unsigned int k = 0; off + k < lim; k++) {
		u32 lower = src[off + k];
		// Stray bits above nbits in the source would otherwise be shifted down into valid
		// positions.
		if (off + k == lim - 1)
			lower &= mask;
		u32 upper = 0;
		// With rem 0 nothing comes from the next word, and a shift by 32 - 0 would be undefined in
		// C++. Shifting 64 bits by 36 gives off 1 and rem 4: dst[0] is src[1] >> 4, and the memset
		// below clears dst[1].
		if (rem && off + k + 1 < lim) {
			upper = src[off + k + 1];
			if (off + k + 1 == lim - 1)
				upper &= mask;
		}
		dst[k] = lower >> rem;
		if (rem)
			dst[k] |= upper << (BITS_PER_WORD - rem);
		if (k == lim - 1)
			dst[k] &= mask;
	}
	memset(&dst[lim - off], 0, off * sizeof(u32));
}

void
__bitmap_shift_left(u32 *dst, const u32 *src, unsigned int shift, unsigned int nbits)
{
	unsigned int lim = bits_to_words(nbits);
	unsigned int off = shift / BITS_PER_WORD, rem = shift % BITS_PER_WORD;
	u32 mask = bitmap_last_word_mask(nbits);
	if (off >= lim) {
		memset(dst, 0, lim * sizeof(u32));
		return;
	}
	// From the top down, so that dst may be src.
	for (unsigned int k = lim - off; k-- > 0;) {
		u32 upper = src[k];
		if (k == lim - 1)
			upper &= mask;
		// src[k - 1] is never the last word, so it needs no mask; word 0 has nothing below it and
		// takes zeros.
		u32 lower = rem && k > 0 ? src[k - 1] : 0;
		u32 word = upper << rem;
		if (rem)
			word |= lower >> (BITS_PER_WORD - rem);
		// Drops bits pushed past the end: in 40 bits shifted by 4, bit 38 would land on 42,
		// outside the last word's mask 0xff.
		if (k + off == lim - 1)
			word &= mask;
		dst[k + off] = word;
	}
	memset(dst, 0, off * sizeof(u32));
}

void
bitmap_set(u32 *map, unsigned int start, unsigned int nr)
{
	u32 *p = map + start / BITS_PER_WORD;
	unsigned int bits_to_set = BITS_PER_WORD - start % BITS_PER_WORD;
	u32 mask = ~0u << (start % BITS_PER_WORD);
	// Used only if the run ends inside a word. Start 30 with nr 5 sets bits 30 and 31 in the loop,
	// then the remaining 3 bits with end mask 0x7.
	u32 end_mask = bitmap_last_word_mask(start + nr);
	while (nr >= bits_to_set) {
		*p++ |= mask;
		nr -= bits_to_set;
		bits_to_set = BITS_PER_WORD;
		mask = ~0u;
	}
	// Both masks matter when the run starts and ends in one word: start 4 with nr 3 gives
	// 0xfffffff0 & 0x7f, which is 0x70. A zero nr writes nothing.
	if (nr)
		*p |= mask & end_mask;
}

// Walks the words as bitmap_set does, but clears under the inverted masks, so bits outside the run
// keep their values.
void
bitmap_clear(u32 *map, unsigned int start, unsigned int nr)
{
	u32 *p = map + start / BITS_PER_WORD;
	unsigned int bits_to_clear = BITS_PER_WORD - start % BITS_PER_WORD;
	u32 mask = ~0u << (start % BITS_PER_WORD);
	u32 end_mask = bitmap_last_word_mask(start + nr);
	while (nr >= bits_to_clear) {
		*p++ &= ~mask;
		nr -= bits_to_clear;
		bits_to_clear = BITS_PER_WORD;
		mask = ~0u;
	}
	if (nr)
		*p &= ~(mask & end_mask);
}

// Returns the start of the first aligned run of nr clear bits. Failure is a result greater than
// size, not a negative code, so callers compare the result with size.
unsigned int
bitmap_find_next_zero_area(const u32 *map, unsigned int size, unsigned int start,
			   unsigned int nr, unsigned int align_mask)
{
	for (;;) {
		unsigned int index = find_next_zero_bit(map, size, start);
		// Rounds up to the alignment, which works only if align_mask is a power of two less one:
		// with 7, index 10 becomes 16. The rounded bit may be in use, so the search below begins
		// at it.
		index = (index + align_mask) & ~align_mask;
		unsigned int end = index + nr;
		if (end > size)
			return end;
		unsigned int i = find_next_bit(map, end, index);
		if (i >= end)
			return index;
		// Any run that covers the set bit i would fail too, so the search resumes just past it.
		start = i + 1;
	}
}

namespace {

// Only REGION_IS_FREE gives a meaningful result, 1 for free and 0 for busy; the other two return
// 0.
enum region_op { REGION_IS_FREE, REGION_ALLOCATE, REGION_RELEASE };

// One mask of min(2^order, 32) bits at pos % 32, applied to each word of the region: a
// region of a word or more starts on a word boundary, a smaller one stays inside its word.
int
bitmap_region_op(u32 *map, unsigned int pos, int order, region_op op)
{
	unsigned int region_bits = 1u << order;
	unsigned int index = pos / BITS_PER_WORD;
	unsigned int words = bits_to_words(region_bits);
	unsigned int bits_in_word = region_bits < BITS_PER_WORD ? region_bits : BITS_PER_WORD;
	// Builds the run of ones without ever shifting by 32: 8 bits give 0x80 + 0x7f = 0xff, and 32
	// bits give 0x80000000 + 0x7fffffff = 0xffffffff.
	u32 mask = 1u << (bits_in_word - 1);
	mask += mask - 1;
	mask <<= pos % BITS_PER_WORD;

	switch (op) {
	case REGION_IS_FREE:
		for (unsigned int i = 0; i < words; i++)
			if (map[index + i] & mask)
				return 0;
		return 1;
	case REGION_ALLOCATE:
		for (unsigned int i = 0; i < words; i++)
			map[index + i] |= mask;
		return 0;
	case REGION_RELEASE:
		for (unsigned int i = 0; i < words; i++)
			map[index + i] &= ~mask;
		return 0;
	}
	return 0;
}

} // namespace

// Takes the lowest free region and returns its first bit. Stepping by the region size keeps pos
// aligned as the helper needs, and a tail shorter than a region is never used: 40 bits at order 4
// tries only 0 and 16.
int
bitmap_find_free_region(u32 *map, unsigned int nbits, int order)
{
	unsigned int region_bits = 1u << order;
	for (unsigned int pos = 0; pos + region_bits <= nbits; pos += region_bits) {
		if (!bitmap_region_op(map, pos, order, REGION_IS_FREE))
			continue;
		bitmap_region_op(map, pos, order, REGION_ALLOCATE);
		return static_cast<int>(pos);
	}
	return -ENOMEM;
}

// The whole region is tested before any word is written, so -EBUSY leaves the map unchanged. The
// caller supplies pos as a multiple of the region size.
int
bitmap_allocate_region(u32 *map, unsigned int pos, int order)
{
	if (!bitmap_region_op(map, pos, order, REGION_IS_FREE))
		return -EBUSY;
	bitmap_region_op(map, pos, order, REGION_ALLOCATE);
	return 0;
}

// Needs the same pos and order as the allocation, since the map does not record region sizes.
void
bitmap_release_region(u32 *map, unsigned int pos, int order)
{
	bitmap_region_op(map, pos, order, REGION_RELEASE);
}

} // namespace kernel

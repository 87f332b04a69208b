// Bit arrays of nbits bits in ceil(nbits / 32) caller-owned 32-bit words; bit n lives in word
// n / 32 at bit n % 32. Nothing here allocates or locks: callers serialise. Bits above nbits
// in the last word are ignored by the readers that mask (empty, full, equal, intersects,
// subset, weight, and, andnot) and carried along by complement, or and xor.
#pragma once

#include <lib/types.h>
#include <lib/user_ptr.h>
#include <lib/find_bit.h>

namespace kernel {

// The bits of the last word that belong to an nbits bitmap.
constexpr u32
bitmap_last_word_mask(unsigned int nbits)
{
	return nbits % BITS_PER_WORD ? (1u << (nbits % BITS_PER_WORD)) - 1 : ~0u;
}

void bitmap_zero(u32 *map, unsigned int nbits);
void bitmap_fill(u32 *map, unsigned int nbits);
void bitmap_copy(u32 *dst, const u32 *src, unsigned int nbits);

// Word-wise operations; results 1 for true and 0 for false.
[[nodiscard]] int __bitmap_empty(const u32 *map, unsigned int nbits);
[[nodiscard]] int __bitmap_full(const u32 *map, unsigned int nbits);
[[nodiscard]] int __bitmap_equal(const u32 *a, const u32 *b, unsigned int nbits);
void __bitmap_complement(u32 *dst, const u32 *src, unsigned int nbits);
int __bitmap_and(u32 *dst, const u32 *a, const u32 *b, unsigned int nbits);
void __bitmap_or(u32 *dst, const u32 *a, const u32 *b, unsigned int nbits);
void __bitmap_xor(u32 *dst, const u32 *a, const u32 *b, unsigned int nbits);
int __bitmap_andnot(u32 *dst, const u32 *a, const u32 *b, unsigned int nbits);
[[nodiscard]] int __bitmap_intersects(const u32 *a, const u32 *b, unsigned int nbits);
[[nodiscard]] int __bitmap_subset(const u32 *a, const u32 *b, unsigned int nbits);
[[nodiscard]] unsigned int __bitmap_weight(const u32 *map, unsigned int nbits);
// Copies the whole little-endian words only; a trailing partial word is left alone.
void bitmap_copy_le(void *dst, const u32 *src, unsigned int nbits);

// Shifts by shift bits toward higher (left) or lower (right) bit numbers; dst may be src.
void __bitmap_shift_right(u32 *dst, const u32 *src, unsigned int shift, unsigned int nbits);
void __bitmap_shift_left(u32 *dst, const u32 *src, unsigned int shift, unsigned int nbits);

// Runs of bits start .. start + nr - 1; not atomic.
void bitmap_set(u32 *map, unsigned int start, unsigned int nr);
void bitmap_clear(u32 *map, unsigned int start, unsigned int nr);
// First index at or after start, aligned by align_mask (2^k - 1), of nr clear bits below
// size; a value above size when there is none.
[[nodiscard]] unsigned int bitmap_find_next_zero_area(const u32 *map, unsigned int size,
						      unsigned int start, unsigned int nr,
						      unsigned int align_mask);

// Aligned regions of 2^order bits.
[[nodiscard]] int bitmap_find_free_region(u32 *map, unsigned int nbits, int order);
[[nodiscard]] int bitmap_allocate_region(u32 *map, unsigned int pos, int order);
void bitmap_release_region(u32 *map, unsigned int pos, int order);

// Text forms. The hexadecimal form is comma-separated 32-bit groups, most significant
// first ("80,00000001"); the list form is ranges of set bits ("0-3,8").
int bitmap_scnprintf(char *buf, unsigned int buflen, const u32 *map, unsigned int nbits);
int bitmap_scnlistprintf(char *buf, unsigned int buflen, const u32 *map, unsigned int nbits);
// Parsers of buflen (ulen) characters. Errors: -EINVAL for bad characters, whitespace
// inside the text, empty groups and malformed ranges; -EOVERFLOW for a group over 32 bits
// or more bits than nbits; -ERANGE for a list element at or above nbits; -EFAULT for user
// memory that cannot be read. On error the bitmap holds what was parsed so far.
[[nodiscard]] int __bitmap_parse(const char *buf, unsigned int buflen, u32 *map,
				 unsigned int nbits);
[[nodiscard]] int bitmap_parse_user(user_ptr<const char> ubuf, unsigned int ulen, u32 *map,
				    unsigned int nbits);
// The list form of a kernel string, up to its first newline.
[[nodiscard]] int bitmap_parselist(const char *buf, u32 *map, unsigned int nbits);
[[nodiscard]] int bitmap_parselist_user(user_ptr<const char> ubuf, unsigned int ulen, u32 *map,
					unsigned int nbits);

// Remapping between bit positions by the ordinals of set bits.
[[nodiscard]] int bitmap_bit_ordinal(const u32 *map, int pos, unsigned int nbits);
[[nodiscard]] int bitmap_nth_set_bit(const u32 *map, int n, unsigned int nbits);
void bitmap_remap(u32 *dst, const u32 *src, const u32 *old, const u32 *new_map,
		  unsigned int nbits);
[[nodiscard]] int bitmap_bitremap(int oldbit, const u32 *old, const u32 *new_map,
				  unsigned int nbits);
void bitmap_onto(u32 *dst, const u32 *orig, const u32 *relmap, unsigned int nbits);
void bitmap_fold(u32 *dst, const u32 *orig, unsigned int sz, unsigned int nbits);

} // namespace kernel

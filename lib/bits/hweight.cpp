// Population counts: pairs, nibbles and bytes summed in parallel, then the bytes added.
#include <lib/hweight.h>

#include <lib/bitmap.h>

namespace kernel {

unsigned int
__sw_hweight32(unsigned int w)
{
	w -= (w >> 1) & 0x55555555;
	w = (w & 0x33333333) + ((w >> 2) & 0x33333333);
	w = (w + (w >> 4)) & 0x0f0f0f0f;
	w += w >> 8;
	return (w + (w >> 16)) & 0x3f;
}

unsigned int
__sw_hweight16(unsigned int w)
{
	w &= 0xffff;
	w -= (w >> 1) & 0x5555;
	w = (w & 0x3333) + ((w >> 2) & 0x3333);
	w = (w + (w >> 4)) & 0x0f0f;
	return (w + (w >> 8)) & 0x1f;
}

unsigned int
__sw_hweight8(unsigned int w)
{
	w &= 0xff;
	w -= (w >> 1) & 0x55;
	w = (w & 0x33) + ((w >> 2) & 0x33);
	return (w + (w >> 4)) & 0x0f;
}

unsigned long
__sw_hweight64(u64 w)
{
	return __sw_hweight32(static_cast<u32>(w)) + __sw_hweight32(static_cast<u32>(w >> 32));
}

size_t
memweight(const void *ptr, size_t bytes)
{
	const u8 *p = static_cast<const u8 *>(ptr);
	size_t weight = 0;

	for (; bytes && reinterpret_cast<uintptr_t>(p) % sizeof(u32); bytes--, p++)
		weight += __sw_hweight8(*p);

	// The aligned middle is counted as bitmaps, in pieces small enough that a piece's size
	// in bits fits the bitmap's unsigned int however large the area is.
	constexpr size_t max_piece_words = 0x1000000;
	size_t words = bytes / sizeof(u32);
	bytes %= sizeof(u32);
	while (words) {
		size_t piece = words < max_piece_words ? words : max_piece_words;
		weight += __bitmap_weight(reinterpret_cast<const u32 *>(p),
					  static_cast<unsigned int>(piece * BITS_PER_WORD));
		p += piece * sizeof(u32);
		words -= piece;
	}

	for (; bytes; bytes--, p++)
		weight += __sw_hweight8(*p);
	return weight;
}

} // namespace kernel

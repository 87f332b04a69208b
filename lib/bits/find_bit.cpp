// Word-at-a-time bit search. The first word is masked to the bits at or after the offset,
// the last to the bits below size; whole words in between are skipped while empty.
#include <lib/find_bit.h>

namespace kernel {

namespace {

// Position of the lowest set bit of a non-zero word, by halving.
unsigned int
lowest_set_bit(u32 word)
{
	unsigned int bit = 0;
	if (!(word & 0xffff)) {
		bit += 16;
		word >>= 16;
	}
	if (!(word & 0xff)) {
		bit += 8;
		word >>= 8;
	}
	if (!(word & 0xf)) {
		bit += 4;
		word >>= 4;
	}
	if (!(word & 0x3)) {
		bit += 2;
		word >>= 2;
	}
	if (!(word & 0x1))
		bit += 1;
	return bit;
}

unsigned int
highest_set_bit(u32 word)
{
	unsigned int bit = 31;
	if (!(word & 0xffff0000u)) {
		bit -= 16;
		word <<= 16;
	}
	if (!(word & 0xff000000u)) {
		bit -= 8;
		word <<= 8;
	}
	if (!(word & 0xf0000000u)) {
		bit -= 4;
		word <<= 4;
	}
	if (!(word & 0xc0000000u)) {
		bit -= 2;
		word <<= 2;
	}
	if (!(word & 0x80000000u))
		bit -= 1;
	return bit;
}

// invert is 0 to find set bits and ~0 to find clear ones.
unsigned int
find_next(const u32 *map, unsigned int size, unsigned int offset, u32 invert)
{
	if (offset >= size)
		return size;
	unsigned int index = offset / BITS_PER_WORD;
	u32 word = (map[index] ^ invert) & (~0u << (offset % BITS_PER_WORD));
	unsigned int last = (size - 1) / BITS_PER_WORD;
	while (!word) {
		if (++index > last)
			return size;
		word = map[index] ^ invert;
	}
	unsigned int found = index * BITS_PER_WORD + lowest_set_bit(word);
	return found < size ? found : size;
}

} // namespace

unsigned int
find_next_bit(const u32 *map, unsigned int size, unsigned int offset)
{
	return find_next(map, size, offset, 0);
}

unsigned int
find_next_zero_bit(const u32 *map, unsigned int size, unsigned int offset)
{
	return find_next(map, size, offset, ~0u);
}

unsigned int
find_last_bit(const u32 *map, unsigned int size)
{
	if (!size)
		return 0;
	unsigned int index = (size - 1) / BITS_PER_WORD;
	u32 word = map[index];
	if (size % BITS_PER_WORD)
		word &= (1u << (size % BITS_PER_WORD)) - 1;
	for (;;) {
		if (word)
			return index * BITS_PER_WORD + highest_set_bit(word);
		if (!index)
			return size;
		word = map[--index];
	}
}

} // namespace kernel

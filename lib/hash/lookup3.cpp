// The lookup3 hashes: three 32-bit lanes, a reversible mix after every full 12-byte block
// and a final avalanche over the last, partial block. Words are read byte by byte, so keys
// need no alignment and the result is the little-endian one on every host.
#include <lib/hash.h>

namespace kernel {

namespace {

constexpr u32 lookup3_initial = 0xdeadbeef;

inline u32
rol32(u32 word, unsigned shift)
{
	return (word << shift) | (word >> (32 - shift));
}

inline void
lookup3_mix(u32 &a, u32 &b, u32 &c)
{
	a -= c; a ^= rol32(c, 4); c += b;
	b -= a; b ^= rol32(a, 6); a += c;
	c -= b; c ^= rol32(b, 8); b += a;
	a -= c; a ^= rol32(c, 16); c += b;
	b -= a; b ^= rol32(a, 19); a += c;
	c -= b; c ^= rol32(b, 4); b += a;
}

// Up to four bytes as the low-order-first word they form; missing bytes count as 0.
inline u32
load_le_partial(const u8 *p, u32 n)
{
	u32 word = 0;
	for (u32 k = 0; k < n && k < 4; k++)
		word |= u32(p[k]) << (8 * k);
	return word;
}

} // namespace

u32
hash_lookup3_bytes(const void *data, u32 len, u32 seed)
{
	const u8 *p = static_cast<const u8 *>(data);
	u32 a, b, c;

	a = b = c = lookup3_initial + len + seed;
	while (len > 12) {
		a += load_le_partial(p, 4);
		b += load_le_partial(p + 4, 4);
		c += load_le_partial(p + 8, 4);
		lookup3_mix(a, b, c);
		p += 12;
		len -= 12;
	}
	if (len == 0)
		return c;
	a += load_le_partial(p, len);
	if (len > 4)
		b += load_le_partial(p + 4, len - 4);
	if (len > 8)
		c += load_le_partial(p + 8, len - 8);
	lookup3_final(a, b, c);
	return c;
}

u32
hash_lookup3_words(const u32 *words, u32 count, u32 seed)
{
	u32 a, b, c;

	a = b = c = lookup3_initial + (count << 2) + seed;
	while (count > 3) {
		a += words[0];
		b += words[1];
		c += words[2];
		lookup3_mix(a, b, c);
		words += 3;
		count -= 3;
	}
	if (count == 0)
		return c;
	a += words[0];
	if (count > 1)
		b += words[1];
	if (count > 2)
		c += words[2];
	lookup3_final(a, b, c);
	return c;
}

} // namespace kernel

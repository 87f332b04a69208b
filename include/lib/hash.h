// General-purpose hash functions: the lookup3 byte and word hashes, and the fast-hash
// operations every table hashes through (lookup3 on this system; an architecture with a
// faster instruction could install its own pair, none here does).
#pragma once

#include <lib/types.h>

namespace kernel {

// lookup3 over len bytes (any alignment, little-endian words) with seed; 0 bytes give the
// initial state unmixed.
[[nodiscard]] u32 hash_lookup3_bytes(const void *data, u32 len, u32 seed);
// lookup3 over count 32-bit words with seed. On this little-endian system it equals the
// byte hash of the same 4 × count bytes.
[[nodiscard]] u32 hash_lookup3_words(const u32 *words, u32 count, u32 seed);

// lookup3's final avalanche over its three lanes.
inline void
lookup3_final(u32 &a, u32 &b, u32 &c)
{
	auto rol = [](u32 w, unsigned s) { return (w << s) | (w >> (32 - s)); };
	c ^= b; c -= rol(b, 14);
	a ^= c; a -= rol(c, 11);
	b ^= a; b -= rol(a, 25);
	c ^= b; c -= rol(b, 16);
	a ^= c; a -= rol(c, 4);
	b ^= a; b -= rol(a, 14);
	c ^= b; c -= rol(b, 24);
}

// hash_lookup3_words over exactly two words, inline for callers that hash every packet.
[[nodiscard]] inline u32
hash_lookup3_2words(u32 w0, u32 w1, u32 seed)
{
	u32 a, b, c;
	a = b = c = 0xdeadbeef + (2 << 2) + seed;
	a += w0;
	b += w1;
	lookup3_final(a, b, c);
	return c;
}

// hash_lookup3_words over exactly three words, inline for callers that hash every packet.
[[nodiscard]] inline u32
hash_lookup3_3words(u32 w0, u32 w1, u32 w2, u32 seed)
{
	u32 a, b, c;
	a = b = c = 0xdeadbeef + (3 << 2) + seed;
	a += w0;
	b += w1;
	c += w2;
	lookup3_final(a, b, c);
	return c;
}

struct fast_hash_ops {
	u32 (*hash)(const void *data, u32 len, u32 seed);
	u32 (*hash2)(const u32 *words, u32 count, u32 seed);
};

[[nodiscard]] u32 arch_fast_hash(const void *data, u32 len, u32 seed);
[[nodiscard]] u32 arch_fast_hash2(const u32 *words, u32 count, u32 seed);

} // namespace kernel

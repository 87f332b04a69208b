// General-purpose hash functions: the lookup3 byte and word hashes, and the fast-hash
// operations every table hashes through (lookup3 on this system; an architecture with a
// faster instruction could install its own pair, none here does).
#pragma once

#include <kernel/types.h>

namespace kernel {

// lookup3 over len bytes (any alignment, little-endian words) with seed; 0 bytes give the
// initial state unmixed.
[[nodiscard]] u32 hash_lookup3_bytes(const void *data, u32 len, u32 seed);
// lookup3 over count 32-bit words with seed. On this little-endian system it equals the
// byte hash of the same 4 × count bytes.
[[nodiscard]] u32 hash_lookup3_words(const u32 *words, u32 count, u32 seed);

struct fast_hash_ops {
	u32 (*hash)(const void *data, u32 len, u32 seed);
	u32 (*hash2)(const u32 *words, u32 count, u32 seed);
};

[[nodiscard]] u32 arch_fast_hash(const void *data, u32 len, u32 seed);
[[nodiscard]] u32 arch_fast_hash2(const u32 *words, u32 count, u32 seed);

} // namespace kernel

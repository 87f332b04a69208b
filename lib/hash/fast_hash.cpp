// The fast-hash operations. No architecture of ours has a faster hash than lookup3, so the
// table keeps its initial pair for good; it stays a table so that callers never depend on
// which hash sits behind it.
#include <lib/hash.h>

namespace kernel {

namespace {

const fast_hash_ops lookup3_hash_ops = {
	.hash = hash_lookup3_bytes,
	.hash2 = hash_lookup3_words,
};

const fast_hash_ops *const fast_hash = &lookup3_hash_ops;

} // namespace

u32
arch_fast_hash(const void *data, u32 len, u32 seed)
{
	return fast_hash->hash(data, len, seed);
}

u32
arch_fast_hash2(const u32 *words, u32 count, u32 seed)
{
	return fast_hash->hash2(words, count, seed);
}

} // namespace kernel

// In-kernel cases of the hash functions and the parts of the hash table that need no
// allocator.
#include <uapi/errno.h>
#include <kernel/ktest.h>
#include <lib/hash.h>
#include <lib/hash/half_md4.h>
#include <lib/hash/reciprocal_div.h>
#include <lib/hash/rhashtable.h>
#include <lib/string.h>

namespace kernel {

namespace {

const char four_score[] = "Four score and seven years ago";

} // namespace

KTEST(hash, lookup3_known_values)
{
	// With no bytes left the hash returns before its final mix, so the bare initial value comes
	// back: 0xdeadbeef + length 0 + seed 0.
	KTEST_EXPECT_EQ(hash_lookup3_bytes("", 0, 0), 0xdeadbeefu);
	// Length 30 leaves out the terminator and covers both paths: two mixed 12-byte blocks, then a
	// 6-byte tail.
	KTEST_EXPECT_EQ(hash_lookup3_bytes(four_score, 30, 0), 0x17770551u);
	KTEST_EXPECT_EQ(hash_lookup3_bytes(four_score, 30, 1), 0xcd628161u);
	KTEST_EXPECT_EQ(arch_fast_hash(four_score, 30, 0), 0x17770551u);
}

KTEST(hash, lookup3_words_match_bytes)
{
	// Seven words take 28 of the string's 30 characters. Counts 0 to 7 cross the block loop's
	// edge: 3 words stay in the tail, 4 need one mix.
	u32 words[7];
	memcpy(words, four_score, sizeof(words));
	for (u32 n = 0; n <= 7; n++)
		KTEST_EXPECT_EQ(arch_fast_hash2(words, n, 7), hash_lookup3_bytes(words, 4 * n, 7));
}

KTEST(hash, reciprocal_divides_exactly)
{
	struct reciprocal_value three = reciprocal_value(3);
	// For 3, l = 2 and 2^l − 3 = 1, so m = 2^32 / 3 + 1.
	KTEST_EXPECT_EQ(three.m, 0x55555556u);
	KTEST_EXPECT_EQ(three.sh1, 1);
	KTEST_EXPECT_EQ(three.sh2, 1);

	const u32 divisors[] = {1, 2, 3, 7, 10, 4096, 0x7fffffff, 0x80000000, 0xffffffff};
	const u32 dividends[] = {0, 1, 2, 99, 0x12345678, 0x7fffffff, 0xfffffffe, 0xffffffff};
	for (u32 d : divisors) {
		struct reciprocal_value r = reciprocal_value(d);
		for (u32 a : dividends)
			KTEST_EXPECT_EQ(reciprocal_divide(a, r), a / d);
	}
}

KTEST(hash, half_md4_returns_second_word)
{
	u32 buf[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
	const u32 in[8] = {1, 2, 3, 4, 5, 6, 7, 8};
	u32 result = half_md4_transform(buf, in);
	KTEST_EXPECT_EQ(result, buf[1]);
}

KTEST(hash, rhashtable_init_needs_a_hash_callback)
{
	// Left uninitialised, since init refuses the parameters before it touches the table or
	// allocates.
	rhashtable ht;
	rhashtable_params keyed = {};
	keyed.key_len = 4;
	rhashtable_params by_object = {};
	KTEST_EXPECT_EQ(rhashtable_init(&ht, &keyed), -EINVAL);
	KTEST_EXPECT_EQ(rhashtable_init(&ht, &by_object), -EINVAL);
}

} // namespace kernel

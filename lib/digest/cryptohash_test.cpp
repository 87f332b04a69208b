// The MD5 and SHA-1 block transforms on the board, over single padded blocks of the
// standard examples.
#include <kernel/ktest.h>
#include <lib/digest/cryptohash.h>
#include <lib/string.h>

namespace kernel {

namespace {

// One block: message, 0x80, zeros, then the bit length in the given byte order.
void
pad_one_block(u8 *block, const char *message, bool big_endian_length)
{
	size_t len = strlen(message);
	memset(block, 0, 64);
	memcpy(block, message, len);
	block[len] = 0x80;
	u32 bits = static_cast<u32>(len * 8);
	for (int i = 0; i < 4; i++)
		block[big_endian_length ? 63 - i : 56 + i] = static_cast<u8>(bits >> (8 * i));
}

} // namespace

KTEST(cryptohash, md5_empty_and_abc)
{
	u32 block[16];
	u32 state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
	pad_one_block(reinterpret_cast<u8 *>(block), "", false);
	md5_transform(state, block);
	// d41d8cd98f00b204e9800998ecf8427e, read as little-endian words.
	KTEST_EXPECT_EQ(state[0], 0xd98c1dd4u);
	KTEST_EXPECT_EQ(state[1], 0x04b2008fu);
	KTEST_EXPECT_EQ(state[2], 0x980980e9u);
	KTEST_EXPECT_EQ(state[3], 0x7e42f8ecu);

	u32 abc[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
	pad_one_block(reinterpret_cast<u8 *>(block), "abc", false);
	md5_transform(abc, block);
	// 900150983cd24fb0d6963f7d28e17f72
	KTEST_EXPECT_EQ(abc[0], 0x98500190u);
	KTEST_EXPECT_EQ(abc[3], 0x727fe128u);
}

KTEST(cryptohash, sha1_abc)
{
	u8 block[65];
	u32 state[5], work[16];
	// At an odd address: the transform reads bytes, not words.
	pad_one_block(block + 1, "abc", true);
	sha1_state_init(state);
	sha_transform(state, block + 1, work);
	KTEST_EXPECT_EQ(state[0], 0xa9993e36u);
	KTEST_EXPECT_EQ(state[1], 0x4706816au);
	KTEST_EXPECT_EQ(state[2], 0xba3e2571u);
	KTEST_EXPECT_EQ(state[3], 0x7850c26cu);
	KTEST_EXPECT_EQ(state[4], 0x9cd0d89du);
}

} // namespace kernel

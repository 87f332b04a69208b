// In-kernel cases of the crypto code that need no allocator: the AES and ARC4 transforms
// on contexts of their own, and registration of a static record, which without memory for
// its test larval must fail cleanly and leave nothing a lookup could find.
#include <crypto/aes.h>
#include <crypto/algapi.h>
#include <crypto/arc4.h>
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <lib/string.h>

namespace kernel {

static const u8 fips197_key[32] = {
	0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
	0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f,
};
static const u8 fips197_plain[16] = {
	0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff,
};
static const u8 fips197_cipher[3][16] = {
	{0x69, 0xc4, 0xe0, 0xd8, 0x6a, 0x7b, 0x04, 0x30, 0xd8, 0xcd, 0xb7, 0x80, 0x70, 0xb4, 0xc5, 0x5a},
	{0xdd, 0xa9, 0x7c, 0xa4, 0x86, 0x4c, 0xdf, 0xe0, 0x6e, 0xaf, 0x70, 0xa0, 0xec, 0x0d, 0x71, 0x91},
	{0x8e, 0xa2, 0xb7, 0xca, 0x51, 0x67, 0x45, 0xbf, 0xea, 0xfc, 0x49, 0x90, 0x4b, 0x49, 0x60, 0x89},
};

KTEST(crypto, aes_fips197_vectors_round_trip)
{
	static crypto_aes_ctx ctx;
	for (unsigned int i = 0; i < 3; i++) {
		KTEST_EXPECT_EQ(crypto_aes_expand_key(&ctx, fips197_key, 16 + 8 * i), 0);
		u8 block[16];
		aes_encrypt_block_ctx(&ctx, block, fips197_plain);
		KTEST_EXPECT_EQ(memcmp(block, fips197_cipher[i], 16), 0);
		aes_decrypt_block_ctx(&ctx, block, block);
		KTEST_EXPECT_EQ(memcmp(block, fips197_plain, 16), 0);
	}
	KTEST_EXPECT_EQ(crypto_aes_expand_key(&ctx, fips197_key, 20), -EINVAL);
}

KTEST(crypto, arc4_published_vector)
{
	static arc4_ctx ctx;
	static const u8 expected[9] = {0xbb, 0xf3, 0x16, 0xe8, 0xd9, 0x40, 0xaf, 0x0a, 0xd3};
	u8 out[9];
	arc4_set_key_ctx(&ctx, reinterpret_cast<const u8 *>("Key"), 3);
	arc4_stream(&ctx, out, reinterpret_cast<const u8 *>("Plaintext"), 9);
	KTEST_EXPECT_EQ(memcmp(out, expected, 9), 0);
}

static crypto_alg ktest_alg = {
	.link = {&ktest_alg.link, &ktest_alg.link},
	.users = {&ktest_alg.users, &ktest_alg.users},
	.flags = CRYPTO_ALG_TYPE_CIPHER,
	.block_size = 16,
	.ctx_size = 0,
	.align_mask = 0,
	.priority = 0,
	.refcnt = {0},
	.name = "ktest-cipher",
	.driver_name = "",
	.type = nullptr,
	.u = {.words = {}},
	.init = nullptr,
	.exit = nullptr,
	.destroy = nullptr,
	.owner = nullptr,
};

KTEST(crypto, static_record_registers_is_found_and_goes_away)
{
	KTEST_EXPECT_EQ(crypto_register_alg(&ktest_alg), 0);
	// The driver name was derived from the name.
	KTEST_EXPECT_STREQ(ktest_alg.driver_name, "ktest-cipher-generic");
	crypto_alg *found = crypto_alg_lookup("ktest-cipher", 0, 0);
	KTEST_EXPECT(found == &ktest_alg);
	if (found)
		crypto_mod_put(found);
	KTEST_EXPECT_EQ(crypto_unregister_alg(&ktest_alg), 0);
	KTEST_EXPECT(crypto_alg_lookup("ktest-cipher", 0, 0) == nullptr);
	KTEST_EXPECT_EQ(crypto_unregister_alg(&ktest_alg), -ENOENT);
}

} // namespace kernel

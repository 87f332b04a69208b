// The AES and ARC4 transforms on their own contexts and through cipher transforms: the
// published vectors, misaligned buffers, and the key lengths each refuses.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <crypto/aes.h>
#include <crypto/algapi.h>
#include <crypto/arc4.h>
#include <lib/err.h>
#include "kernel_errno.h"

#include "host_doubles.h"

namespace {

// Decodes two digits per byte, so "3925" gives 0x39, 0x25. The loop needs a full pair: an odd last
// digit is dropped and an empty string gives an empty vector. std::stoul throws on a pair that
// does not start with a hex digit.
std::vector<kernel::u8>
hex(const std::string &text)
{
	std::vector<kernel::u8> bytes;
	for (size_t i = 0; i + 1 < text.size(); i += 2)
		bytes.push_back(static_cast<kernel::u8>(std::stoul(text.substr(i, 2), nullptr, 16)));
	return bytes;
}

// The three fields are hex text for hex(). The digits in key also choose the AES variant, as the
// test passes the decoded size on: 32, 48 or 64 digits become 16, 24 or 32 bytes.
struct aes_vector {
	const char *key;
	const char *plain;
	const char *cipher;
};

// FIPS-197 appendix B and the three key sizes of appendix C.
const aes_vector fips197[] = {
	{"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
	 "3925841d02dc09fbdc118597196a0b32"},
	{"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
	 "69c4e0d86a7b0430d8cdb78070b4c55a"},
	{"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
	 "dda97ca4864cdfe06eaf70a0ec0d7191"},
	{"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
	 "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
};

TEST(crypto_aes_block, fips197_vectors_encrypt_and_decrypt_in_place_and_apart)
{
	for (const aes_vector &v : fips197) {
		SCOPED_TRACE(v.key);
		auto key = hex(v.key), plain = hex(v.plain), cipher = hex(v.cipher);
		kernel::crypto_aes_ctx ctx;
		ASSERT_EQ(kernel::crypto_aes_expand_key(&ctx, key.data(), key.size()), 0);
		kernel::u8 out[16];
		kernel::aes_encrypt_block_ctx(&ctx, out, plain.data());
		EXPECT_EQ(std::vector<kernel::u8>(out, out + 16), cipher);
		// Source and destination are the same buffer here, while the encryption above wrote to a
		// separate one, so the pair covers both ways of calling the block functions.
		kernel::aes_decrypt_block_ctx(&ctx, out, out);
		EXPECT_EQ(std::vector<kernel::u8>(out, out + 16), plain);
	}
}

TEST(crypto_aes_block, expand_key_refuses_lengths_other_than_16_24_32)
{
	// Sized for the longest length tried, 33, so that a key schedule reading the full length would
	// still stay inside the array.
	kernel::u8 key[33] = {};
	kernel::crypto_aes_ctx ctx;
	// The values sit next to the valid sizes, plus 20, which is a multiple of four between 16 and
	// 24 and so catches a check of the range or of whole words alone.
	for (unsigned len : {0u, 15u, 17u, 20u, 31u, 33u})
		EXPECT_EQ(kernel::crypto_aes_expand_key(&ctx, key, len), -kEINVAL) << len;
}

// Unlike the AES vectors, key and plain are literal text measured with strlen; cipher alone is
// hex.
struct rc4_vector {
	const char *key;
	const char *plain;
	const char *cipher;
};

const rc4_vector rc4_vectors[] = {
	{"Key", "Plaintext", "bbf316e8d940af0ad3"},
	{"Wiki", "pedia", "1021bf0420"},
	{"Secret", "Attack at dawn", "4543cb48deea40ac797757fb1333"},
};

TEST(crypto_arc4_stream, published_vectors_also_when_split_across_calls)
{
	for (const rc4_vector &v : rc4_vectors) {
		SCOPED_TRACE(v.key);
		auto expected = hex(v.cipher);
		size_t len = std::strlen(v.plain);
		kernel::arc4_ctx ctx;
		kernel::arc4_set_key_ctx(&ctx, reinterpret_cast<const kernel::u8 *>(v.key),
					 std::strlen(v.key));
		std::vector<kernel::u8> out(len);
		auto *in = reinterpret_cast<const kernel::u8 *>(v.plain);
		// One byte, nothing, then the rest: the state carries across calls.
		kernel::arc4_stream(&ctx, out.data(), in, 1);
		// A zero-length call must write nothing and leave the keystream where it is. If it moved
		// on by one byte, the next call would produce wrong output from the second byte.
		kernel::arc4_stream(&ctx, out.data() + 1, in + 1, 0);
		// For "Plaintext" the three calls take 1, 0 and 8 of its 9 bytes.
		kernel::arc4_stream(&ctx, out.data() + 1, in + 1, len - 1);
		EXPECT_EQ(out, expected);
	}
}

// Cipher transforms of the built-in algorithms, registered once per process (an
// unregistered record is dead for good) with no crypto manager listening.
class crypto_cipher_tfm : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		// Google Test runs the suite set-up again on each round of --gtest_repeat, and the flag
		// keeps a second round from registering the same records.
		static bool registered;
		if (registered)
			return;
		// Set before the assertions, so a failed registration is not tried again in a later round.
		registered = true;
		ASSERT_EQ(kernel::aes_module_init(), 0);
		ASSERT_EQ(kernel::arc4_module_init(), 0);
	}

	void SetUp() override { host_double::reset(); }

	// Transforms go first, because each holds memory and a reference to its algorithm; the checks
	// after the loop are meaningful once those are given back.
	void TearDown() override
	{
		for (kernel::crypto_tfm *tfm : tfms)
			kernel::crypto_free_tfm(tfm);
		EXPECT_EQ(host_double::live_allocations, 0);
		for (const char *name : {"aes-generic", "arc4-generic"}) {
			kernel::crypto_alg *alg = kernel::crypto_alg_lookup(name, 0, 0);
			ASSERT_NE(alg, nullptr);
			// One count belongs to the registration and one to the lookup just above, which makes
			// 2. A transform that kept its reference would make it 3.
			EXPECT_EQ(kernel::atomic_read(&alg->refcnt), 2) << "transforms leaked a reference";
			kernel::crypto_mod_put(alg);
		}
	}

	// Hands out a transform that TearDown frees. An error pointer is reported but kept off the
	// list, so crypto_free_tfm is never called on one.
	kernel::crypto_tfm *alloc(const char *name)
	{
		kernel::crypto_tfm *tfm = kernel::crypto_alloc_base(name, 0, 0);
		EXPECT_FALSE(kernel::IS_ERR_OR_NULL(tfm)) << name;
		if (!kernel::IS_ERR_OR_NULL(tfm))
			tfms.push_back(tfm);
		return tfm;
	}

	std::vector<kernel::crypto_tfm *> tfms;
};

TEST_F(crypto_cipher_tfm, aes_on_misaligned_key_and_blocks_matches_fips197_and_stays_in_its_block)
{
	kernel::crypto_tfm *tfm = alloc("aes");
	ASSERT_NE(tfm, nullptr);
	EXPECT_STREQ(tfm->alg->driver_name, "aes-generic");
	auto key = hex(fips197[0].key), plain = hex(fips197[0].plain), cipher = hex(fips197[0].cipher);

	// The buffer is aligned to 16 so that adding 1 is sure to give a misaligned key address;
	// without alignas the offset could land on an aligned one.
	alignas(16) kernel::u8 key_buf[40];
	std::memcpy(key_buf + 1, key.data(), 16);
	ASSERT_EQ(kernel::crypto_cipher_setkey(tfm, key_buf + 1, 16), 0);

	for (size_t src_off : {0u, 1u, 3u})
		for (size_t dst_off : {0u, 2u, 5u}) {
			SCOPED_TRACE(testing::Message() << src_off << "/" << dst_off);
			// 24 bytes leave room for the largest offsets: the source block ends at 3 + 16 = 19
			// and the destination block at 5 + 16 = 21.
			alignas(16) kernel::u8 src[24], dst[24];
			// A known filler around the block, so that a stray write shows up. With dst_off 5,
			// bytes 0 to 4 and 21 to 23 must still be 0xee after the encryption.
			std::memset(dst, 0xee, sizeof(dst));
			std::memcpy(src + src_off, plain.data(), 16);
			kernel::crypto_cipher_encrypt_one(tfm, dst + dst_off, src + src_off);
			EXPECT_EQ(std::vector<kernel::u8>(dst + dst_off, dst + dst_off + 16), cipher);
			for (size_t i = 0; i < sizeof(dst); i++)
				if (i < dst_off || i >= dst_off + 16) {
					EXPECT_EQ(dst[i], 0xee) << i;
				}
			// The offsets swap roles: decryption reads at dst_off and writes at src_off.
			kernel::crypto_cipher_decrypt_one(tfm, src + src_off, dst + dst_off);
			EXPECT_EQ(std::vector<kernel::u8>(src + src_off, src + src_off + 16), plain);
		}
}

TEST_F(crypto_cipher_tfm, bad_key_lengths_set_the_result_flag_until_a_good_key)
{
	kernel::crypto_tfm *aes = alloc("aes");
	kernel::crypto_tfm *arc4 = alloc("arc4");
	ASSERT_TRUE(aes && arc4);
	// Longer than the largest length in the table, 257, so no case reads past the array.
	kernel::u8 key[300] = {1, 2, 3};

	// The order of the rows matters, since the flag lives in the transform. Length 24 follows
	// three refused AES keys and length 1 follows two refused ARC4 keys, so both show that a good
	// key clears what a bad one set.
	struct {
		kernel::crypto_tfm *tfm;
		unsigned len;
		int result;
	} cases[] = {
		{aes, 20, -kEINVAL},	// within min and max: the algorithm refuses it
		{aes, 33, -kEINVAL},	// above the maximum: the front end refuses it
		{aes, 15, -kEINVAL},
		{aes, 24, 0},
		{arc4, 0, -kEINVAL},
		{arc4, 257, -kEINVAL},
		{arc4, 1, 0},
		{arc4, 256, 0},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(testing::Message() << c.tfm->alg->name << " " << c.len);
		EXPECT_EQ(kernel::crypto_cipher_setkey(c.tfm, key, c.len), c.result);
		// The double negation reduces the masked bit to true or false, which makes it comparable
		// with the check on the result.
		EXPECT_EQ(!!(kernel::crypto_tfm_get_flags(c.tfm) & kernel::CRYPTO_TFM_RES_BAD_KEY_LEN),
			  c.result != 0);
	}
}

TEST_F(crypto_cipher_tfm, arc4_keystream_continues_across_operations)
{
	kernel::crypto_tfm *tfm = alloc("arc4");
	ASSERT_NE(tfm, nullptr);
	const rc4_vector &v = rc4_vectors[0];
	ASSERT_EQ(kernel::crypto_cipher_setkey(tfm, reinterpret_cast<const kernel::u8 *>(v.key), 3), 0);

	auto expected = hex(v.cipher);
	std::vector<kernel::u8> first, second;
	// Both passes encrypt the same text with no setkey in between. The first uses keystream bytes
	// 0 to 8, the second bytes 9 to 17.
	for (auto *out : {&first, &second})
		for (const char *p = v.plain; *p; p++) {
			kernel::u8 byte;
			// The ARC4 block is one byte, so each call handles one character and the state must
			// survive nine separate calls.
			kernel::crypto_cipher_encrypt_one(tfm, &byte, reinterpret_cast<const kernel::u8 *>(p));
			out->push_back(byte);
		}
	EXPECT_EQ(first, expected);
	// An equal result would mean that the keystream had started over between operations.
	EXPECT_NE(second, expected);
}

} // namespace

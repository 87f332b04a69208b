// MD5 and SHA-1 block transforms on the published test vectors; the padding and length
// encoding are done here, as the transforms' callers do them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <lib/digest/cryptohash.h>

namespace {

// Message, 0x80, zeros, then the bit length: little-endian for MD5, big-endian for SHA-1.
std::vector<kernel::u8>
pad(const std::string &message, bool big_endian_length, kernel::size_t misalign = 0)
{
	std::vector<kernel::u8> padded(misalign);
	padded.insert(padded.end(), message.begin(), message.end());
	padded.push_back(0x80);
	// The count leaves out the misalignment bytes, so block borders are measured from the message
	// itself. Stopping at 56 leaves eight bytes for the length. "abc" has 4 bytes after the 0x80
	// and takes 52 zeros, one block in all; a 56-byte message is already at 57 here, so it runs on
	// to 120 and fills two blocks.
	while ((padded.size() - misalign) % 64 != 56)
		padded.push_back(0);
	kernel::u64 bits = kernel::u64(message.size()) * 8;
	// For "abc" the length is 24 bits, 0x18: big-endian shifts by 56 first and puts 0x18 in the
	// last byte, little-endian shifts by 0 first and puts it in the first.
	for (int i = 0; i < 8; i++)
		padded.push_back(static_cast<kernel::u8>(bits >> (big_endian_length ? 56 - 8 * i : 8 * i)));
	return padded;
}

std::string
md5(const std::string &message)
{
	kernel::u32 state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
	std::vector<kernel::u8> padded = pad(message, false);
	// The state carries over from block to block, so the blocks must go in message order.
	for (kernel::size_t at = 0; at < padded.size(); at += 64) {
		kernel::u32 block[16];
		std::memcpy(block, &padded[at], 64);	// the host is little-endian like the board
		kernel::md5_transform(state, block);
	}
	std::string hex;
	char digits[3];
	for (kernel::u32 word : state)
		for (int i = 0; i < 4; i++) {
			// An MD5 digest is written low byte first within each word: 0x67452301 would print as
			// "01234567".
			std::snprintf(digits, sizeof(digits), "%02x", (word >> (8 * i)) & 0xff);
			hex += digits;
		}
	return hex;
}

std::string
sha1(const std::string &message, kernel::size_t misalign = 0)
{
	kernel::u32 state[5], work[16];
	kernel::sha1_state_init(state);
	std::vector<kernel::u8> padded = pad(message, true, misalign);
	// The bytes go in straight from the vector, with no copy into words as in md5(), so the
	// misalignment reaches the transform.
	for (kernel::size_t at = misalign; at < padded.size(); at += 64)
		kernel::sha_transform(state, &padded[at], work);
	std::string hex;
	char digits[9];
	for (kernel::u32 word : state) {
		// SHA-1 words print high byte first; the width of 8 keeps leading zeros, without which the
		// digest would come out short.
		std::snprintf(digits, sizeof(digits), "%08x", word);
		hex += digits;
	}
	return hex;
}

TEST(CryptohashTest, Md5StandardVectors)
{
	const struct {
		const char *message;
		const char *digest;
	} cases[] = {
		{"", "d41d8cd98f00b204e9800998ecf8427e"},
		{"a", "0cc175b9c0f1b6a831c399e269772661"},
		{"abc", "900150983cd24fb0d6963f7d28e17f72"},
		{"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
		{"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
		{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
		 "d174ab98d277d9f5a5611c2c9f419d9f"},
		{"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
		 "57edf4a22be3c955ac49da2e2107b67a"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(md5(c.message), c.digest) << c.message;
}

TEST(CryptohashTest, Sha1StandardVectorsAtAnyAlignment)
{
	const struct {
		std::string message;
		const char *digest;
	} cases[] = {
		{"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
		{"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
		{"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
		 "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
		{std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
	};
	for (const auto &c : cases) {
		// The message is cut to 60 characters because one case is a million letters long.
		EXPECT_EQ(sha1(c.message), c.digest) << c.message.substr(0, 60);
		EXPECT_EQ(sha1(c.message, 3), c.digest) << "misaligned " << c.message.substr(0, 60);
	}
}

TEST(CryptohashTest, Sha1WorkAreaHoldsOnlyTheRollingSchedule)
{
	// The transform must not depend on what the caller's work area held before.
	kernel::u32 a[5], b[5], work[16];
	kernel::u8 block[64];
	// Multiples of 7 modulo 256 do not repeat within 64 steps, so the bytes of the block all
	// differ.
	for (int i = 0; i < 64; i++)
		block[i] = static_cast<kernel::u8>(i * 7);
	kernel::sha1_state_init(a);
	kernel::sha1_state_init(b);
	std::memset(work, 0, sizeof(work));
	kernel::sha_transform(a, block, work);
	// Only the fill of the work area differs between the two runs; a transform that read a word
	// before writing it would give two different states.
	std::memset(work, 0xa5, sizeof(work));
	kernel::sha_transform(b, block, work);
	EXPECT_EQ(std::memcmp(a, b, sizeof(a)), 0);
}

} // namespace

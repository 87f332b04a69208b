// CRC-32 variants against the standard check values, and the shift that combines pieces.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <lib/digest/crc32.h>

namespace {

// Nine digits and a NUL. The calls pass 9, so the NUL is not part of the sum.
const char check[] = "123456789";

TEST(Crc32Test, StandardCheckValues)
{
	// The functions return the raw state: the caller supplies the all-ones seed and does the final
	// inversion, as the next line shows.
	EXPECT_EQ(kernel::crc32_le(0xffffffff, check, 9), 0x340bc6d9u);
	EXPECT_EQ(~kernel::crc32_le(0xffffffff, check, 9), 0xcbf43926u);
	EXPECT_EQ(kernel::crc32_le(0, check, 9), 0x2dfd2d88u);
	EXPECT_EQ(kernel::__crc32c_le(0xffffffff, check, 9), 0x1cf96d7cu);
	EXPECT_EQ(~kernel::__crc32c_le(0xffffffff, check, 9), 0xe3069283u);
	EXPECT_EQ(kernel::crc32_be(0xffffffff, check, 9), 0x0376e6e7u);
	// The usual unreflected check value (seeded and inverted).
	EXPECT_EQ(~kernel::crc32_be(0xffffffff, check, 9), 0xfc891918u);
}

TEST(Crc32Test, EmptyInputAndZeroShiftKeepTheValue)
{
	// With length 0 the pointer must not be read, so null is fine and the seed comes back
	// unchanged.
	EXPECT_EQ(kernel::crc32_le(0x12345678, nullptr, 0), 0x12345678u);
	EXPECT_EQ(kernel::__crc32c_le(0x12345678, nullptr, 0), 0x12345678u);
	EXPECT_EQ(kernel::crc32_be(0x12345678, nullptr, 0), 0x12345678u);
	EXPECT_EQ(kernel::crc32_le_shift(0x12345678, 0), 0x12345678u);
	EXPECT_EQ(kernel::__crc32c_le_shift(0x12345678, 0), 0x12345678u);
}

TEST(Crc32Test, ShiftEqualsFeedingZeroBytes)
{
	const kernel::u8 zeros[5] = {};
	EXPECT_EQ(kernel::crc32_le(0x12345678, zeros, 5), 0x7c52c6efu);
	// Must reach the same state as the five zero bytes above, without any buffer.
	EXPECT_EQ(kernel::crc32_le_shift(0x12345678, 5), 0x7c52c6efu);

	std::vector<kernel::u8> many(1000, 0);
	// Lengths from a single byte to 1000, on and next to powers of two.
	for (kernel::size_t len : {1u, 3u, 4u, 7u, 8u, 63u, 64u, 255u, 1000u}) {
		EXPECT_EQ(kernel::crc32_le_shift(0xdeadbeef, len),
			  kernel::crc32_le(0xdeadbeef, many.data(), len)) << len;
		EXPECT_EQ(kernel::__crc32c_le_shift(0xdeadbeef, len),
			  kernel::__crc32c_le(0xdeadbeef, many.data(), len)) << len;
	}
}

TEST(Crc32Test, CombinesPiecesOfAMessage)
{
	std::vector<kernel::u8> message(777);
	// The cast keeps the low byte, so the values wrap.
	for (kernel::size_t i = 0; i < message.size(); i++)
		message[i] = static_cast<kernel::u8>(i * 31 + 7);
	kernel::u32 whole = kernel::crc32_le(0xffffffff, message.data(), message.size());
	kernel::u32 whole_c = kernel::__crc32c_le(0xffffffff, message.data(), message.size());
	// 0 and 777 leave one piece empty, which must work as well.
	for (kernel::size_t split : {0u, 1u, 5u, 100u, 776u, 777u}) {
		kernel::size_t rest = message.size() - split;
		kernel::u32 a = kernel::crc32_le(0xffffffff, message.data(), split);
		// The second piece starts from 0 because the first one's state already carries the seed.
		// Shifting a by rest acts as if that many zero bytes followed, and XOR then adds the
		// second piece: at split 100 the shift is 677.
		kernel::u32 b = kernel::crc32_le(0, message.data() + split, rest);
		EXPECT_EQ(kernel::crc32_le_shift(a, rest) ^ b, whole) << split;
		kernel::u32 ac = kernel::__crc32c_le(0xffffffff, message.data(), split);
		kernel::u32 bc = kernel::__crc32c_le(0, message.data() + split, rest);
		EXPECT_EQ(kernel::__crc32c_le_shift(ac, rest) ^ bc, whole_c) << split;
	}
}

} // namespace

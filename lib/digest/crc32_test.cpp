// CRC-32 on the board: the check values of all three variants and the combining shift.
#include <kernel/ktest.h>
#include <lib/digest/crc32.h>

namespace kernel {

// Compares raw CRC registers, with no final inversion, against known values, and checks that CRCs
// of two pieces combine into that of the whole.
KTEST(crc32, check_values)
{
	const char check[] = "123456789";
	KTEST_EXPECT_EQ(crc32_le(0xffffffff, check, 9), 0x340bc6d9u);
	KTEST_EXPECT_EQ(crc32_le(0, check, 9), 0x2dfd2d88u);
	KTEST_EXPECT_EQ(__crc32c_le(0xffffffff, check, 9), 0x1cf96d7cu);
	KTEST_EXPECT_EQ(crc32_be(0xffffffff, check, 9), 0x0376e6e7u);
	KTEST_EXPECT_EQ(crc32_le(0x1234, check, 0), 0x1234u);
}

KTEST(crc32, shift_combines_pieces)
{
	const char check[] = "123456789";
	KTEST_EXPECT_EQ(crc32_le_shift(0x12345678, 5), 0x7c52c6efu);
	u32 a = crc32_le(0xffffffff, check, 4);
	u32 b = crc32_le(0, check + 4, 5);
	// CRC is linear over XOR: advancing the first piece's CRC across the second's 5 bytes, then
	// XORing the second's zero-seeded CRC, gives the full result.
	KTEST_EXPECT_EQ(crc32_le_shift(a, 5) ^ b, 0x340bc6d9u);
	u32 ac = __crc32c_le(0xffffffff, check, 2);
	u32 bc = __crc32c_le(0, check + 2, 7);
	KTEST_EXPECT_EQ(__crc32c_le_shift(ac, 7) ^ bc, 0x1cf96d7cu);
}

} // namespace kernel

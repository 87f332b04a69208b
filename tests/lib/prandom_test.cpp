// The LFSR113 generator: its step against the published recurrences computed independently,
// byte output order, seeding minimums, and the UUID marks.
#include <gtest/gtest.h>

#include <lib/prandom.h>

namespace {

TEST(PrandomTest, StepFollowsTheFourRecurrences)
{
	kernel::prandom_state s = {12345, 67890, 13579, 24680};
	kernel::u64 z1 = 12345, z2 = 67890, z3 = 13579, z4 = 24680;
	for (int i = 0; i < 1000; i++) {
		// The recurrences in 64-bit arithmetic, truncated: the same values.
		kernel::u64 b;
		b = ((z1 << 6) ^ z1) & 0xffffffff;
		z1 = (((z1 & 4294967294ull) << 18) ^ (b >> 13)) & 0xffffffff;
		b = ((z2 << 2) ^ z2) & 0xffffffff;
		z2 = (((z2 & 4294967288ull) << 2) ^ (b >> 27)) & 0xffffffff;
		b = ((z3 << 13) ^ z3) & 0xffffffff;
		z3 = (((z3 & 4294967280ull) << 7) ^ (b >> 21)) & 0xffffffff;
		b = ((z4 << 3) ^ z4) & 0xffffffff;
		z4 = (((z4 & 4294967168ull) << 13) ^ (b >> 12)) & 0xffffffff;
		ASSERT_EQ(kernel::prandom_u32_state(&s), static_cast<kernel::u32>(z1 ^ z2 ^ z3 ^ z4)) << i;
	}
}

TEST(PrandomTest, BytesAreLittleEndianValuesAndTheTailUsesOneMore)
{
	kernel::prandom_state a = {2, 8, 16, 128}, b = a;
	kernel::u8 buf[7] = {};
	kernel::prandom_bytes_state(&a, buf + 1, 6);	// unaligned
	kernel::u32 first = kernel::prandom_u32_state(&b), second = kernel::prandom_u32_state(&b);
	EXPECT_EQ(buf[1] | buf[2] << 8 | buf[3] << 16 | kernel::u32(buf[4]) << 24, first);
	EXPECT_EQ(buf[5], second & 0xff);
	EXPECT_EQ(buf[6], (second >> 8) & 0xff);
	// Exactly two steps were taken.
	EXPECT_EQ(kernel::prandom_u32_state(&a), kernel::prandom_u32_state(&b));
}

TEST(PrandomTest, SeedingNeverLeavesAComponentBelowItsMinimum)
{
	// A timing value that makes the first product 0 still seeds a working state.
	for (kernel::u32 timing : {0u, 1u, 0xffffffffu}) {
		kernel::prandom_boot_seed(timing);
		kernel::prandom_seed(0);
		kernel::u32 v = kernel::prandom_u32();
		bool varies = false;
		for (int i = 0; i < 8; i++)
			varies |= kernel::prandom_u32() != v;
		EXPECT_TRUE(varies) << timing;
	}
}

TEST(PrandomTest, UuidsCarryVersionAndVariant)
{
	for (int i = 0; i < 64; i++) {
		kernel::uuid_le le;
		kernel::uuid_be be;
		kernel::uuid_le_gen(&le);
		kernel::uuid_be_gen(&be);
		EXPECT_EQ(le.b[7] >> 4, 4);
		EXPECT_EQ(le.b[8] >> 6, 2);
		EXPECT_EQ(be.b[6] >> 4, 4);
		EXPECT_EQ(be.b[8] >> 6, 2);
	}
}

} // namespace

// The reciprocal division by 1000 on the board, against known quotients at the edges of the
// 64-bit range and against the bit-by-bit divide over a spread of dividends.
#include <kernel/ktest.h>
#include <lib/div64.h>

namespace kernel {

namespace {

struct quotient_case {
	u64 dividend;
	u64 quotient;
};

// Around each multiple of 1000 and each power of two where a carry or the pre-shift by 3
// could go wrong, and the largest dividend whose remainder is 999 (the reciprocal's
// largest error).
const quotient_case by_1000_cases[] = {
	{0x0000000000000000ull, 0x0ull},
	{0x0000000000000001ull, 0x0ull},
	{0x00000000000003e7ull, 0x0ull},
	{0x00000000000003e8ull, 0x1ull},
	{0x00000000000003e9ull, 0x1ull},
	{0x0000000000001f3full, 0x7ull},
	{0x0000000000001f40ull, 0x8ull},
	{0x00000000ffffffffull, 0x418937ull},
	{0x0000000100000000ull, 0x418937ull},
	{0x000003e7ffffffffull, 0xffffffffull},
	{0x000003e800000000ull, 0x100000000ull},
	{0x1fffffffffffffffull, 0x83126e978d4fdull},
	{0x2000000000000000ull, 0x83126e978d4fdull},
	{0x7fffffffffffffffull, 0x20c49ba5e353f7ull},
	{0x8000000000000000ull, 0x20c49ba5e353f7ull},
	{0xfffffffffffffc17ull, 0x4189374bc6a7eeull},
	{0xfffffffffffffc18ull, 0x4189374bc6a7eeull},
	{0xfffffffffffffd97ull, 0x4189374bc6a7eeull},
	{0xfffffffffffffd98ull, 0x4189374bc6a7efull},
	{0xffffffffffffffffull, 0x4189374bc6a7efull},
};

} // namespace

KTEST(div64, by_1000_is_exact_at_the_edges_of_the_range)
{
	for (const quotient_case &c : by_1000_cases)
		KTEST_EXPECT_EQ(div_u64_by_1000(c.dividend), c.quotient);
}

KTEST(div64, by_1000_matches_the_divide_across_the_range)
{
	// Multiples of 1000 and their neighbours at a Weyl sequence of magnitudes.
	u64 x = 0;
	for (int i = 0; i < 512; i++) {
		x += 0x9e3779b97f4a7c15ull;
		const u64 multiple = div_u64(x, 1000) * 1000;
		const u64 dividends[] = {x, multiple - 1, multiple, multiple + 999};
		for (const u64 n : dividends)
			KTEST_EXPECT_EQ(div_u64_by_1000(n), div_u64(n, 1000));
	}
}

KTEST(div64, high_product_carries_across_the_halves)
{
	KTEST_EXPECT_EQ(mul_u64_u64_high(~0ull, ~0ull), ~0ull - 1);
	KTEST_EXPECT_EQ(mul_u64_u64_high(1ull << 32, 1ull << 32), 1ull);
	KTEST_EXPECT_EQ(mul_u64_u64_high(0xffffffffull, 0xffffffff00000001ull), 0xfffffffeull);
}

} // namespace kernel

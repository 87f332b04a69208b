// The 64-by-32-bit divide against its own product, and the reciprocal division by 1000
// against known quotients at the edges of the 64-bit range and against the divide.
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

// Quotient and remainder rebuild the dividend, for divisors at each digit and
// normalisation edge and dividends spread over the range.
KTEST(div64, divide_by_32_bits_rebuilds_the_dividend)
{
	static const u32 divisors[] = {1,	   2,	       3,	   7,	       1000,
				       0xffff,	   0x10000,    0x10001,	   0x7fffffff, 0x80000000,
				       0x80000001, 0xfffffffe, 0xffffffff, 1000000000, 0x12345};
	u64 x = 0;
	for (int i = 0; i < 256; i++) {
		x += 0x9e3779b97f4a7c15ull;
		const u64 dividends[] = {x, x >> (i & 63), ~0ull - u64(i & 3)};
		for (const u32 d : divisors) {
			for (const u64 n : dividends) {
				u32 r;
				const u64 q = div_u64_rem(n, d, &r);
				if (r >= d || q * d + r != n)
					ktest_fail(ktest_self, __FILE__, __LINE__, "%llx / %x: %llx r %x",
						   static_cast<unsigned long long>(n), d,
						   static_cast<unsigned long long>(q), r);
			}
		}
	}
}

KTEST(div64, high_product_carries_across_the_halves)
{
	KTEST_EXPECT_EQ(mul_u64_u64_high(~0ull, ~0ull), ~0ull - 1);
	KTEST_EXPECT_EQ(mul_u64_u64_high(1ull << 32, 1ull << 32), 1ull);
	KTEST_EXPECT_EQ(mul_u64_u64_high(0xffffffffull, 0xffffffff00000001ull), 0xfffffffeull);
}

} // namespace kernel

// 64-bit by 32-bit division for a 32-bit processor, done in the kernel's own code so that the
// image needs no compiler helper. Callers use div_u64_rem/div_u64; they take the processor's
// own 32-bit divide when the dividend's high word is 0. Division by 0 is not defined.
#pragma once

#include <lib/types.h>

namespace kernel {

// Divides *n by base in place and returns the remainder.
u32 __div64_32(u64 *n, u32 base);

inline u64
div_u64_rem(u64 dividend, u32 divisor, u32 *remainder)
{
	if (!(dividend >> 32)) {
		auto low = static_cast<u32>(dividend);
		*remainder = low % divisor;
		return low / divisor;
	}
	*remainder = __div64_32(&dividend, divisor);
	return dividend;
}

inline u64
div_u64(u64 dividend, u32 divisor)
{
	u32 remainder;
	return div_u64_rem(dividend, divisor, &remainder);
}

// The high 64 bits of the 128-bit product a * b, from four 32 x 32-bit multiplies.
inline u64
mul_u64_u64_high(u64 a, u64 b)
{
	const u64 a0 = static_cast<u32>(a), a1 = a >> 32;
	const u64 b0 = static_cast<u32>(b), b1 = b >> 32;
	const u64 p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
	const u64 middle = (p00 >> 32) + static_cast<u32>(p01) + static_cast<u32>(p10);
	return p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32);
}

// dividend / 1000 for every 64-bit dividend, by a reciprocal instead of the bit-by-bit
// divide: nanoseconds to microseconds on hot paths. 1000 = 8 * 125, and m = dividend / 8 is
// below 2^61. With M = ceil(2^68 / 125), 125 * M = 2^68 + 19, so m * M / 2^68 =
// m / 125 + 19 * m / (125 * 2^68); m = 125 * q + r (r <= 124) makes that
// q + (r + 19 * m / 2^68) / 125, and 19 * m < 2^66 keeps the bracket below 125: the
// floor is exactly q.
inline u64
div_u64_by_1000(u64 dividend)
{
	constexpr u64 reciprocal_of_125 = 0x20c49ba5e353f7cfull;	// ceil(2^68 / 125)
	return mul_u64_u64_high(dividend >> 3, reciprocal_of_125) >> 4;
}

} // namespace kernel

namespace kernel {

// Signed 64-bit by signed 32-bit division rounding toward zero; the remainder takes the
// dividend's sign.
inline s64
div_s64_rem(s64 dividend, s32 divisor, s32 *remainder)
{
	u64 magnitude = dividend < 0 ? 0 - static_cast<u64>(dividend) : dividend;
	u32 divisor_magnitude = divisor < 0 ? 0u - static_cast<u32>(divisor) : divisor;
	u32 rem;
	u64 quotient = div_u64_rem(magnitude, divisor_magnitude, &rem);
	*remainder = static_cast<s32>(dividend < 0 ? 0u - rem : rem);
	return static_cast<s64>((dividend < 0) != (divisor < 0) ? 0 - quotient : quotient);
}

inline s64
div_s64(s64 dividend, s32 divisor)
{
	s32 remainder;
	return div_s64_rem(dividend, divisor, &remainder);
}

} // namespace kernel

namespace kernel {

// Quotient of a dividend known to be small relative to the divisor, by repeated subtraction;
// stores the 64-bit remainder.
u32 iter_div_u64_rem(u64 dividend, u32 divisor, u64 *remainder);

// 64-by-64 divisions.
u64 div64_u64_rem(u64 dividend, u64 divisor, u64 *remainder);
u64 div64_u64(u64 dividend, u64 divisor);
// Signed, rounding toward zero.
s64 div64_s64(s64 dividend, s64 divisor);

} // namespace kernel

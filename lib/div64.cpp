// Long division of a 64-bit value by a 32-bit one: the processor divides only 32-bit values,
// and the kernel links no compiler helper library, so the low quotient word is found in two
// 16-bit digits (the schoolbook method), a bit-by-bit loop costing ten times as much.
#include <lib/div64.h>

namespace kernel {

namespace {

// (high:low) / d for high < d, d normalised (top bit set), in two base-2^16 digits, each
// estimated from the divisor's top half by the processor's divide and corrected at most
// twice. Returns the quotient; the remainder goes to *rem.
u32
divide_normalised(u32 high, u32 low, u32 d, u32 *rem)
{
	constexpr u32 b = 0x10000;
	const u32 d1 = d >> 16, d0 = d & 0xffff;
	const u32 l1 = low >> 16, l0 = low & 0xffff;

	u32 q1 = high / d1, r = high - q1 * d1;
	while (q1 >= b || q1 * d0 > ((r << 16) | l1)) {
		q1--;
		r += d1;
		if (r >= b)
			break;
	}
	const u32 mid = (high << 16) + l1 - q1 * d;

	u32 q0 = mid / d1;
	r = mid - q0 * d1;
	while (q0 >= b || q0 * d0 > ((r << 16) | l0)) {
		q0--;
		r += d1;
		if (r >= b)
			break;
	}
	*rem = (mid << 16) + l0 - q0 * d;
	return (q1 << 16) | q0;
}

} // namespace

u32
__div64_32(u64 *n, u32 base)
{
	u32 high = static_cast<u32>(*n >> 32);
	const u32 low = static_cast<u32>(*n);
	// The high word alone gives the quotient's high word with a 32-bit divide.
	const u32 q_high = high / base;
	high -= q_high * base;

	// Normalise so the divisor's top bit is set; the dividend keeps high < divisor.
	const unsigned s = unsigned(__builtin_clz(base));
	const u32 d = base << s;
	const u32 nh = s ? (high << s) | (low >> (32 - s)) : high;
	const u32 nl = low << s;
	u32 rem;
	const u32 q_low = divide_normalised(nh, nl, d, &rem);

	*n = (static_cast<u64>(q_high) << 32) | q_low;
	return rem >> s;
}

} // namespace kernel

namespace kernel {

u32
iter_div_u64_rem(u64 dividend, u32 divisor, u64 *remainder)
{
	u32 quotient = 0;
	while (dividend >= divisor) {
		dividend -= divisor;
		quotient++;
	}
	*remainder = dividend;
	return quotient;
}

namespace {

unsigned
significant_bits(u32 v)
{
	return v ? 32 - unsigned(__builtin_clz(v)) : 0;
}

} // namespace

// With a divisor wider than 32 bits both sides are shifted right by the width of its high
// word, which leaves the divisor's top bit at bit 31: the estimate is then at most one too
// large, and one correction step fixes it. (Shifting one place further would leave the
// divisor unnormalised, and the estimate can then be two too large.)
u64
div64_u64_rem(u64 dividend, u64 divisor, u64 *remainder)
{
	u32 high = u32(divisor >> 32);
	if (!high) {
		u32 rem;
		u64 q = div_u64_rem(dividend, u32(divisor), &rem);
		*remainder = rem;
		return q;
	}
	unsigned n = significant_bits(high);
	u64 q = div_u64(dividend >> n, u32(divisor >> n));
	if (q)
		q--;
	u64 rem = dividend - q * divisor;
	if (rem >= divisor) {
		q++;
		rem -= divisor;
	}
	*remainder = rem;
	return q;
}

u64
div64_u64(u64 dividend, u64 divisor)
{
	u64 remainder;
	return div64_u64_rem(dividend, divisor, &remainder);
}

s64
div64_s64(s64 dividend, s64 divisor)
{
	u64 a = dividend < 0 ? 0 - u64(dividend) : u64(dividend);
	u64 b = divisor < 0 ? 0 - u64(divisor) : u64(divisor);
	u64 q = div64_u64(a, b);
	return s64((dividend < 0) != (divisor < 0) ? 0 - q : q);
}

} // namespace kernel

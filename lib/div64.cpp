// Long division of a 64-bit value by a 32-bit one by shift and subtract: the processor
// divides only 32-bit values, and the kernel links no compiler helper library.
#include <lib/div64.h>

namespace kernel {

u32
__div64_32(u64 *n, u32 base)
{
	u64 rem = *n;
	u64 b = base;
	u64 res = 0;
	u64 d = 1;
	auto high = static_cast<u32>(rem >> 32);

	// The high word alone gives the quotient's high word with a 32-bit divide.
	if (high >= base) {
		high /= base;
		res = static_cast<u64>(high) << 32;
		rem -= static_cast<u64>(high * base) << 32;
	}

	while (static_cast<s64>(b) > 0 && b < rem) {
		b <<= 1;
		d <<= 1;
	}

	do {
		if (rem >= b) {
			rem -= b;
			res += d;
		}
		b >>= 1;
		d >>= 1;
	} while (d);

	*n = res;
	return static_cast<u32>(rem);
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

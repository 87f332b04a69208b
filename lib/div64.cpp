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

// Greatest common divisor, least common multiple, integer square root and BCD conversion.
#include <lib/math.h>

namespace kernel {

unsigned long
gcd(unsigned long a, unsigned long b)
{
	while (b) {
		unsigned long r = a % b;
		a = b;
		b = r;
	}
	return a;
}

unsigned long
lcm(unsigned long a, unsigned long b)
{
	if (a && b)
		return (a * b) / gcd(a, b);
	return b ? b : a;
}

// Bit by bit from the highest even power of two: each step decides one bit of the root.
unsigned long
int_sqrt(unsigned long x)
{
	if (x <= 1)
		return x;
	unsigned long y = 0;
	for (unsigned long m = 1ul << 30; m; m >>= 2) {
		unsigned long b = y + m;
		y >>= 1;
		if (x >= b) {
			x -= b;
			y += m;
		}
	}
	return y;
}

unsigned
_bcd2bin(u8 v)
{
	return (v & 15u) + (v >> 4) * 10u;
}

u8
_bin2bcd(unsigned v)
{
	return u8(((v / 10) << 4) + v % 10);
}

} // namespace kernel

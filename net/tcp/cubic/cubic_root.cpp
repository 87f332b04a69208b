// The cube root CUBIC needs once per growth epoch: a seed from a 64-entry table of roots
// scaled by 64, shifted into place by the argument's magnitude, and one Newton-Raphson
// step, with no floating point and a single 64-bit division.
#include <kernel/types.h>
#include <lib/div64.h>
#include "cubic_internal.h"

namespace kernel {

namespace {

// 64 times the cube root of each index (rounded so that the small cases come out near).
constexpr u8 cube_root_seeds[64] = {
	0,   54,  54,  54,  118, 118, 118, 118, 123, 129, 134, 138, 143, 147, 151, 156,
	157, 161, 164, 168, 170, 173, 176, 179, 181, 185, 187, 190, 192, 194, 197, 199,
	200, 202, 204, 206, 209, 211, 213, 215, 217, 219, 221, 222, 224, 225, 227, 229,
	231, 232, 234, 236, 237, 239, 240, 242, 244, 245, 246, 248, 250, 251, 252, 254,
};

// Position of the highest set bit counted from 1; 0 for 0.
unsigned
highest_bit(u64 a)
{
	return a ? 64 - unsigned(__builtin_clzll(a)) : 0;
}

} // namespace

u32
cubic_root(u64 a)
{
	const unsigned bits = highest_bit(a);
	if (bits < 7)
		return (u32(cube_root_seeds[a]) + 35) >> 6;
	// bits * 84 / 256 is about bits / 3: the seed's index keeps the top six bits or so.
	const unsigned shift = ((bits * 84) >> 8) - 1;
	u32 x = ((u32(cube_root_seeds[a >> (shift * 3)]) + 10) << shift) >> 6;
	// x = (2x + a / x^2) / 3, with x(x - 1) for x^2 and 341/1024 for 1/3. The seed is at
	// least 2 here, so x - 1 is never 0.
	x = 2 * x + u32(div64_u64(a, u64(x) * (x - 1)));
	return u32((u64(x) * 341) >> 10);
}

} // namespace kernel

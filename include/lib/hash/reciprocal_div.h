// Division by a run-time constant as a multiply and two shifts: reciprocal_value computes
// the multiplier once, reciprocal_divide then gives a / d exactly for every 32-bit a.
#pragma once

#include <lib/types.h>

namespace kernel {

struct reciprocal_value {
	u32 m;
	u8 sh1;
	u8 sh2;
};

// d must not be 0.
[[nodiscard]] struct reciprocal_value reciprocal_value(u32 d);

inline u32
reciprocal_divide(u32 a, struct reciprocal_value r)
{
	u32 t = u32((u64(a) * r.m) >> 32);
	return (t + ((a - t) >> r.sh1)) >> r.sh2;
}

} // namespace kernel

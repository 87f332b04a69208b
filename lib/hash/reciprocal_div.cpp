// The multiplier and shifts of reciprocal division. With l the bit length of d − 1, m is
// the fractional part of 2^32 · 2^l / d (plus one); the split shift (one bit, then the
// rest) keeps the sum t + (a − t) / 2 from overflowing 32 bits.
#include <lib/div64.h>
#include <lib/hash/reciprocal_div.h>

namespace kernel {

namespace {

// Number of significant bits; 0 for 0.
inline unsigned
bit_length(u32 x)
{
	return x ? 32 - unsigned(__builtin_clz(x)) : 0;
}

} // namespace

struct reciprocal_value
reciprocal_value(u32 d)
{
	struct reciprocal_value r;
	unsigned l = bit_length(d - 1);
	u64 above = (u64(1) << l) - d;	// 2^l − d, below d

	r.m = u32(div_u64((u64(1) << 32) * above, d) + 1);
	r.sh1 = u8(l < 1 ? l : 1);
	r.sh2 = u8(l > 1 ? l - 1 : 0);
	return r;
}

} // namespace kernel

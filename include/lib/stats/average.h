// Exponentially weighted moving averages in fixed point. factor (the fixed-point scale)
// and weight (how slowly old values fade) are powers of 2 and kept as their logarithms.
#pragma once

namespace kernel {

struct ewma {
	unsigned long internal;
	unsigned long factor;	// log2
	unsigned long weight;	// log2
};

void ewma_init(ewma *avg, unsigned long factor, unsigned long weight);
ewma *ewma_add(ewma *avg, unsigned long val);

inline unsigned long
ewma_read(const ewma *avg)
{
	return avg->internal >> avg->factor;
}

} // namespace kernel

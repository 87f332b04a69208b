// Exponentially weighted moving averages. Updates are a single store of the new internal
// value; the owner of an average serialises its writers.
#include <lib/env.h>
#include <lib/stats/average.h>

namespace kernel {

namespace {

bool
is_power_of_2(unsigned long n)
{
	return n != 0 && (n & (n - 1)) == 0;
}

unsigned long
ilog2(unsigned long n)
{
	unsigned long log = 0;
	while (n >>= 1)
		log++;
	return log;
}

} // namespace

void
ewma_init(ewma *avg, unsigned long factor, unsigned long weight)
{
	if (!is_power_of_2(weight) || !is_power_of_2(factor))
		warn_slowpath_null("lib/average", __LINE__);
	avg->weight = ilog2(weight);
	avg->factor = ilog2(factor);
	avg->internal = 0;
}

ewma *
ewma_add(ewma *avg, unsigned long val)
{
	unsigned long internal = avg->internal;
	unsigned long scaled = val << avg->factor;
	avg->internal = internal ? ((internal << avg->weight) - internal + scaled) >> avg->weight
				 : scaled;
	return avg;
}

} // namespace kernel

// Rounding of jiffies values to whole seconds, so that timers which need no precision expire
// together and the processor wakes less often. Each CPU is skewed by 3 jiffies so that the
// CPUs of a larger machine would not all fire at once; here there is only CPU 0.
#include <kernel/time/jiffies.h>
#include <kernel/time/timer.h>

namespace kernel {

namespace {

unsigned long
round_jiffies_common(unsigned long j, int cpu, bool force_up)
{
	unsigned long original = j;
	unsigned long skew = static_cast<unsigned long>(cpu) * 3;

	j += skew;
	unsigned long rem = j % HZ;
	if (rem < HZ / 4 && !force_up)
		j = j - rem;
	else
		j = j - rem + HZ;
	j -= skew;

	// Rounding must never make a timer due already.
	return time_after(j, jiffies) ? j : original;
}

} // namespace

unsigned long
__round_jiffies(unsigned long j, int cpu)
{
	return round_jiffies_common(j, cpu, false);
}

unsigned long
__round_jiffies_relative(unsigned long delay, int cpu)
{
	unsigned long now = jiffies;
	return round_jiffies_common(delay + now, cpu, false) - now;
}

unsigned long
round_jiffies(unsigned long j)
{
	return round_jiffies_common(j, 0, false);
}

unsigned long
round_jiffies_relative(unsigned long delay)
{
	return __round_jiffies_relative(delay, 0);
}

unsigned long
__round_jiffies_up(unsigned long j, int cpu)
{
	return round_jiffies_common(j, cpu, true);
}

unsigned long
__round_jiffies_up_relative(unsigned long delay, int cpu)
{
	unsigned long now = jiffies;
	return round_jiffies_common(delay + now, cpu, true) - now;
}

unsigned long
round_jiffies_up(unsigned long j)
{
	return round_jiffies_common(j, 0, true);
}

unsigned long
round_jiffies_up_relative(unsigned long delay)
{
	return __round_jiffies_up_relative(delay, 0);
}

} // namespace kernel

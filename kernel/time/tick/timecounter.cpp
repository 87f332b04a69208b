// Timecounters: nanoseconds kept from a free-running counter by whoever reads it often
// enough, and the time of a count shortly before or after the last read.
#include <kernel/time/clocksource.h>

namespace kernel {

namespace {

u64
cycles_to_ns(const cycle_counter *cc, u64 counts)
{
	return (counts * cc->mult) >> cc->shift;
}

} // namespace

void
timecounter_init(timecounter *tc, const cycle_counter *cc, u64 start_ns)
{
	tc->cc = cc;
	tc->cycle_last = cc->read(cc);
	tc->nsec = start_ns;
}

u64
timecounter_read(timecounter *tc)
{
	u64 now = tc->cc->read(tc->cc);
	tc->nsec += cycles_to_ns(tc->cc, (now - tc->cycle_last) & tc->cc->mask);
	tc->cycle_last = now;
	return tc->nsec;
}

u64
timecounter_cyc2time(const timecounter *tc, u64 count)
{
	const cycle_counter *cc = tc->cc;
	u64 delta = (count - tc->cycle_last) & cc->mask;
	// More than half the counter's range ahead means the count lies behind the last read.
	if (delta > cc->mask / 2)
		return tc->nsec - cycles_to_ns(cc, (tc->cycle_last - count) & cc->mask);
	return tc->nsec + cycles_to_ns(cc, delta);
}

} // namespace kernel

// The scheduler clock: nanoseconds since boot at the resolution of one tick. It counts the
// ticks of the 64-bit jiffies_64: the 32-bit jiffies starts 30000 ticks before its wrap, and
// a count taken from it would wrap again after 2^32 ticks (about 497 days), sending the
// clock back to zero, after which the run-queue clock, which never moves backwards, would
// stand still.
#include <kernel/sched/sched_clock.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/time.h>

#include "sched.h"

namespace kernel {

namespace {

bool sched_clock_running;

} // namespace

u64
sched_clock_at(u64 jiffies64)
{
	return (jiffies64 - INITIAL_JIFFIES) * (1000000000ull / HZ);
}

u64
sched_clock()
{
	return sched_clock_at(get_jiffies_64());
}

u64
cpu_clock(int)
{
	return sched_clock();
}

u64
local_clock()
{
	return sched_clock();
}

void
sched_clock_start()
{
	sched_clock_running = true;
}

u64
rq_sched_clock()
{
	return sched_clock_running ? sched_clock() : 0;
}

} // namespace kernel

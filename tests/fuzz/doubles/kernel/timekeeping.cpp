// The clocks stand still at a time the fuzzers set: fuzz::clock_ns of real time.
#include <kernel/time/timekeeping.h>

#include "fuzz.h"

namespace fuzz {

kernel::u64 clock_ns = 1'000'000'000'000;

} // namespace fuzz

namespace kernel {

ktime_t
ktime_get()
{
	return static_cast<ktime_t>(fuzz::clock_ns);
}

void
getnstimeofday64(timespec64 *ts)
{
	ts->tv_sec = static_cast<s64>(fuzz::clock_ns / 1'000'000'000);
	ts->tv_nsec = static_cast<long>(fuzz::clock_ns % 1'000'000'000);
}

unsigned long
get_seconds()
{
	return static_cast<unsigned long>(fuzz::clock_ns / 1'000'000'000);
}

} // namespace kernel

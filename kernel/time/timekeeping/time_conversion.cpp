// Conversions between the kernel's time units at HZ = 100: jiffies, milliseconds,
// microseconds, nanoseconds, timespec, timeval and user clock ticks (which equal jiffies),
// and the calendar conversion mktime. All of it is pure arithmetic, callable anywhere.
//
// The processor has no 64-bit divide: every 64-bit division goes through lib/div64.
#include <kernel/time/time.h>
#include <lib/div64.h>

namespace kernel {

namespace {

// The exact jiffy count of a time, rounded up, without a division: 0xc8000000 is
// 100 * 2^25 and 1,801,439,851 is 2^54 / 10^7 rounded up.
unsigned long
timespec_to_jiffies_core(u64 sec, u64 nsec)
{
	if (sec >= TIMESPEC_JIFFY_SECONDS_LIMIT)
		return TIMESPEC_JIFFY_SATURATED;
	u64 whole = sec * 0xc8000000ull;
	u64 fraction = ((nsec + TICK_NSEC - 1) * 1801439851ull) >> 29;
	return static_cast<unsigned long>((whole + fraction) >> 25);
}

// Keeps the compiler from turning a carry loop into a 64-bit division it cannot call.
inline void
opaque(s64 &value)
{
	__asm__("" : "+r"(value));
}

} // namespace

unsigned int
jiffies_to_msecs(unsigned long j)
{
	return j * (MSEC_PER_SEC / HZ);
}

unsigned int
jiffies_to_usecs(unsigned long j)
{
	return j * (USEC_PER_SEC / HZ);
}

unsigned long
msecs_to_jiffies(unsigned int m)
{
	if (static_cast<int>(m) < 0)
		return JIFFY_TIMEOUT_MAX;
	return (m + (MSEC_PER_SEC / HZ) - 1) / (MSEC_PER_SEC / HZ);
}

unsigned long
usecs_to_jiffies(unsigned int u)
{
	// The 32-bit product JIFFY_TIMEOUT_MAX * 10,000.
	if (u > 0xffffb1e0u)
		return JIFFY_TIMEOUT_MAX;
	return (u + (USEC_PER_SEC / HZ) - 1) / (USEC_PER_SEC / HZ);
}

unsigned long
timespec_to_jiffies(const timespec *ts)
{
	return timespec_to_jiffies_core(static_cast<u64>(static_cast<s64>(ts->tv_sec)),
					static_cast<u64>(static_cast<s64>(ts->tv_nsec)));
}

unsigned long
timeval_to_jiffies(const timeval *tv)
{
	u32 nsec = static_cast<u32>(tv->tv_usec) * NSEC_PER_USEC;
	return timespec_to_jiffies_core(static_cast<u64>(static_cast<s64>(tv->tv_sec)), nsec);
}

void
jiffies_to_timespec(unsigned long j, timespec *out)
{
	u32 rem;
	u64 sec = div_u64_rem(static_cast<u64>(j) * TICK_NSEC, NSEC_PER_SEC, &rem);
	out->tv_sec = static_cast<s32>(sec);
	out->tv_nsec = static_cast<s32>(rem);
}

void
jiffies_to_timeval(unsigned long j, timeval *out)
{
	timespec ts;
	jiffies_to_timespec(j, &ts);
	out->tv_sec = ts.tv_sec;
	out->tv_usec = ts.tv_nsec / NSEC_PER_USEC;
}

unsigned long
jiffies_to_clock_t(unsigned long j)
{
	return j;
}

unsigned long
clock_t_to_jiffies(unsigned long ticks)
{
	return ticks;
}

u64
jiffies_64_to_clock_t(u64 j)
{
	return j;
}

unsigned long
nsecs_to_jiffies(u64 ns)
{
	return static_cast<unsigned long>(div_u64(ns, TICK_NSEC));
}

u64
nsecs_to_jiffies_wide(u64 ns)
{
	return div_u64(ns, TICK_NSEC);
}

u64
ns_to_user_ticks(u64 ns)
{
	return div_u64(ns, NSEC_PER_SEC / USER_HZ);
}

timespec64
ns_to_timespec64(s64 ns)
{
	if (!ns)
		return {0, 0};
	s32 rem;
	s64 sec = div_s64_rem(ns, NSEC_PER_SEC, &rem);
	if (rem < 0) {
		sec--;
		rem += NSEC_PER_SEC;
	}
	return {sec, rem};
}

timespec
ns_to_timespec(s64 ns)
{
	timespec64 wide = ns_to_timespec64(ns);
	return {static_cast<s32>(wide.tv_sec), static_cast<s32>(wide.tv_nsec)};
}

timeval
ns_to_timeval(s64 ns)
{
	timespec ts = ns_to_timespec(ns);
	return {ts.tv_sec, ts.tv_nsec / NSEC_PER_USEC};
}

void
set_normalized_timespec64(timespec64 *ts, s64 sec, s64 nsec)
{
	while (nsec >= NSEC_PER_SEC) {
		opaque(nsec);
		nsec -= NSEC_PER_SEC;
		++sec;
	}
	while (nsec < 0) {
		opaque(nsec);
		nsec += NSEC_PER_SEC;
		--sec;
	}
	ts->tv_sec = sec;
	ts->tv_nsec = static_cast<long>(nsec);
}

void
set_normalized_timespec(timespec *ts, s32 sec, s64 nsec)
{
	timespec64 wide;
	set_normalized_timespec64(&wide, sec, nsec);
	// Seconds wrap as 32-bit arithmetic would.
	ts->tv_sec = static_cast<s32>(static_cast<u32>(wide.tv_sec));
	ts->tv_nsec = static_cast<s32>(wide.tv_nsec);
}

timespec
timespec_add_saturating(timespec a, timespec b)
{
	auto sec = static_cast<s32>(static_cast<u32>(a.tv_sec) + static_cast<u32>(b.tv_sec));
	timespec res;
	set_normalized_timespec(&res, sec, static_cast<s64>(a.tv_nsec) + b.tv_nsec);
	if (res.tv_sec < a.tv_sec || res.tv_sec < b.tv_sec)
		res.tv_sec = 0x7fffffff;
	return res;
}

timespec
timespec_trunc(timespec ts, u32 granularity)
{
	if (granularity <= TICK_NSEC)
		return ts;
	if (granularity == NSEC_PER_SEC)
		ts.tv_nsec = 0;
	else
		ts.tv_nsec -= ts.tv_nsec % static_cast<s32>(granularity);
	return ts;
}

unsigned long
mktime(unsigned int year, unsigned int month, unsigned int day, unsigned int hour,
       unsigned int minute, unsigned int second)
{
	// Begin the year in March so that the leap day is the last day of the year.
	if (static_cast<int>(month -= 2) <= 0) {
		month += 12;
		year -= 1;
	}
	unsigned long days = year / 4 - year / 100 + year / 400 + 367 * month / 12 + day +
			     year * 365 - 719499;
	return ((days * 24 + hour) * 60 + minute) * 60 + second;
}

} // namespace kernel

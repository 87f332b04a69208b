// The unit conversions both ways with their rounding and saturation, the calendar
// conversion, and the validation of the classic time system calls.
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/time/time.h>
#include <kernel/time/timekeeping.h>

namespace kernel {

// Checks the unit conversions, mktime and the time calls against tables of literal results at HZ =
// 100, with rows placed on both sides of each rounding step or limit. The five time_conversion
// tests are pure arithmetic and share no state. The time_syscalls tests reach the live clock: the
// last one sets wall time and zone, expects its zone to be the first one set, and puts the saved
// time back at the end.
KTEST(time_conversion, jiffies_and_milli_and_microseconds)
{
	// Each input is read once as milliseconds and once as microseconds. 11 ms need a second tick,
	// (11 + 9) / 10 = 2, while 11 us fit in the first. Milliseconds saturate once the sign bit is
	// set, microseconds only above 0xffffb1e0.
	static const struct {
		unsigned int in;
		unsigned long msecs_jiffies, usecs_jiffies;
	} cases[] = {
		{0, 0, 0},
		{1, 1, 1},
		{10, 1, 1},
		{11, 2, 1},
		{10000, 1000, 1},
		{10001, 1001, 2},
		{0x7fffffff, 214748365, 214749},
		{0x80000000, JIFFY_TIMEOUT_MAX, 214749},
		{0xffffb1e0, JIFFY_TIMEOUT_MAX, 429495},
		{0xffffb1e1, JIFFY_TIMEOUT_MAX, JIFFY_TIMEOUT_MAX},
	};
	for (const auto &c : cases) {
		KTEST_EXPECT_EQ(msecs_to_jiffies(c.in), c.msecs_jiffies);
		KTEST_EXPECT_EQ(usecs_to_jiffies(c.in), c.usecs_jiffies);
	}
	KTEST_EXPECT_EQ(jiffies_to_msecs(7), 70u);
	KTEST_EXPECT_EQ(jiffies_to_usecs(7), 70000u);
	KTEST_EXPECT_EQ(jiffies_to_clock_t(12345), 12345ul);
	KTEST_EXPECT_EQ(clock_t_to_jiffies(12345), 12345ul);
	KTEST_EXPECT_EQ(jiffies_64_to_clock_t(0x123456789ull), 0x123456789ull);
	// Nanoseconds round down, unlike the table above: one short of three ticks gives 2.
	KTEST_EXPECT_EQ(nsecs_to_jiffies(29999999), 2ul);
	KTEST_EXPECT_EQ(nsecs_to_jiffies_wide(0x7fffffffffffffffull), 922337203685ull);
	KTEST_EXPECT_EQ(nsecs_to_jiffies(0x7fffffffffffffffull), 922337203685ull & 0xffffffff);
	KTEST_EXPECT_EQ(ns_to_user_ticks(1000000000), 100ull);
}

KTEST(time_conversion, timespec_and_timeval_to_jiffies_round_up)
{
	// The saturated value joins on without a step: 10,737,417 s and 999,999,999 ns round up to
	// 1,073,741,700 + 100 ticks, the same 1,073,741,800 that 10,737,418 s gives.
	static const struct {
		s32 sec, nsec;
		unsigned long jiffies;
	} cases[] = {
		{0, 0, 0},
		{0, 1, 1},
		{0, 10000000, 1},
		{0, 10000001, 2},
		{1, 0, 100},
		{1, 999999999, 200},
		{10737417, 999999999, 1073741800},
		{10737418, 0, 1073741800},
		{0x7fffffff, 999999999, 1073741800},
	};
	for (const auto &c : cases) {
		timespec ts = {c.sec, c.nsec};
		KTEST_EXPECT_EQ(timespec_to_jiffies(&ts), c.jiffies);
	}
	timeval tv = {2, 1};
	KTEST_EXPECT_EQ(timeval_to_jiffies(&tv), 201ul);
	tv = {0, 999999};
	KTEST_EXPECT_EQ(timeval_to_jiffies(&tv), 100ul);
}

KTEST(time_conversion, jiffies_and_nanoseconds_to_records)
{
	timespec ts;
	jiffies_to_timespec(0xffffffff, &ts);
	KTEST_EXPECT_EQ(ts.tv_sec, 42949672);
	KTEST_EXPECT_EQ(ts.tv_nsec, 950000000);
	timeval tv;
	jiffies_to_timeval(101, &tv);
	KTEST_EXPECT_EQ(tv.tv_sec, 1);
	KTEST_EXPECT_EQ(tv.tv_usec, 10000);

	// Negative times floor the seconds and keep a fraction of zero or more: -1.5 s is second -2
	// plus 500,000,000 ns. The microseconds are cut from that fraction.
	static const struct {
		s64 ns;
		s32 sec, nsec, usec;
	} cases[] = {
		{0, 0, 0, 0},
		{-1, -1, 999999999, 999999},
		{1999999999, 1, 999999999, 999999},
		{-1000000000, -1, 0, 0},
		{-1500000000, -2, 500000000, 500000},
	};
	for (const auto &c : cases) {
		timespec t = ns_to_timespec(c.ns);
		KTEST_EXPECT_EQ(t.tv_sec, c.sec);
		KTEST_EXPECT_EQ(t.tv_nsec, c.nsec);
		timeval v = ns_to_timeval(c.ns);
		KTEST_EXPECT_EQ(v.tv_sec, c.sec);
		KTEST_EXPECT_EQ(v.tv_usec, c.usec);
	}
	timespec64 wide = ns_to_timespec64(0x7fffffffffffffffll);
	KTEST_EXPECT_EQ(wide.tv_sec, 9223372036ll);
	KTEST_EXPECT_EQ(wide.tv_nsec, 854775807l);
}

KTEST(time_conversion, normalising_adding_and_truncating)
{
	timespec ts;
	set_normalized_timespec(&ts, 5, 2500000000ll);
	KTEST_EXPECT_EQ(ts.tv_sec, 7);
	KTEST_EXPECT_EQ(ts.tv_nsec, 500000000);
	set_normalized_timespec(&ts, 5, -1);
	KTEST_EXPECT_EQ(ts.tv_sec, 4);
	KTEST_EXPECT_EQ(ts.tv_nsec, 999999999);

	timespec sum = timespec_add_saturating({1, 600000000}, {2, 700000000});
	KTEST_EXPECT_EQ(sum.tv_sec, 4);
	KTEST_EXPECT_EQ(sum.tv_nsec, 300000000);
	// 0x7ffffff0 + 0x20 wraps to a negative second, which is below both operands and so reveals
	// the overflow. Only the seconds saturate; the nanoseconds stay 5 + 7.
	sum = timespec_add_saturating({0x7ffffff0, 5}, {0x20, 7});
	KTEST_EXPECT_EQ(sum.tv_sec, 0x7fffffff);
	KTEST_EXPECT_EQ(sum.tv_nsec, 12);

	// Granularities up to one tick leave the time whole. Above that the remainder goes:
	// 123,456,789 % 30,000,000 = 3,456,789 leaves 120,000,000.
	static const struct {
		u32 granularity;
		s32 nsec;
	} cases[] = {{1, 123456789}, {10000000, 123456789}, {1000000000, 0}, {100000000, 100000000},
		     {30000000, 120000000}};
	for (const auto &c : cases)
		KTEST_EXPECT_EQ(timespec_trunc({9, 123456789}, c.granularity).tv_nsec, c.nsec);
}

KTEST(time_conversion, mktime_counts_seconds_since_1970)
{
	// In the first row January becomes month 11 of 1969, and 492 - 19 + 4 + 336 + 1 + 718,685 -
	// 719,499 is day 0.
	static const struct {
		unsigned year, month, day, hour, minute, second;
		unsigned long seconds;
	} cases[] = {
		{1970, 1, 1, 0, 0, 0, 0},
		{2000, 3, 1, 0, 0, 0, 951868800},
		{2000, 2, 29, 23, 59, 59, 951868799},
		{2038, 1, 19, 3, 14, 8, 0x80000000},
		{1999, 12, 31, 23, 59, 60, 946684800},	// a leap second reads as the next day
	};
	for (const auto &c : cases)
		KTEST_EXPECT_EQ(mktime(c.year, c.month, c.day, c.hour, c.minute, c.second),
				c.seconds);
}

KTEST(time_syscalls, records_are_validated_before_use)
{
	// The user-copy stand-in faults on every address: each pointer given is -EFAULT.
	const user_ptr<timeval> bad_tv(0x7fff0000);
	const user_ptr<timezone> bad_tz(0x7fff0010);
	KTEST_EXPECT_EQ(sys_gettimeofday(user_ptr<timeval>(), user_ptr<timezone>()), 0l);
	KTEST_EXPECT_EQ(sys_gettimeofday(bad_tv, user_ptr<timezone>()), long(-EFAULT));
	KTEST_EXPECT_EQ(sys_gettimeofday(user_ptr<timeval>(), bad_tz), long(-EFAULT));
	KTEST_EXPECT_EQ(sys_settimeofday(bad_tv, user_ptr<timezone>()), long(-EFAULT));
	KTEST_EXPECT_EQ(sys_settimeofday(user_ptr<timeval>(), bad_tz), long(-EFAULT));
	KTEST_EXPECT_EQ(sys_settimeofday(user_ptr<timeval>(), user_ptr<timezone>()), 0l);
	KTEST_EXPECT_EQ(sys_stime(user_ptr<const s32>(0x7fff0000)), long(-EFAULT));
	KTEST_EXPECT_EQ(sys_time(user_ptr<s32>(0x7fff0000)), long(-EFAULT));
	KTEST_EXPECT_EQ(sys_adjtimex(user_ptr<void>(0x7fff0000)), long(-EFAULT));
	KTEST_EXPECT(sys_time(user_ptr<s32>()) >= 0);

	// Negative seconds are refused even beside a valid fraction, as in the last row.
	static const timespec invalid[] = {{-1, 0}, {0, 1000000000}, {0, -1}, {-5, 999999999}};
	for (const auto &ts : invalid)
		KTEST_EXPECT_EQ(settimeofday_core(&ts, nullptr), -EINVAL);
	KTEST_EXPECT_EQ(settimeofday_core(nullptr, nullptr), 0);
}

KTEST(time_syscalls, the_first_zone_warps_a_local_clock_once)
{
	timespec64 before;
	getnstimeofday64(&before);

	const timespec start = {1000000, 0};
	KTEST_EXPECT_EQ(settimeofday_core(&start, nullptr), 0);
	// Minutes count westward, so -60 lies east of UTC and a clock holding local time must go back
	// 3,600 s.
	const timezone zone = {-60, 0};
	KTEST_EXPECT_EQ(settimeofday_core(nullptr, &zone), 0);
	timespec64 now;
	getnstimeofday64(&now);
	KTEST_EXPECT_EQ(now.tv_sec, 1000000 - 3600);
	KTEST_EXPECT_EQ(system_timezone.tz_minuteswest, -60);
	// Setting the same zone again must not move the clock. The comparison needs the test to get
	// here within a second of the start time.
	KTEST_EXPECT_EQ(settimeofday_core(nullptr, &zone), 0);
	getnstimeofday64(&now);
	KTEST_EXPECT_EQ(now.tv_sec, 1000000 - 3600);

	const timezone utc = {0, 0};
	KTEST_EXPECT_EQ(settimeofday_core(nullptr, &utc), 0);
	timespec restore = {static_cast<s32>(before.tv_sec), static_cast<s32>(before.tv_nsec)};
	KTEST_EXPECT_EQ(settimeofday_core(&restore, nullptr), 0);
}

} // namespace kernel

// Time units and their conversions (jiffies at HZ = 100, nanoseconds, timespec, timeval, user
// clock ticks), the calendar conversion, and the bodies of the classic time system calls.
// Conversions never fail: they saturate as their comments say.
#pragma once

#include <kernel/time/jiffies.h>
#include <kernel/time/ktime.h>
#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>
#include <uapi/time.h>

namespace kernel {

constexpr s64 NSEC_PER_SEC = 1000000000;
constexpr s32 NSEC_PER_USEC = 1000;
constexpr s32 USEC_PER_SEC = 1000000;
constexpr s32 MSEC_PER_SEC = 1000;
constexpr u32 TICK_NSEC = 10000000;	// one jiffy
constexpr u32 USER_HZ = 100;

// The timeout given for "too large" and for negative millisecond or microsecond values.
constexpr unsigned long JIFFY_TIMEOUT_MAX = 0x3ffffffe;
// Seconds from which timespec_to_jiffies saturates, and the jiffies it saturates to.
constexpr u64 TIMESPEC_JIFFY_SECONDS_LIMIT = 10737418;
constexpr unsigned long TIMESPEC_JIFFY_SATURATED = 1073741800;

// The wide timespec timekeeping keeps internally.
struct timespec64 {
	s64 tv_sec;
	long tv_nsec;
};

[[nodiscard]] unsigned int jiffies_to_msecs(unsigned long j);
[[nodiscard]] unsigned int jiffies_to_usecs(unsigned long j);
[[nodiscard]] unsigned long msecs_to_jiffies(unsigned int m);
[[nodiscard]] unsigned long usecs_to_jiffies(unsigned int u);
// Rounded up; 1,073,741,800 from 10,737,418 seconds on.
[[nodiscard]] unsigned long timespec_to_jiffies(const timespec *ts);
[[nodiscard]] unsigned long timeval_to_jiffies(const timeval *tv);
void jiffies_to_timespec(unsigned long j, timespec *out);
void jiffies_to_timeval(unsigned long j, timeval *out);
[[nodiscard]] unsigned long jiffies_to_clock_t(unsigned long j);
[[nodiscard]] unsigned long clock_t_to_jiffies(unsigned long ticks);
[[nodiscard]] u64 jiffies_64_to_clock_t(u64 j);
// Truncated.
[[nodiscard]] unsigned long nsecs_to_jiffies(u64 ns);
[[nodiscard]] u64 nsecs_to_jiffies_wide(u64 ns);
[[nodiscard]] u64 ns_to_user_ticks(u64 ns);

// Seconds rounded towards minus infinity, nanoseconds (microseconds) never negative.
[[nodiscard]] timespec ns_to_timespec(s64 ns);
[[nodiscard]] timespec64 ns_to_timespec64(s64 ns);
[[nodiscard]] timeval ns_to_timeval(s64 ns);
void set_normalized_timespec(timespec *ts, s32 sec, s64 nsec);
void set_normalized_timespec64(timespec64 *ts, s64 sec, s64 nsec);
// Normalised sum; seconds that overflow become 0x7fffffff.
[[nodiscard]] timespec timespec_add_saturating(timespec a, timespec b);
// Truncates ts to a file system's time granularity in nanoseconds.
[[nodiscard]] timespec timespec_trunc(timespec ts, u32 granularity);
// Seconds since 1970-01-01 00:00:00 of a calendar date (month 1..12), as 32 bits.
[[nodiscard]] unsigned long mktime(unsigned int year, unsigned int month, unsigned int day,
				   unsigned int hour, unsigned int minute, unsigned int second);

// Whether a record is a valid time: seconds not negative, the fraction below one second.
constexpr bool
timespec_valid(const timespec *ts)
{
	return ts->tv_sec >= 0 && static_cast<u32>(ts->tv_nsec) < NSEC_PER_SEC;
}

constexpr bool
timeval_valid(const timeval *tv)
{
	return tv->tv_sec >= 0 && static_cast<u32>(tv->tv_usec) < static_cast<u32>(USEC_PER_SEC);
}

constexpr ktime_t
timespec_to_ktime(timespec ts)
{
	return static_cast<s64>(ts.tv_sec) * NSEC_PER_SEC + ts.tv_nsec;
}

constexpr ktime_t
timeval_to_ktime(timeval tv)
{
	return static_cast<s64>(tv.tv_sec) * NSEC_PER_SEC + static_cast<s64>(tv.tv_usec) * NSEC_PER_USEC;
}

inline timespec
ktime_to_timespec(ktime_t kt)
{
	return ns_to_timespec(kt);
}

inline timeval
ktime_to_timeval(ktime_t kt)
{
	return ns_to_timeval(kt);
}

// The kernel's copy of the last time zone given to settimeofday.
extern timezone system_timezone;

// Validates and applies a new wall time and/or zone (either may be null): -EINVAL for an
// invalid time, -EPERM without the right to set the time, else the clock's result.
[[nodiscard]] int settimeofday_core(const timespec *ts, const timezone *tz);

// The time system calls (o32 4013, 4025, 4078, 4079, 4124).
[[nodiscard]] long sys_time(user_ptr<s32> tloc);
[[nodiscard]] long sys_stime(user_ptr<const s32> tptr);
[[nodiscard]] long sys_gettimeofday(user_ptr<timeval> tv, user_ptr<timezone> tz);
[[nodiscard]] long sys_settimeofday(user_ptr<const timeval> tv, user_ptr<const timezone> tz);
[[nodiscard]] long sys_adjtimex(user_ptr<void> txc);

} // namespace kernel

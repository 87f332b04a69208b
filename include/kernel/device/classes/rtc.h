// Calendar conversions for real-time-clock drivers: seconds since 1970-01-01 00:00:00 and
// broken-down dates. None of them sleeps.
#pragma once

#include <kernel/types.h>

namespace kernel {

// A broken-down time; the field order is that of the clock drivers' interface.
struct rtc_time {
	int tm_sec;	// 0-59
	int tm_min;	// 0-59
	int tm_hour;	// 0-23
	int tm_mday;	// 1-31
	int tm_mon;	// 0-11
	int tm_year;	// year - 1900
	int tm_wday;	// 0 is Sunday
	int tm_yday;	// 1-366
	int tm_isdst;	// always 0
};
static_assert(sizeof(rtc_time) == 36);

// Days in month (0-11) of year.
[[nodiscard]] int rtc_month_days(unsigned month, unsigned year);
// The day of the year counted from 0.
[[nodiscard]] int rtc_year_days(unsigned day, unsigned month, unsigned year);
void rtc_time_to_tm(unsigned long time, rtc_time *tm);
// 0, or -EINVAL for a date this system cannot hold or that does not exist.
[[nodiscard]] int rtc_valid_tm(const rtc_time *tm);
// 0, with the seconds of tm in *time.
int rtc_tm_to_time(const rtc_time *tm, unsigned long *time);
[[nodiscard]] s64 rtc_tm_to_ktime(rtc_time tm);
// Seconds rounded up when there are nanoseconds.
[[nodiscard]] rtc_time rtc_ktime_to_tm(s64 nanoseconds);

} // namespace kernel

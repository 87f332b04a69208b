// Calendar conversions of real-time-clock drivers, in exact integer arithmetic over the
// Gregorian calendar, for the unsigned 32-bit seconds the drivers keep.
#include <kernel/device/classes/rtc.h>
#include <kernel/errno.h>
#include <kernel/module/export.h>
#include <kernel/time/time.h>
#include <lib/div64.h>

namespace kernel {

namespace {

constexpr unsigned char month_lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr unsigned short days_before_month[2][13] = {
	{0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
	{0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
};

constexpr bool
is_leap_year(unsigned year)
{
	return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Leap days from year 0 through the end of year.
constexpr long
leaps_through(unsigned year)
{
	return long(year / 4) - long(year / 100) + long(year / 400);
}

} // namespace

int
rtc_month_days(unsigned month, unsigned year)
{
	return month_lengths[month] + (is_leap_year(year) && month == 1);
}
EXPORT_SYMBOL(rtc_month_days);

int
rtc_year_days(unsigned day, unsigned month, unsigned year)
{
	return days_before_month[is_leap_year(year)][month] + int(day) - 1;
}
EXPORT_SYMBOL(rtc_year_days);

void
rtc_time_to_tm(unsigned long time, rtc_time *tm)
{
	unsigned long rest = time % 86400;
	long days = long(time / 86400);

	tm->tm_wday = int((days + 4) % 7);	// 1970-01-01 was a Thursday
	unsigned year = 1970 + unsigned(days / 365);
	days -= long(year - 1970) * 365 + leaps_through(year - 1) - leaps_through(1969);
	if (days < 0) {
		year -= 1;
		days += 365 + is_leap_year(year);
	}
	tm->tm_year = int(year) - 1900;
	tm->tm_yday = int(days) + 1;

	int month = 0;
	for (; month < 11; month++) {
		long after = days - rtc_month_days(unsigned(month), year);
		if (after < 0)
			break;
		days = after;
	}
	tm->tm_mon = month;
	tm->tm_mday = int(days) + 1;

	tm->tm_hour = int(rest / 3600);
	rest %= 3600;
	tm->tm_min = int(rest / 60);
	tm->tm_sec = int(rest % 60);
	tm->tm_isdst = 0;
}
EXPORT_SYMBOL(rtc_time_to_tm);

int
rtc_valid_tm(const rtc_time *tm)
{
	if (tm->tm_year < 70 || unsigned(tm->tm_mon) >= 12 || tm->tm_mday < 1 ||
	    tm->tm_mday > rtc_month_days(unsigned(tm->tm_mon), unsigned(tm->tm_year) + 1900) ||
	    unsigned(tm->tm_hour) >= 24 || unsigned(tm->tm_min) >= 60 ||
	    unsigned(tm->tm_sec) >= 60)
		return -EINVAL;
	return 0;
}
EXPORT_SYMBOL(rtc_valid_tm);

int
rtc_tm_to_time(const rtc_time *tm, unsigned long *time)
{
	*time = mktime(unsigned(tm->tm_year) + 1900, unsigned(tm->tm_mon) + 1,
		       unsigned(tm->tm_mday), unsigned(tm->tm_hour), unsigned(tm->tm_min),
		       unsigned(tm->tm_sec));
	return 0;
}
EXPORT_SYMBOL(rtc_tm_to_time);

s64
rtc_tm_to_ktime(rtc_time tm)
{
	unsigned long time;
	rtc_tm_to_time(&tm, &time);
	return s64(time) * 1000000000;
}
EXPORT_SYMBOL(rtc_tm_to_ktime);

rtc_time
rtc_ktime_to_tm(s64 nanoseconds)
{
	u32 fraction;
	u64 seconds = div_u64_rem(u64(nanoseconds), 1000000000, &fraction);
	if (fraction)
		seconds++;
	rtc_time tm;
	rtc_time_to_tm(static_cast<unsigned long>(seconds), &tm);
	return tm;
}
EXPORT_SYMBOL(rtc_ktime_to_tm);

} // namespace kernel

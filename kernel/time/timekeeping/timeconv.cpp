// Seconds since the epoch to calendar fields, for the proleptic Gregorian calendar and any
// year, including those before 1970.
#include <kernel/time/timekeeping.h>

namespace kernel {

namespace {

constexpr long SECS_PER_HOUR = 3600;
constexpr long SECS_PER_DAY = 86400;

// Cumulative days before each month, and the year's length last.
constexpr unsigned short days_before_month[2][13] = {
	{0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
	{0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
};

bool
is_leap(long year)
{
	return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

long
div_floor(long a, long b)
{
	return a / b - (a % b < 0);
}

// Leap days from year 1 through year y.
long
leaps_through(long y)
{
	return div_floor(y, 4) - div_floor(y, 100) + div_floor(y, 400);
}

} // namespace

void
time_to_tm(long totalsecs, int offset, broken_down_time *result)
{
	long days = totalsecs / SECS_PER_DAY;
	long rem = totalsecs % SECS_PER_DAY + offset;
	while (rem < 0) {
		rem += SECS_PER_DAY;
		days--;
	}
	while (rem >= SECS_PER_DAY) {
		rem -= SECS_PER_DAY;
		days++;
	}
	result->tm_hour = static_cast<int>(rem / SECS_PER_HOUR);
	rem %= SECS_PER_HOUR;
	result->tm_min = static_cast<int>(rem / 60);
	result->tm_sec = static_cast<int>(rem % 60);

	int wday = static_cast<int>((4 + days) % 7);
	result->tm_wday = wday < 0 ? wday + 7 : wday;

	long y = 1970;
	while (days < 0 || days >= days_before_month[is_leap(y)][12]) {
		long yg = y + div_floor(days, 365);
		days -= (yg - y) * 365 + leaps_through(yg - 1) - leaps_through(y - 1);
		y = yg;
	}
	result->tm_year = y - 1900;
	result->tm_yday = static_cast<int>(days);

	const unsigned short *table = days_before_month[is_leap(y)];
	int month = 11;
	while (table[month] > days)
		month--;
	result->tm_mon = month;
	result->tm_mday = static_cast<int>(days - table[month] + 1);
}

} // namespace kernel

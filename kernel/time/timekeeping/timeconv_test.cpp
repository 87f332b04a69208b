// Calendar conversion in both directions, over the epoch, leap days and times before 1970.
#include <kernel/ktest.h>
#include <kernel/time/time.h>
#include <kernel/time/timekeeping.h>

namespace kernel {

namespace {

struct tm_case {
	long secs;
	int offset;
	long year;	// since 1900
	int mon, mday, hour, min, sec, wday, yday;
};

constexpr tm_case tm_cases[] = {
	{0, 0, 70, 0, 1, 0, 0, 0, 4, 0},		// the epoch, a Thursday
	{951782400, 0, 100, 1, 29, 0, 0, 0, 2, 59},	// 2000-02-29: a leap day (÷400)
	{951868800, 0, 100, 2, 1, 0, 0, 0, 3, 60},	// 2000-03-01
	{-1, 0, 69, 11, 31, 23, 59, 59, 3, 364},	// 1969-12-31 23:59:59, a Wednesday
	{0, -3600, 69, 11, 31, 23, 0, 0, 3, 364},	// an offset across the epoch
	{-2077702185L, 0, 4, 1, 29, 12, 30, 15, 1, 59},	// 1904-02-29, before the epoch
	{-2147483647L - 1, 0, 1, 11, 13, 20, 45, 52, 5, 346},	// the 32-bit minimum, 1901
};

KTEST(timeconv, seconds_become_calendar_fields)
{
	for (const tm_case &c : tm_cases) {
		broken_down_time tm;
		time_to_tm(c.secs, c.offset, &tm);
		KTEST_EXPECT_EQ(tm.tm_year, c.year);
		KTEST_EXPECT_EQ(tm.tm_mon, c.mon);
		KTEST_EXPECT_EQ(tm.tm_mday, c.mday);
		KTEST_EXPECT_EQ(tm.tm_hour, c.hour);
		KTEST_EXPECT_EQ(tm.tm_min, c.min);
		KTEST_EXPECT_EQ(tm.tm_sec, c.sec);
		KTEST_EXPECT_EQ(tm.tm_wday, c.wday);
		KTEST_EXPECT_EQ(tm.tm_yday, c.yday);
	}
}

KTEST(timeconv, calendar_fields_become_seconds_and_back)
{
	KTEST_EXPECT_EQ(mktime(1970, 1, 1, 0, 0, 0), 0ul);
	KTEST_EXPECT_EQ(mktime(2000, 3, 1, 0, 0, 0), 951868800ul);
	KTEST_EXPECT_EQ(mktime(2000, 2, 29, 0, 0, 0), 951782400ul);
	unsigned long t = mktime(2038, 1, 19, 3, 14, 7);
	KTEST_EXPECT_EQ(t, 2147483647ul);
	broken_down_time tm;
	time_to_tm(static_cast<long>(t), 0, &tm);
	KTEST_EXPECT_EQ(tm.tm_year, 138);
	KTEST_EXPECT_EQ(tm.tm_mon, 0);
	KTEST_EXPECT_EQ(tm.tm_mday, 19);
	KTEST_EXPECT_EQ(tm.tm_sec, 7);
}

} // namespace

} // namespace kernel

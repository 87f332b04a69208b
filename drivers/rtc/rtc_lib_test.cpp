// Calendar conversions at the ends of the 32-bit range, across leap days, and the dates
// the validity check refuses.
#include <kernel/device/classes/rtc.h>
#include <kernel/errno.h>
#include <kernel/ktest.h>

namespace kernel {

namespace {

struct date_case {
	unsigned long seconds;
	int year, mon, mday, hour, min, sec, wday, yday;
};

const date_case dates[] = {
	{0, 70, 0, 1, 0, 0, 0, 4, 1},
	{951782400, 100, 1, 29, 0, 0, 0, 2, 60},
	{951868800, 100, 2, 1, 0, 0, 0, 3, 61},
	{1609459199, 120, 11, 31, 23, 59, 59, 4, 366},
	{4294967295ul, 206, 1, 7, 6, 28, 15, 0, 38},
};

} // namespace

KTEST(rtc_lib, seconds_convert_to_dates_and_back)
{
	for (const date_case &c : dates) {
		rtc_time tm;
		rtc_time_to_tm(c.seconds, &tm);
		KTEST_EXPECT_EQ(tm.tm_year, c.year);
		KTEST_EXPECT_EQ(tm.tm_mon, c.mon);
		KTEST_EXPECT_EQ(tm.tm_mday, c.mday);
		KTEST_EXPECT_EQ(tm.tm_hour, c.hour);
		KTEST_EXPECT_EQ(tm.tm_min, c.min);
		KTEST_EXPECT_EQ(tm.tm_sec, c.sec);
		KTEST_EXPECT_EQ(tm.tm_wday, c.wday);
		KTEST_EXPECT_EQ(tm.tm_yday, c.yday);
		KTEST_EXPECT_EQ(tm.tm_isdst, 0);
		KTEST_EXPECT_EQ(rtc_valid_tm(&tm), 0);
		unsigned long back = 1;
		KTEST_EXPECT_EQ(rtc_tm_to_time(&tm, &back), 0);
		KTEST_EXPECT_EQ(back, c.seconds);
	}
	KTEST_EXPECT_EQ(rtc_month_days(1, 1900), 28);
	KTEST_EXPECT_EQ(rtc_month_days(1, 2000), 29);
	KTEST_EXPECT_EQ(rtc_year_days(1, 2, 2000), 60);
	KTEST_EXPECT_EQ(rtc_year_days(1, 2, 1900), 59);

	rtc_time one = rtc_ktime_to_tm(1);
	KTEST_EXPECT_EQ(one.tm_sec, 1);
	KTEST_EXPECT_EQ(one.tm_year, 70);
	KTEST_EXPECT_EQ(rtc_tm_to_ktime(one), 1000000000ll);
}

KTEST(rtc_lib, impossible_dates_are_refused)
{
	struct {
		int field;	// 0 year, 1 month, 2 day, 3 hour, 4 minute, 5 second
		int value;
	} const refusals[] = {
		{0, 69}, {1, 12}, {1, -1}, {2, 0}, {2, 32}, {3, 24}, {3, -1}, {4, 60}, {5, 60},
	};
	for (const auto &r : refusals) {
		rtc_time tm = {30, 30, 12, 15, 3, 100, 0, 0, 0};
		int *fields[] = {&tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
				 &tm.tm_sec};
		*fields[r.field] = r.value;
		KTEST_EXPECT_EQ(rtc_valid_tm(&tm), -EINVAL);
	}
	rtc_time april31 = {0, 0, 0, 31, 3, 100, 0, 0, 0};
	KTEST_EXPECT_EQ(rtc_valid_tm(&april31), -EINVAL);
	rtc_time feb29_1900 = {0, 0, 0, 29, 1, 0, 0, 0, 0};
	KTEST_EXPECT_EQ(rtc_valid_tm(&feb29_1900), -EINVAL);
	rtc_time feb29_2000 = {0, 0, 0, 29, 1, 100, 0, 0, 0};
	KTEST_EXPECT_EQ(rtc_valid_tm(&feb29_2000), 0);
}

} // namespace kernel

// Timekeeping and NTP on the running clock: monotonic and wall time when the clock is set,
// a late tick, a leap second, and the adjtimex requests with their limits. Each case puts
// the NTP state back as it found it (unsynchronised, no adjustments).
#include <asm/mipsregs.h>
#include <kernel/errno.h>
#include <kernel/irq/irqflags.h>
#include <kernel/fs/seq_file.h>
#include <kernel/ktest.h>
#include <kernel/time/timekeeping.h>
#include <kernel/time/timex.h>
#include <lib/div64.h>
#include <lib/string.h>

#include "sleep_time.h"

namespace kernel {

namespace {

// Busy-waits ns nanoseconds of the Count clock.
void
spin_ns(u64 ns)
{
	timekeeper *tk = timekeeper_published();
	u64 counts = div_u64(ns << tk->cr.shift, tk->cr.adj_mult);
	u32 start = read_c0_count();
	while (read_c0_count() - start < counts)
		;
}

int
adjtimex_modes(unsigned modes, timex *txc)
{
	txc->modes = modes;
	return timekeeping_adjtimex(txc);
}

void
ntp_defaults_restore()
{
	timex txc = {};
	txc.status = STA_UNSYNC;
	txc.tick = 10000;
	txc.freq = 0;
	(void)adjtimex_modes(ADJ_STATUS | ADJ_TICK | ADJ_FREQUENCY, &txc);
	irq_guard irqs;
	ntp_reset_state();
}

KTEST(timekeeping, setting_the_clock_moves_wall_time_but_not_monotonic_time)
{
	ktime_t mono_before = ktime_get();
	timespec64 ts = {1000000000, 500000000};
	KTEST_EXPECT_EQ(do_settimeofday(&ts), 0);
	timespec64 wall;
	getnstimeofday64(&wall);
	KTEST_EXPECT_EQ(wall.tv_sec, 1000000000);
	ktime_t mono_after = ktime_get();
	KTEST_EXPECT(mono_after >= mono_before && mono_after - mono_before < 10000000);
	KTEST_EXPECT_EQ(get_seconds(), 1000000000ul);
	// Realtime is monotonic plus the new offset.
	ktime_t real = ktime_get_real();
	KTEST_EXPECT(real >= 1000000000ll * 1000000000ll && real < 1000000001ll * 1000000000ll);

	timespec64 bad_ns = {5, 1000000000};
	timespec64 bad_sec = {-1, 0};
	KTEST_EXPECT_EQ(do_settimeofday(&bad_ns), -EINVAL);
	KTEST_EXPECT_EQ(do_settimeofday(&bad_sec), -EINVAL);

	timespec too_far_back = {-1000000001, 0};
	timespec bad_offset = {1, 1000000000};
	KTEST_EXPECT_EQ(timekeeping_inject_offset(&bad_offset), -EINVAL);
	KTEST_EXPECT_EQ(timekeeping_inject_offset(&too_far_back), -EINVAL);
	getnstimeofday64(&wall);
	KTEST_EXPECT_EQ(wall.tv_sec, 1000000000);
	timespec back = {-999999000, 0};
	KTEST_EXPECT_EQ(timekeeping_inject_offset(&back), 0);
	KTEST_EXPECT_EQ(get_seconds(), 1000ul);
	// Monotonic time kept running through both, without a jump.
	KTEST_EXPECT(ktime_get() >= mono_after && ktime_get() - mono_after < 1000000000);
	ntp_defaults_restore();
}

KTEST(timekeeping, a_late_tick_accumulates_whole_intervals_and_leaves_the_rest)
{
	irq_guard irqs;
	timekeeper *tk = timekeeper_published();
	wall_time_update();
	u64 start = tk->cr.last_count;
	ktime_t mono = ktime_get();
	spin_ns(35000000);
	wall_time_update();
	// Whole intervals only: the three of the delay, and one more when the remainder left
	// before the delay made it up; less than one interval stays for the readers.
	u64 accumulated = (tk->cr.last_count - start) & tk->cr.mask;
	KTEST_EXPECT(accumulated == 3 * tk->interval_counts || accumulated == 4 * tk->interval_counts);
	KTEST_EXPECT(((read_c0_count() - tk->cr.last_count) & tk->cr.mask) < 2 * tk->interval_counts);
	KTEST_EXPECT(ktime_get() - mono >= 35000000);
}

KTEST(timekeeping, an_inserted_leap_second_repeats_the_last_second_of_the_day)
{
	timex txc = {};
	txc.status = STA_INS;
	KTEST_EXPECT_EQ(adjtimex_modes(ADJ_STATUS, &txc), TIME_OK);
	// The state machine moves once per second: a second boundary takes STA_INS in,
	// the one at midnight inserts the leap second.
	timespec64 two_before = {86400 * 10000 - 2, 980000000};
	KTEST_EXPECT_EQ(do_settimeofday(&two_before), 0);
	{
		irq_guard irqs;
		wall_time_update();
		spin_ns(30000000);
		wall_time_update();
	}
	KTEST_EXPECT_EQ(ntp_time_state(), TIME_INS);
	timespec64 before_midnight = {86400 * 10000 - 1, 980000000};
	KTEST_EXPECT_EQ(do_settimeofday(&before_midnight), 0);
	s32 tai = timekeeping_tai_offset();
	ktime_t mono = ktime_get();
	u32 mark = ktest_log_mark();
	{
		irq_guard irqs;
		wall_time_update();
		spin_ns(30000000);
		wall_time_update();
	}
	KTEST_EXPECT(ktest_logged_since(mark, "Clock: inserting leap second 23:59:60 UTC"));
	KTEST_EXPECT_EQ(get_seconds(), 86400ul * 10000 - 1);
	KTEST_EXPECT_EQ(timekeeping_tai_offset(), tai + 1);
	KTEST_EXPECT_EQ(ntp_time_state(), TIME_OOP);
	ktime_t mono_after = ktime_get();
	KTEST_EXPECT(mono_after - mono >= 30000000 && mono_after - mono < 40000000);
	txc.status = 0;
	(void)adjtimex_modes(ADJ_STATUS, &txc);
	ntp_defaults_restore();
}

KTEST(ntp, adjtimex_reports_and_clamps)
{
	timex txc = {};
	KTEST_EXPECT_EQ(adjtimex_modes(0, &txc), TIME_ERROR);	// unsynchronised
	KTEST_EXPECT_EQ(txc.tolerance, 32768000l);
	KTEST_EXPECT_EQ(txc.precision, 1l);
	KTEST_EXPECT_EQ(txc.tick, 10000l);

	txc.freq = 500000000;	// far beyond 500 ppm
	KTEST_EXPECT_EQ(adjtimex_modes(ADJ_FREQUENCY, &txc), TIME_ERROR);
	KTEST_EXPECT_EQ(txc.freq, 32768000l);

	txc.constant = 12;
	(void)adjtimex_modes(ADJ_TIMECONST, &txc);
	KTEST_EXPECT_EQ(txc.constant, 10l);

	txc.tick = 8999;
	KTEST_EXPECT_EQ(adjtimex_modes(ADJ_TICK, &txc), -EINVAL);
	txc.modes = ADJ_ADJTIME | ADJ_STATUS;
	KTEST_EXPECT_EQ(timekeeping_adjtimex(&txc), -EINVAL);

	// A longer tick lengthens every interval by the same share.
	txc.freq = 0;
	txc.tick = 11000;
	(void)adjtimex_modes(ADJ_TICK | ADJ_FREQUENCY, &txc);
	KTEST_EXPECT_EQ(ntp_tick_length_get(), u64(11000000) << 32);
	ntp_defaults_restore();
	KTEST_EXPECT_EQ(ntp_tick_length_get(), u64(10000000) << 32);
}

KTEST(ntp, a_single_shot_offset_slews_500_us_per_second)
{
	timex txc = {};
	txc.offset = 1500;
	(void)adjtimex_modes(ADJ_OFFSET_SINGLESHOT, &txc);
	KTEST_EXPECT_EQ(ntp_adjtime_remaining(), 1500l);
	u64 base = u64(10000000) << 32;
	irq_guard irqs;
	const long remaining[] = {1000, 500, 0};
	for (long left : remaining) {
		(void)ntp_second_step(1);
		KTEST_EXPECT_EQ(ntp_adjtime_remaining(), left);
		KTEST_EXPECT_EQ(ntp_tick_length_get(), base + (u64(5000) << 32));
	}
	(void)ntp_second_step(1);
	KTEST_EXPECT_EQ(ntp_tick_length_get(), base);
	txc = {};
	txc.offset = 700;
	(void)adjtimex_modes(ADJ_OFFSET_SINGLESHOT, &txc);
	(void)adjtimex_modes(ADJ_OFFSET_SS_READ, &txc);
	KTEST_EXPECT_EQ(txc.offset, 700l);
	ntp_reset_state();
}

KTEST(timekeeping, sleeps_count_in_power_of_two_bins)
{
	unsigned bin0 = sleep_time_bin_count(0), bin3 = sleep_time_bin_count(3);
	sleep_time_account({0, 500000000});
	sleep_time_account({5, 0});
	KTEST_EXPECT_EQ(sleep_time_bin_count(0), bin0 + 1);
	KTEST_EXPECT_EQ(sleep_time_bin_count(3), bin3 + 1);
	char buf[2048] = {};
	seq_file m = {};
	m.buf = buf;
	m.size = sizeof buf - 1;
	KTEST_EXPECT_EQ(sleep_time_show(&m, nullptr), 0);
	KTEST_EXPECT(strstr(buf, "      time (secs)        count\n") == buf);
	KTEST_EXPECT(strstr(buf, "         4 - 8          ") != nullptr);
}

} // namespace

} // namespace kernel

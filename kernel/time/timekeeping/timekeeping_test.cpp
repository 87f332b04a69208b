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

#include "clock_reading.h"
#include "sleep_time.h"

namespace kernel {

namespace {

// Busy-waits ns nanoseconds of the Count clock.
void
spin_ns(u64 ns)
{
	// The wait is turned into counts with the scale of the published clock, (ns << shift) /
	// adj_mult, so it follows the rate that NTP has set at that moment.
	timekeeper *tk = timekeeper_published();
	u64 counts = div_u64(ns << tk->cr.shift, tk->cr.adj_mult);
	u32 start = read_c0_count();
	// The unsigned 32-bit difference stays right when Count wraps: from 0xfffffff0 to 0x10 is 0x20
	// counts. The wait must therefore be shorter than one full turn of the counter.
	while (read_c0_count() - start < counts)
		;
}

// Replaces modes and leaves the other fields as the caller set them. Results come back in the same
// record, which is how the cases below read clamped values.
int
adjtimex_modes(unsigned modes, timex *txc)
{
	txc->modes = modes;
	return timekeeping_adjtimex(txc);
}

// Puts the default 10000 us tick and zero frequency back through adjtimex, then clears the
// remaining NTP state with interrupts disabled, so that no tick runs in the middle of the reset.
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
	// Starting half a second into the second leaves about 500 ms before tv_sec turns over, which
	// the exact comparisons of whole seconds below rely on.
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

	// With the clock at 1000000000 s, this offset would put wall time one second below zero.
	timespec too_far_back = {-1000000001, 0};
	timespec bad_offset = {1, 1000000000};
	KTEST_EXPECT_EQ(timekeeping_inject_offset(&bad_offset), -EINVAL);
	KTEST_EXPECT_EQ(timekeeping_inject_offset(&too_far_back), -EINVAL);
	// A refused offset must leave the wall clock untouched.
	getnstimeofday64(&wall);
	KTEST_EXPECT_EQ(wall.tv_sec, 1000000000);
	// 1000000000 - 999999000 leaves 1000 s, a large step back that is still a valid time.
	timespec back = {-999999000, 0};
	KTEST_EXPECT_EQ(timekeeping_inject_offset(&back), 0);
	KTEST_EXPECT_EQ(get_seconds(), 1000ul);
	// Monotonic time kept running through both, without a jump.
	KTEST_EXPECT(ktime_get() >= mono_after && ktime_get() - mono_after < 1000000000);
	ntp_defaults_restore();
}

KTEST(timekeeping, a_late_tick_accumulates_whole_intervals_and_leaves_the_rest)
{
	// With the tick held off, the two explicit updates do all the accumulating.
	irq_guard irqs;
	timekeeper *tk = timekeeper_published();
	wall_time_update();
	u64 start = tk->cr.last_count;
	ktime_t mono = ktime_get();
	// At 10 ms an interval, 35 ms holds three. If 6 ms were left over from the first update, the
	// 41 ms in total make four.
	spin_ns(35000000);
	wall_time_update();
	// Whole intervals only: the three of the delay, and one more when the remainder left
	// before the delay made it up; less than one interval stays for the readers.
	u64 accumulated = (tk->cr.last_count - start) & tk->cr.mask;
	KTEST_EXPECT(accumulated == 3 * tk->interval_counts || accumulated == 4 * tk->interval_counts);
	// The bound is two intervals, not one, because the counter runs on between the update and this
	// read.
	KTEST_EXPECT(((read_c0_count() - tk->cr.last_count) & tk->cr.mask) < 2 * tk->interval_counts);
	KTEST_EXPECT(ktime_get() - mono >= 35000000);
}

KTEST(timekeeping, an_inserted_leap_second_repeats_the_last_second_of_the_day)
{
	timex txc = {};
	txc.status = STA_INS;
	// Setting the status to STA_INS alone also clears STA_UNSYNC, so the call returns TIME_OK
	// instead of TIME_ERROR.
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
	// Jumps to 20 ms before midnight. The pending insertion has to survive this, since nothing
	// arms it again.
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
	// The spin ends 10 ms past midnight, and the inserted second takes wall time back to the last
	// second of the old day. TAI does not repeat it, so its offset from UTC grows by one.
	KTEST_EXPECT_EQ(get_seconds(), 86400ul * 10000 - 1);
	KTEST_EXPECT_EQ(timekeeping_tai_offset(), tai + 1);
	KTEST_EXPECT_EQ(ntp_time_state(), TIME_OOP);
	ktime_t mono_after = ktime_get();
	// Monotonic time shows the 30 ms spin alone; a leap second leaking into it would add or remove
	// 1000 ms.
	KTEST_EXPECT(mono_after - mono >= 30000000 && mono_after - mono < 40000000);
	txc.status = 0;
	(void)adjtimex_modes(ADJ_STATUS, &txc);
	ntp_defaults_restore();
}

u64 fake_count;

u64
fake_clock_read(clocksource *)
{
	return fake_count;
}

// Each row is worked out twice, by clock_reading_wall_ns and by the plain 64-bit formula in
// expected. In the row where the counter wraps, the masked delta is 0x20, and 32 * 47662500 >> 22
// adds 363 ns to the stored 123, giving 486.
KTEST(timekeeping, a_reading_scales_every_counter_and_shift_exactly)
{
	constexpr u64 M32 = 0xffffffffu;
	struct reading_case {
		const char *name;
		u64 mask;
		u32 shift;
		u32 mult;
		u64 last, count;
		// Whole nanoseconds sit above the low shift bits and the fraction within them: (5 << 24) +
		// 0xffffff is just short of 6 ns, so one more unit carries.
		u64 wall_ns_shifted;
		// The path the row must take: true in the rows with a mask of at most 32 bits and a shift
		// below 32, false for shift 32 and for the 64-bit mask.
		bool narrow;
	} cases[] = {
		{"no counts since", M32, 24, 190650000, 1000, 1000, (999999999ull << 24) + 0xffffff,
		 true},
		{"the fraction carries a nanosecond", M32, 24, 1, 7, 8, (5ull << 24) + 0xffffff, true},
		{"the sum just reaches the high word", M32, 8, M32, 0, 1, (3ull << 8) + 1, true},
		{"the sum just stays in the low word", M32, 8, M32, 0, 1, 3ull << 8, true},
		{"the counter wraps", M32, 22, 47662500, 0xfffffff0u, 0x10, 123ull << 22, true},
		{"the largest delta, shift 31", M32, 31, M32, 1, 0, (1ull << 31) - 1, true},
		{"shift 1", M32, 1, 3, 0, 0xfffffffeu, (999ull << 1) + 1, true},
		{"a 24-bit counter", 0xffffff, 20, 1 << 20, 0xfffff0, 0x20, 42ull << 20, true},
		{"shift 0", M32, 0, 11, 0, 0x80000000u, 77, true},
		{"shift 32", M32, 32, 0x80000000u, 0, 10, (9ull << 32) + 0xffffffffu, false},
		{"a 64-bit counter", ~0ull, 4, 7, 5, (1ull << 33) + 10, (1ull << 4) + 15, false},
	};
	for (const reading_case &c : cases) {
		clock_reading cr = {};
		cr.read = fake_clock_read;
		cr.mask = c.mask;
		cr.last_count = c.last;
		cr.adj_mult = c.mult;
		cr.shift = c.shift;
		cr.wall_ns_shifted = c.wall_ns_shifted;
		// Must follow the assignments above, because narrow is worked out from them.
		clock_reading_derive(&cr);
		fake_count = c.count;
		u64 expected = (((c.count - c.last) & c.mask) * c.mult + c.wall_ns_shifted) >> c.shift;
		// Both paths may give the same value, so without this check a row could pass on the path
		// it was not meant for.
		KTEST_ASSERT_MSG((cr.narrow != 0) == c.narrow, "%s: path", c.name);
		KTEST_ASSERT_MSG(clock_reading_wall_ns(cr) == expected, "%s: %llu, not %llu", c.name,
				 static_cast<unsigned long long>(clock_reading_wall_ns(cr)),
				 static_cast<unsigned long long>(expected));
	}
	// Before a clock is bound a reading is the stored fraction alone.
	clock_reading unbound = {};
	// read stays null and mask zero, so the result has to come from wall_ns_shifted alone; 255/256
	// ns is cut off, leaving 500.
	unbound.shift = 8;
	unbound.wall_ns_shifted = (500ull << 8) + 255;
	clock_reading_derive(&unbound);
	KTEST_EXPECT_EQ(unbound.narrow, 0u);
	KTEST_EXPECT_EQ(clock_reading_wall_ns(unbound), 500u);
}

// Readings around an accumulation: every reader sees the same clock, before and after.
KTEST(timekeeping, readers_agree_across_an_update)
{
	irq_guard irqs;
	// Each 12 ms round exceeds one 10 ms interval by 2 ms, so the update has something to
	// accumulate and meets a different remainder each time.
	for (int round = 0; round < 3; round++) {
		ktime_t before = ktime_get();
		spin_ns(12000000);
		ktime_t late = ktime_get();
		u64 fast_late = ktime_get_mono_fast_ns();
		wall_time_update();
		u64 fast_after = ktime_get_mono_fast_ns();
		ktime_t after = ktime_get();
		timespec64 ts;
		ktime_get_ts64(&ts);
		ktime_t ts_ns = ts.tv_sec * NSEC_PER_SEC + ts.tv_nsec;
		KTEST_EXPECT(late - before >= 12000000);
		// The readings were taken in this order, so they may not decrease, even where the fast
		// reader and the ordinary one alternate.
		KTEST_EXPECT(u64(late) <= fast_late && fast_late <= fast_after);
		KTEST_EXPECT(fast_after <= u64(after) && after <= ts_ns);
		// The update moved no reader: all within a few microseconds of each other.
		KTEST_EXPECT(ts_ns - late < 100000);
		KTEST_EXPECT(ts.tv_nsec >= 0 && ts.tv_nsec < long(NSEC_PER_SEC));
	}
}

KTEST(ntp, adjtimex_reports_and_clamps)
{
	timex txc = {};
	KTEST_EXPECT_EQ(adjtimex_modes(0, &txc), TIME_ERROR);	// unsynchronised
	// Frequencies are in ppm with 16 fraction bits: 500 * 65536 = 32768000.
	KTEST_EXPECT_EQ(txc.tolerance, 32768000l);
	KTEST_EXPECT_EQ(txc.precision, 1l);
	KTEST_EXPECT_EQ(txc.tick, 10000l);

	txc.freq = 500000000;	// far beyond 500 ppm
	KTEST_EXPECT_EQ(adjtimex_modes(ADJ_FREQUENCY, &txc), TIME_ERROR);
	KTEST_EXPECT_EQ(txc.freq, 32768000l);

	txc.constant = 12;
	(void)adjtimex_modes(ADJ_TIMECONST, &txc);
	KTEST_EXPECT_EQ(txc.constant, 10l);

	// An out-of-range tick is refused, whereas frequency and time constant above are clamped.
	txc.tick = 8999;
	KTEST_EXPECT_EQ(adjtimex_modes(ADJ_TICK, &txc), -EINVAL);
	txc.modes = ADJ_ADJTIME | ADJ_STATUS;
	KTEST_EXPECT_EQ(timekeeping_adjtimex(&txc), -EINVAL);

	// A longer tick lengthens every interval by the same share.
	txc.freq = 0;
	// Tick length is nanoseconds with 32 fraction bits, so 11000 us becomes 11000000 << 32. freq
	// is zeroed because the clamped 500 ppm would add another 5000 ns per tick.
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
	// Keeps the real tick from taking a second's share between the explicit steps.
	irq_guard irqs;
	const long remaining[] = {1000, 500, 0};
	for (long left : remaining) {
		(void)ntp_second_step(1);
		KTEST_EXPECT_EQ(ntp_adjtime_remaining(), left);
		// 500 us spread over the 100 ticks of a second is 5000 ns a tick. The third step brings
		// the remainder to 0 yet still lengthens its own second; the fourth returns to base.
		KTEST_EXPECT_EQ(ntp_tick_length_get(), base + (u64(5000) << 32));
	}
	(void)ntp_second_step(1);
	KTEST_EXPECT_EQ(ntp_tick_length_get(), base);
	txc = {};
	txc.offset = 700;
	(void)adjtimex_modes(ADJ_OFFSET_SINGLESHOT, &txc);
	(void)adjtimex_modes(ADJ_OFFSET_SS_READ, &txc);
	KTEST_EXPECT_EQ(txc.offset, 700l);
	// Drops the 700 us still waiting, which would otherwise slew the clock after this case.
	ntp_reset_state();
}

KTEST(timekeeping, sleeps_count_in_power_of_two_bins)
{
	// Counts are compared with their earlier values, as the bins may already hold sleeps. Half a
	// second falls in bin 0, and 5 s in bin 3, which covers 4 up to 8 s.
	unsigned bin0 = sleep_time_bin_count(0), bin3 = sleep_time_bin_count(3);
	sleep_time_account({0, 500000000});
	sleep_time_account({5, 0});
	KTEST_EXPECT_EQ(sleep_time_bin_count(0), bin0 + 1);
	KTEST_EXPECT_EQ(sleep_time_bin_count(3), bin3 + 1);
	char buf[2048] = {};
	seq_file m = {};
	m.buf = buf;
	// Holding back one byte keeps the final zero of buf, so strstr finds an end.
	m.size = sizeof buf - 1;
	KTEST_EXPECT_EQ(sleep_time_show(&m, nullptr), 0);
	KTEST_EXPECT(strstr(buf, "      time (secs)        count\n") == buf);
	KTEST_EXPECT(strstr(buf, "         4 - 8          ") != nullptr);
}

} // namespace

} // namespace kernel

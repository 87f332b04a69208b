// Timekeeping: wall, monotonic, boot, TAI and raw monotonic time, all derived from the
// current clock source. Readers interpolate from the counter without locks and retry under
// the timekeeper's sequence counter; writers run with interrupts disabled.
#pragma once

#include <kernel/time/ktime.h>
#include <kernel/time/time.h>
#include <kernel/types.h>

namespace kernel {

struct clocksource;
struct notifier_block;

// The offsets ktime_get_with_offset and ktime_mono_to_any add to monotonic time.
constexpr int TK_OFFS_REAL = 0;
constexpr int TK_OFFS_BOOT = 1;
constexpr int TK_OFFS_TAI = 2;

// The part of the timekeeper a counter read needs; mirrored for the lock-free fast reader.
struct clock_reading {
	clocksource *clock;
	u64 (*read)(clocksource *cs);
	u64 mask;
	u64 last_count;		// counter at the last accumulation
	u32 adj_mult;		// NTP-steered multiplier
	u32 shift;
	u64 wall_ns_shifted;	// wall nanoseconds past wall_sec, << shift
	// Derived from the fields above whenever the timekeeper is published, so that readers
	// scale only the counts since: wall_ns_shifted split into whole nanoseconds and the
	// bits below one, and the monotonic time at the last accumulation in whole nanoseconds.
	// narrow: a clock is bound, its counts fit in 32 bits and shift is below 32, so the
	// fraction fits in 32 bits too and a reading needs only 32x32->64 arithmetic.
	u64 wall_ns;
	u32 wall_frac_shifted;
	u32 narrow;
	ktime_t mono_base;
};

struct timekeeper {
	clock_reading cr;
	u64 wall_sec;
	timespec64 wall_to_mono;	// monotonic = wall + this
	ktime_t real_offset;		// realtime - monotonic
	ktime_t boot_offset;		// boottime - monotonic: all injected sleep
	ktime_t tai_ktime_offset;
	s32 tai_seconds;		// TAI - UTC
	ktime_t raw_base;
	timespec64 raw_elapsed;
	u64 interval_counts;		// counts in one tick
	u64 interval_ns_shifted;	// interval_counts * adj_mult
	s64 interval_remainder;
	u32 raw_interval_ns;
	u64 ntp_tick_scaled;		// ns << 32 per tick for this accumulation
	s64 ntp_error_acc;		// NTP time - clock time, ns << 32
	u32 ntp_error_shift_bits;	// 32 - shift
	u32 error_step_applied;
};

// Readers. The ktime_get family warns when called while suspended.
ktime_t ktime_get();
ktime_t ktime_get_with_offset(int which);
ktime_t ktime_mono_to_any(ktime_t mono, int which);
ktime_t ktime_get_raw();
inline ktime_t ktime_get_real() { return ktime_get_with_offset(TK_OFFS_REAL); }
inline ktime_t ktime_get_boottime() { return ktime_get_with_offset(TK_OFFS_BOOT); }
inline ktime_t ktime_get_clocktai() { return ktime_get_with_offset(TK_OFFS_TAI); }
void ktime_get_ts64(timespec64 *ts);
// Any context, even inside a timekeeping writer.
u64 ktime_get_mono_fast_ns();
// 0, or -EAGAIN while suspended (the time is filled in anyway).
[[nodiscard]] int __getnstimeofday64(timespec64 *ts);
void getnstimeofday64(timespec64 *ts);
void do_gettimeofday(timeval *tv);
void getrawmonotonic(timespec *ts);
// Coarse: as of the last tick.
unsigned long get_seconds();
timespec current_kernel_time();
timespec monotonic_coarse_get();
void getboottime(timespec *ts);
ktime_t timekeeping_offsets_at_tick(ktime_t *real, ktime_t *boot, ktime_t *tai);
ktime_t timekeeping_offsets_now(ktime_t *real, ktime_t *boot, ktime_t *tai);
int timekeeping_hres_capable();
s32 timekeeping_tai_offset();

// Writers.
void wall_time_update();
// 0 or -EINVAL.
[[nodiscard]] int do_settimeofday(const timespec64 *ts);
[[nodiscard]] int timekeeping_inject_offset(const timespec *ts);
// 0 when cs is now the clock, else -1.
[[nodiscard]] int timekeeping_switch_clocksource(clocksource *cs);
[[nodiscard]] int timekeeping_on_suspend();
void timekeeping_on_resume();
[[nodiscard]] int pvclock_gtod_register_notifier(notifier_block *nb);
[[nodiscard]] int pvclock_gtod_unregister_notifier(notifier_block *nb);
void timekeeping_boot_init();

// The battery-backed clock and the boot time; both 0 on this board.
void persistent_clock_read(timespec *ts);
void boot_clock_read(timespec *ts);

// The published timekeeper, for the NTP core and tests; change only under the sequence
// counter with interrupts disabled.
timekeeper *timekeeper_published();
void timekeeper_seq_write_begin();
void timekeeper_seq_write_end();
// Stores a new TAI offset and publishes it with the clock-was-set note; the caller holds
// the sequence counter.
void timekeeping_tai_offset_set_locked(s32 tai);

} // namespace kernel

namespace kernel {

// Calendar fields of a time (UTC plus an offset).
struct broken_down_time {
	int tm_sec;	// 0-59
	int tm_min;	// 0-59
	int tm_hour;	// 0-23
	int tm_mday;	// 1-31
	int tm_mon;	// 0-11
	long tm_year;	// years since 1900
	int tm_wday;	// 0 = Sunday
	int tm_yday;	// 0-365
};

// Converts seconds since 1970-01-01 00:00:00 UTC, plus offset seconds, to calendar fields.
void time_to_tm(long totalsecs, int offset, broken_down_time *result);

// Prints the hrtimer queues, the tick emulation record and the tick device to the log (the
// system-request key's "show-all-timers").
void timer_list_dump();

} // namespace kernel

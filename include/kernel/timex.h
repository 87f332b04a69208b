// The kernel side of the NTP clock discipline: the state a time daemon sets through
// adjtimex, the tick length timekeeping accumulates, the per-second slew and leap seconds.
// The NTP variables change only with interrupts disabled.
#pragma once

#include <stddef.h>

#include <kernel/time.h>
#include <kernel/types.h>

namespace kernel {

// Clock states.
constexpr int TIME_OK = 0, TIME_INS = 1, TIME_DEL = 2, TIME_OOP = 3, TIME_WAIT = 4,
	      TIME_ERROR = 5;

// time_status bits; 0xff00 are read-only for adjtimex.
constexpr int STA_PLL = 0x0001, STA_PPSFREQ = 0x0002, STA_PPSTIME = 0x0004, STA_FLL = 0x0008,
	      STA_INS = 0x0010, STA_DEL = 0x0020, STA_UNSYNC = 0x0040, STA_FREQHOLD = 0x0080,
	      STA_PPSSIGNAL = 0x0100, STA_PPSJITTER = 0x0200, STA_PPSWANDER = 0x0400,
	      STA_PPSERROR = 0x0800, STA_CLOCKERR = 0x1000, STA_NANO = 0x2000,
	      STA_MODE = 0x4000, STA_CLK = 0x8000;
constexpr int STA_RONLY = 0xff00;

// adjtimex mode bits.
constexpr unsigned ADJ_OFFSET = 0x0001, ADJ_FREQUENCY = 0x0002, ADJ_MAXERROR = 0x0004,
		   ADJ_ESTERROR = 0x0008, ADJ_STATUS = 0x0010, ADJ_TIMECONST = 0x0020,
		   ADJ_TAI = 0x0080, ADJ_SETOFFSET = 0x0100, ADJ_MICRO = 0x1000,
		   ADJ_NANO = 0x2000, ADJ_TICK = 0x4000, ADJ_ADJTIME = 0x8000,
		   ADJ_OFFSET_SINGLESHOT = 0x8001, ADJ_OFFSET_SS_READ = 0xa001;

// The adjtimex record as user space passes it (o32: 32-bit fields).
struct timex {
	unsigned modes;
	long offset;
	long freq;
	long maxerror;
	long esterror;
	int status;
	long constant;
	long precision;
	long tolerance;
	timeval time;
	long tick;
	long ppsfreq;
	long jitter;
	int shift;
	long stabil;
	long jitcnt;
	long calcnt;
	long errcnt;
	long stbcnt;
	int tai;
	int reserved[11];
};
static_assert(sizeof(timex) == 128);
static_assert(offsetof(timex, time) == 36 && offsetof(timex, tick) == 44);
static_assert(offsetof(timex, tai) == 80);

// The adjtimex entry, after the record was copied in: the clock state or a negative error.
int timekeeping_adjtimex(timex *txc);
// 0, -EINVAL or -EPERM.
int ntp_timex_validate(const timex *txc);
// Called with the timekeeper locked; tai is read and may be changed.
int ntp_adjtimex_core(timex *txc, const timespec64 *ts, s32 *tai);
// The per-second step for the wall-clock second just begun: the leap (-1, 0 or +1).
int ntp_second_step(unsigned long secs);
// The length of the current tick interval, nanoseconds << 32.
u64 ntp_tick_length_get();
void ntp_reset_state();
void ntp_frequency_update();
void ntp_rtc_sync_kick();
// Set once a zone given to settimeofday says the battery-backed clock keeps local time, for
// the clock's updates.
extern bool persistent_clock_local;
void ntp_boot_init();

// Read-only views for diagnostics and tests.
int ntp_time_state();
int ntp_time_status();
long ntp_adjtime_remaining();
s64 ntp_tick_adj_get();

} // namespace kernel

// The kernel side of the NTP clock discipline: the state a time daemon sets through
// adjtimex, the tick length timekeeping accumulates, the per-second slew and leap seconds.
// The NTP variables change only with interrupts disabled.
#pragma once

#include <kernel/time/time.h>
#include <kernel/types.h>
#include <uapi/timex.h>

namespace kernel {

// The adjtimex entry, after the record was copied in: the clock state or a negative error.
[[nodiscard]] int timekeeping_adjtimex(timex *txc);
// 0, -EINVAL or -EPERM.
[[nodiscard]] int ntp_timex_validate(const timex *txc);
// Called with the timekeeper locked; tai is read and may be changed.
[[nodiscard]] int ntp_adjtimex_core(timex *txc, const timespec64 *ts, s32 *tai);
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

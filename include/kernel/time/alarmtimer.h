// Alarm timers: hrtimers on the realtime or boot-time clock kept in two alarm bases, for
// kernel users such as the timer files. The POSIX alarm clocks (ids 8 and 9) report failure:
// there is no real-time-clock device behind them.
#pragma once

#include <kernel/time/hrtimer.h>
#include <kernel/time/ktime.h>
#include <kernel/types.h>
#include <lib/list/timerqueue.h>

namespace kernel {

enum alarmtimer_type : int {
	ALARM_REALTIME = 0,
	ALARM_BOOTTIME = 1,
	ALARM_NUMTYPE = 2,
};

enum alarmtimer_restart : int {
	ALARMTIMER_NORESTART = 0,
	ALARMTIMER_RESTART = 1,
};

constexpr int ALARMTIMER_STATE_ENQUEUED = 1;

// Embedded by its user.
struct alarm {
	timerqueue_entry node;	// expiry on the alarm's clock
	hrtimer timer;		// absolute, on the base's clock
	alarmtimer_restart (*function)(struct alarm *self, ktime_t now);
	alarmtimer_type type;
	int state;
	void *data;
};

void alarm_init(alarm *self, alarmtimer_type type,
		alarmtimer_restart (*function)(alarm *, ktime_t));
int alarm_start(alarm *self, ktime_t start);
int alarm_start_relative(alarm *self, ktime_t start);
void alarm_restart(alarm *self);
int alarm_try_to_cancel(alarm *self);
int alarm_cancel(alarm *self);
// Moves the expiry past now in whole intervals; returns how many (0 when not yet due).
u64 alarm_forward(alarm *self, ktime_t now, ktime_t interval);
u64 alarm_forward_now(alarm *self, ktime_t interval);
[[nodiscard]] ktime_t alarm_expires_remaining(const alarm *self);

// Boot: the alarm bases, the POSIX alarm clocks and the "alarmtimer" platform device.
int alarmtimer_boot_init();

} // namespace kernel

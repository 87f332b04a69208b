// The 100 Hz tick: which clock event device produces it, the periodic handler that advances
// jiffies and wall time and runs the per-tick work, and the switch to one-shot operation
// for high-resolution timers, after which an hrtimer emulates the tick. One CPU (0).
#pragma once

#include <kernel/time/ktime.h>
#include <kernel/types.h>

namespace kernel {

struct clockevent;

constexpr int TICK_MODE_PERIODIC = 0;
constexpr int TICK_MODE_ONESHOT = 1;

// The CPU's tick device. Changes only with interrupts disabled.
struct tick_binding {
	clockevent *device;
	int mode;		// TICK_MODE_*
};

// Per CPU: the clock-change note and the dynamic-tick statistics the timer-list dump prints
// (always 0: this system has no dynamic tick). The emulation timer itself lives with the
// emulation code.
struct tick_emulation {
	unsigned long clock_change_pending;	// bit 0: check a switch to one-shot
	int nohz_mode;
	int tick_stopped;
	ktime_t last_tick;
	unsigned long idle_jiffies;
	unsigned long idle_calls;
	unsigned long idle_sleeps;
	ktime_t idle_entrytime;
	ktime_t idle_waketime;
	ktime_t idle_exittime;
	ktime_t idle_sleeptime;
	ktime_t iowait_sleeptime;
	unsigned long last_jiffies;
	unsigned long next_jiffies;
	ktime_t idle_expires;
};

// -2 until the first tick device is set up, then 0.
extern int timekeeping_cpu;
extern ktime_t tick_interval;
extern int skew_tick_enabled;

void tick_boot_init();
// Runs at the entry of an interrupt taken from idle; nothing to do in this build.
inline void tick_interrupt_entry_hook() {}

// Called by the clock-event layer for each newly registered or re-offered device.
void tick_device_offer(clockevent *dev);
bool tick_device_replacement_ok(clockevent *best, clockevent *candidate);
void tick_device_install_replacement(clockevent *dev);
void tick_suspend_device();
void tick_resume_device();
void tick_timekeeping_handover(int *cpu);
void tick_device_release(int *cpu);

// Programs the tick device (clockevent_program).
[[nodiscard]] int tick_program(ktime_t expiry, bool force);
bool tick_oneshot_active();
bool tick_oneshot_available();
// The switch to high-resolution operation, in this order.
bool tick_oneshot_change_check(bool allow_dynamic);
[[nodiscard]] int tick_highres_switch();
void tick_emulation_start();
// -EINVAL (with a message) when the tick device cannot run one-shot.
[[nodiscard]] int tick_oneshot_switch(void (*handler)(clockevent *dev));
void tick_clock_change_note();

tick_binding *tick_device_get();
tick_emulation *tick_emulation_get();

// The next periodic tick's expiry, read consistently.
ktime_t tick_next_period();

// The per-tick work of the timekeeping CPU and of the interrupted task; the periodic
// handler. Hard-interrupt context.
void tick_periodic_work();
void tick_periodic_handler(clockevent *dev);

} // namespace kernel

// Clock event devices: programmable timers that interrupt at a time the kernel chooses,
// every period by themselves or once after a programmed delta. The device lists and the
// devices' modes change only with interrupts disabled, since the tick interrupt reads them.
#pragma once

#include <kernel/time/ktime.h>
#include <kernel/types.h>
#include <lib/list.h>

namespace kernel {

struct module;

// Modes; the numbers appear in the timer-list dump.
constexpr int CLOCK_EVT_MODE_UNUSED = 0;	// the only mode for registering or unbinding
constexpr int CLOCK_EVT_MODE_SHUTDOWN = 1;	// programming only records next_event
constexpr int CLOCK_EVT_MODE_PERIODIC = 2;
constexpr int CLOCK_EVT_MODE_ONESHOT = 3;
constexpr int CLOCK_EVT_MODE_RESUME = 4;	// passed to set_mode on system resume

// Feature bits; others a driver sets are ignored.
constexpr unsigned CLOCK_EVT_FEAT_PERIODIC = 0x01;
constexpr unsigned CLOCK_EVT_FEAT_ONESHOT = 0x02;
constexpr unsigned CLOCK_EVT_FEAT_KTIME = 0x04;	// expiries go to set_next_time
constexpr unsigned CLOCK_EVT_FEAT_DUMMY = 0x10;	// not functional: never started

// The mask of CPU 0, the only CPU.
extern const unsigned long cpu0_mask;

// Reasons of clockevents_notify.
constexpr unsigned long CLOCK_EVT_NOTIFY_SUSPEND = 6;
constexpr unsigned long CLOCK_EVT_NOTIFY_RESUME = 7;
constexpr unsigned long CLOCK_EVT_NOTIFY_CPU_DYING = 8;
constexpr unsigned long CLOCK_EVT_NOTIFY_CPU_DEAD = 9;

// The driver owns the record, which lives as long as the system. suspend and resume may be
// null; set_next_time is needed only with CLOCK_EVT_FEAT_KTIME.
struct clockevent {
	void (*event_handler)(clockevent *dev);	// set by the tick layer
	int (*set_next_event)(unsigned long delta, clockevent *dev);	// 0 or an error
	int (*set_next_time)(ktime_t expiry, clockevent *dev);
	ktime_t next_event;	// KTIME_MAX after a shutdown
	u64 max_delta_ns;
	u64 min_delta_ns;
	u32 mult;		// counts = (ns * mult) >> shift
	u32 shift;
	int mode;
	unsigned features;
	unsigned long retries;	// times programmed at the minimum delta
	void (*set_mode)(int mode, clockevent *dev);
	void (*suspend)(clockevent *dev);
	void (*resume)(clockevent *dev);
	u32 min_delta_counts;
	u32 max_delta_counts;
	const char *name;
	int rating;
	int irq;
	const unsigned long *cpumask;	// bit per CPU served; null: this CPU
	list_link list;		// in the registered or the released list
	module *owner;		// pinned while the device is the tick device
};

// Counts to nanoseconds with the minimum-side rounding, never below 1000 ns.
u64 clockevent_delta2ns(unsigned long counts, clockevent *dev);
// Counts to nanoseconds; is_max selects the maximum-side rounding.
u64 clockevent_ticks_to_ns(unsigned long counts, clockevent *dev, bool is_max);
// Sets mult, shift and both delta bounds from the frequency and the count bounds.
void clockevent_configure(clockevent *dev, u32 freq);
// Registers a device in mode unused and offers it to the tick layer. Interrupts may be on.
void clockevents_register_device(clockevent *dev);
void clockevents_config_and_register(clockevent *dev, u32 freq, u32 min_delta_counts,
				     u32 max_delta_counts);
// 0, -EBUSY (in use, no replacement).
[[nodiscard]] int clockevents_unbind(clockevent *dev, int cpu);
// Always 0.
int clockevents_notify(unsigned long reason, void *arg);

// Programs the device to fire at expiry (monotonic): 0, -ETIME (in the past without force)
// or the driver's error. With force, a refused programming is retried at growing deltas
// from the minimum until the device takes one.
[[nodiscard]] int clockevent_program(clockevent *dev, ktime_t expiry, bool force);
void clockevent_set_mode(clockevent *dev, int mode);
void clockevent_shutdown(clockevent *dev);
// The tick layer hands a device back (old) and takes another (new); either may be null.
void clockevent_exchange(clockevent *old_dev, clockevent *new_dev);
void clockevent_noop_handler(clockevent *dev);
void clockevents_suspend_all();
void clockevents_resume_all();

// The texts of the "clockevents" sysfs device's files.
[[nodiscard]] ssize_t clockevent_current_show(char *buf);
[[nodiscard]] ssize_t clockevent_unbind_store(const char *buf, size_t count);

} // namespace kernel

// High-resolution timers: callbacks at a nanosecond expiry on the monotonic, realtime, boot
// or TAI clock. Until the switch to high-resolution mode the tick runs them (late by up to one
// tick); afterwards the clock-event device is programmed for the earliest hard expiry. All
// queue changes happen with interrupts disabled; callbacks run with interrupts disabled.
#pragma once

#include <kernel/time/ktime.h>
#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>
#include <lib/list/timerqueue.h>
#include <uapi/time.h>

namespace kernel {

struct hrtimer_clock_queue;
struct hrtimer_cpu_queues;
struct clockevent;
struct softirq_action;
struct task_struct;
struct restart_record;

enum hrtimer_mode : int {
	HRTIMER_MODE_ABS = 0,
	HRTIMER_MODE_REL = 1,
};

enum hrtimer_restart : int {
	HRTIMER_NORESTART = 0,
	HRTIMER_RESTART = 1,
};

enum : unsigned long {
	HRTIMER_STATE_INACTIVE = 0,
	HRTIMER_STATE_ENQUEUED = 1,
	HRTIMER_STATE_CALLBACK = 2,
};

// Embedded by its user. node.expires is the hard expiry; the soft expiry is the earliest time
// the timer may run.
struct hrtimer {
	timerqueue_entry node;
	ktime_t soft_expires;
	hrtimer_restart (*function)(hrtimer *timer);
	hrtimer_clock_queue *base;
	unsigned long state;
};

// Queue indexes, in the order the expiry code walks them.
enum : int {
	HRTIMER_BASE_MONOTONIC = 0,
	HRTIMER_BASE_REALTIME = 1,
	HRTIMER_BASE_BOOTTIME = 2,
	HRTIMER_BASE_TAI = 3,
	HRTIMER_MAX_CLOCK_BASES = 4,
};

struct hrtimer_clock_queue {
	hrtimer_cpu_queues *cpu_queues;
	int index;
	s32 clock_id;
	timer_queue_head active;
	ktime_t resolution;
	ktime_t (*get_time)();
	ktime_t tick_time;	// the clock at the last tick (low-resolution mode)
	ktime_t offset;		// this clock minus the monotonic clock
};

struct hrtimer_cpu_queues {
	unsigned int active_bases;
	ktime_t expires_next;	// what the clock-event device is programmed for
	bool hres_active;
	bool hang_detected;
	unsigned long nr_events;
	unsigned long nr_retries;
	unsigned long nr_hangs;
	ktime_t max_hang_time;
	hrtimer_clock_queue clock_base[HRTIMER_MAX_CLOCK_BASES];
};

// The one processor's queues (read by the timer-list dump).
extern hrtimer_cpu_queues hrtimer_queues;
// Option "highres=": whether the switch to high-resolution mode may happen.
extern int hrtimer_highres_enabled;
// The resolution of the hrtimer clocks in low-resolution mode: one tick.
constexpr ktime_t HRTIMER_LOW_RES_NSEC = 10000000;

struct hrtimer_sleep_record {
	hrtimer timer;
	task_struct *task;	// null once the timer fired
};

// a + b, or KTIME_MAX when the sum overflows.
[[nodiscard]] ktime_t ktime_add_safe(ktime_t a, ktime_t b);
// Signed division by a positive 64-bit divisor (which loses precision above 32 bits).
[[nodiscard]] s64 __ktime_divns(ktime_t kt, s64 div);

void hrtimer_init(hrtimer *timer, s32 clock_id, hrtimer_mode mode);
// 1 when the timer was queued before (and has been re-queued), else 0.
int hrtimer_start_range_ns(hrtimer *timer, ktime_t time, u64 slack_ns, hrtimer_mode mode);
int hrtimer_start(hrtimer *timer, ktime_t time, hrtimer_mode mode);
// -1 while the callback runs, 1 when a queued timer was removed, 0 when it was not queued.
int hrtimer_try_to_cancel(hrtimer *timer);
// Retries until the callback is not running; never from inside the timer's own callback.
int hrtimer_cancel(hrtimer *timer);
// Moves the expiry past now in steps of interval; returns the number of steps.
u64 hrtimer_forward(hrtimer *timer, ktime_t now, ktime_t interval);
[[nodiscard]] ktime_t hrtimer_get_remaining(const hrtimer *timer);
[[nodiscard]] int hrtimer_get_res(s32 clock_id, timespec *out);

inline bool
hrtimer_active(const hrtimer *timer)
{
	return timer->state != HRTIMER_STATE_INACTIVE;
}

inline bool
hrtimer_is_queued(const hrtimer *timer)
{
	return timer->state & HRTIMER_STATE_ENQUEUED;
}

inline bool
hrtimer_callback_running(const hrtimer *timer)
{
	return timer->state & HRTIMER_STATE_CALLBACK;
}

inline ktime_t
hrtimer_get_expires(const hrtimer *timer)
{
	return timer->node.expires;
}

inline ktime_t
hrtimer_get_softexpires(const hrtimer *timer)
{
	return timer->soft_expires;
}

inline void
hrtimer_set_expires(hrtimer *timer, ktime_t time)
{
	timer->node.expires = time;
	timer->soft_expires = time;
}

inline void
hrtimer_set_expires_range_ns(hrtimer *timer, ktime_t time, u64 slack_ns)
{
	timer->soft_expires = time;
	// Without slack a time that is not negative is its own sum: no saturating add.
	timer->node.expires = slack_ns == 0 && time >= 0
		? time : ktime_add_safe(time, static_cast<ktime_t>(slack_ns));
}

inline ktime_t
hrtimer_cb_get_time(const hrtimer *timer)
{
	return timer->base->get_time();
}

// The clocks of the realtime, boot and TAI queues.
[[nodiscard]] ktime_t clock_read_real();
[[nodiscard]] ktime_t clock_read_boot();
[[nodiscard]] ktime_t clock_read_tai();

// Sleeping (needs the scheduler).
void hrtimer_init_sleeper(hrtimer_sleep_record *sleeper, task_struct *task);
[[nodiscard]] int schedule_hrtimeout_clock(ktime_t *expires, u64 slack_ns, hrtimer_mode mode,
					   s32 clock_id);
[[nodiscard]] int schedule_hrtimeout_range(ktime_t *expires, u64 slack_ns, hrtimer_mode mode);
[[nodiscard]] int schedule_hrtimeout(ktime_t *expires, hrtimer_mode mode);
void usleep_range(unsigned long min_us, unsigned long max_us);
[[nodiscard]] long hrtimer_nanosleep_core(const timespec *request, user_ptr<timespec> rmtp,
					  hrtimer_mode mode, s32 clock_id);
[[nodiscard]] long hrtimer_nanosleep_resume(restart_record *restart);
// nanosleep (o32 4166).
[[nodiscard]] long sys_nanosleep(user_ptr<const timespec> rqtp, user_ptr<timespec> rmtp);

// Hooks of the tick layer and the softirqs.
void hrtimer_expire_interrupt(clockevent *dev);
void hrtimer_run_tick_queues();
void hrtimer_try_switch_highres();
void hrtimer_softirq_run(softirq_action *self);
// After the wall clock was set or moved; the _later form from atomic context.
void clocks_changed_notify();
void clocks_changed_later();
void hrtimers_resume();
// Boot-time set-up of the queues and the HRTIMER softirq.
void hrtimer_bases_init();

} // namespace kernel

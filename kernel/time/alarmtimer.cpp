// Alarm timers: hrtimers on the realtime or boot-time clock whose alarms are also kept in
// one timer queue per base (what a suspend would look at to program a wake-up), and the
// POSIX alarm clocks 8 and 9, which fail: no real-time-clock device can wake the system.
// The platform device and driver "alarmtimer" stand where a suspend would arm that clock.
//
// Locking: a base's queue changes with interrupts disabled; alarm functions run in hrtimer
// context with interrupts disabled.
#include <kernel/device/platform_device.h>
#include <kernel/errno.h>
#include <kernel/init/initcall.h>
#include <kernel/irq/irqflags.h>
#include <kernel/printk/panic.h>
#include <kernel/time/alarmtimer.h>
#include <kernel/time/hrtimer.h>
#include <kernel/time/posix_timers.h>
#include <kernel/time/time.h>
#include <lib/compiler.h>
#include <lib/err.h>

namespace kernel {

namespace {

struct alarm_clock_base {
	timer_queue_head timerqueue;
	ktime_t (*gettime)();
	s32 base_clockid;
};

alarm_clock_base alarm_bases[ALARM_NUMTYPE] = {
	{{{nullptr}, nullptr}, clock_read_real, CLOCK_REALTIME},
	{{{nullptr}, nullptr}, clock_read_boot, CLOCK_BOOTTIME},
};

void
alarm_queue_insert(alarm_clock_base *base, alarm *self)
{
	if (self->state & ALARMTIMER_STATE_ENQUEUED)
		timerqueue_del(&base->timerqueue, &self->node);
	timerqueue_add(&base->timerqueue, &self->node);
	self->state |= ALARMTIMER_STATE_ENQUEUED;
}

void
alarm_queue_remove(alarm_clock_base *base, alarm *self)
{
	if (!(self->state & ALARMTIMER_STATE_ENQUEUED))
		return;
	timerqueue_del(&base->timerqueue, &self->node);
	self->state &= ~ALARMTIMER_STATE_ENQUEUED;
}

hrtimer_restart
alarm_hrtimer_expired(hrtimer *timer)
{
	alarm *self = container_of(timer, alarm, timer);
	alarm_clock_base *base = &alarm_bases[self->type];
	irq_guard guard;
	alarm_queue_remove(base, self);
	if (!self->function || self->function(self, base->gettime()) == ALARMTIMER_NORESTART)
		return HRTIMER_NORESTART;
	// The function may have moved the expiry.
	hrtimer_set_expires(&self->timer, self->node.expires);
	alarm_queue_insert(base, self);
	return HRTIMER_RESTART;
}

int
alarm_clock_refused(s32, timespec *)
{
	return -EINVAL;
}

int
alarm_timer_create(posix_timer *)
{
	return -ENOTSUPP;
}

int
alarm_timer_set(posix_timer *, int, const itimerspec *, itimerspec *)
{
	return -ENOTSUPP;
}

int
alarm_timer_delete(posix_timer *)
{
	return -ENOTSUPP;
}

long
alarm_clock_nanosleep(s32, int, const timespec *, user_ptr<timespec>)
{
	return -ENOTSUPP;
}

void
alarm_posix_timer_get(posix_timer *timer, itimerspec *out)
{
	ktime_t left = alarm_expires_remaining(&timer->it.alarm.alarmtimer);
	out->it_value = ktime_to_timespec(left > 0 ? left : 0);
	out->it_interval = ktime_to_timespec(timer->it.alarm.interval);
}

const posix_clock_entry alarm_clock = {
	.getres = alarm_clock_refused,
	.set = nullptr,
	.get = alarm_clock_refused,
	.adjust = nullptr,
	.timer_create = alarm_timer_create,
	.nanosleep = alarm_clock_nanosleep,
	.nanosleep_restart = nullptr,
	.timer_set = alarm_timer_set,
	.timer_delete = alarm_timer_delete,
	.timer_get = alarm_posix_timer_get,
};

} // namespace

void
alarm_init(alarm *self, alarmtimer_type type, alarmtimer_restart (*function)(alarm *, ktime_t))
{
	timerqueue_init(&self->node);
	hrtimer_init(&self->timer, alarm_bases[type].base_clockid, HRTIMER_MODE_ABS);
	self->timer.function = alarm_hrtimer_expired;
	self->function = function;
	self->type = type;
	self->state = 0;
}

int
alarm_start(alarm *self, ktime_t start)
{
	irq_guard guard;
	self->node.expires = start;
	alarm_queue_insert(&alarm_bases[self->type], self);
	return hrtimer_start(&self->timer, start, HRTIMER_MODE_ABS);
}

int
alarm_start_relative(alarm *self, ktime_t start)
{
	return alarm_start(self, start + alarm_bases[self->type].gettime());
}

void
alarm_restart(alarm *self)
{
	irq_guard guard;
	hrtimer_set_expires(&self->timer, self->node.expires);
	hrtimer_start_range_ns(&self->timer, self->node.expires, 0, HRTIMER_MODE_ABS);
	alarm_queue_insert(&alarm_bases[self->type], self);
}

int
alarm_try_to_cancel(alarm *self)
{
	irq_guard guard;
	int ret = hrtimer_try_to_cancel(&self->timer);
	if (ret >= 0)
		alarm_queue_remove(&alarm_bases[self->type], self);
	return ret;
}

int
alarm_cancel(alarm *self)
{
	for (;;) {
		int ret = alarm_try_to_cancel(self);
		if (ret >= 0)
			return ret;
	}
}

u64
alarm_forward(alarm *self, ktime_t now, ktime_t interval)
{
	if (interval < 0)
		panic("kernel/time/alarmtimer: negative interval %lld\n",
		      static_cast<long long>(interval));
	ktime_t delta = now - self->node.expires;
	// A zero interval cannot move the expiry past now.
	if (delta < 0 || !interval)
		return 0;

	u64 overruns = 1;
	if (delta >= interval) {
		overruns = static_cast<u64>(__ktime_divns(delta, interval));
		self->node.expires += static_cast<ktime_t>(overruns * static_cast<u64>(interval));
		if (self->node.expires > now)
			return overruns;
		overruns++;
	}
	self->node.expires += interval;
	return overruns;
}

u64
alarm_forward_now(alarm *self, ktime_t interval)
{
	return alarm_forward(self, alarm_bases[self->type].gettime(), interval);
}

ktime_t
alarm_expires_remaining(const alarm *self)
{
	return self->node.expires - alarm_bases[self->type].gettime();
}

namespace {

// A suspend would program the real-time clock for the first alarm; there is none.
int
alarmtimer_suspend(platform_device *, int)
{
	return 0;
}

platform_driver alarmtimer_driver = {
	.suspend = alarmtimer_suspend,
	.driver = {.name = "alarmtimer"},
};

int
alarmtimer_device_add()
{
	platform_device_description info = {};
	info.name = "alarmtimer";
	info.id = PLATFORM_DEVID_NONE;
	platform_device *pdev = platform_device_register_full(&info);
	return IS_ERR(pdev) ? int(PTR_ERR(pdev)) : 0;
}

} // namespace

__init int
alarmtimer_boot_init()
{
	posix_timers_register_clock(CLOCK_REALTIME_ALARM, &alarm_clock);
	posix_timers_register_clock(CLOCK_BOOTTIME_ALARM, &alarm_clock);
	int error = platform_driver_register(&alarmtimer_driver);
	if (error)
		return error;
	error = alarmtimer_device_add();
	if (error)
		platform_driver_unregister(&alarmtimer_driver);
	return error;
}
device_initcall(alarmtimer_boot_init);

} // namespace kernel

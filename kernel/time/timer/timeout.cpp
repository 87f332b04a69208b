// Jiffies-based sleeps: schedule_timeout and its state variants, msleep and
// msleep_interruptible. A timer on the sleeper's stack wakes it when the time is up.
//
// Until the scheduler exists there is nothing to give the processor to: schedule_timeout then
// returns at once as after an early wake-up, and msleep busy-waits for the time it promised.
#include <kernel/file/timerfd.h>
#include <kernel/irq/irq_work.h>
#include <kernel/irq/softirq.h>
#include <kernel/locking/rcu_head.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/printk/printk.h>
#include <kernel/random.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/sched_core.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/signal/signal_pending.h>
#include <kernel/time/delay.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/ktime.h>
#include <kernel/time/tick.h>
#include <kernel/time/time.h>
#include <kernel/time/timekeeping.h>
#include <kernel/time/timer.h>
#include <kernel/time/timex.h>
#include <kernel/types.h>
#include <kernel/uaccess/uaccess.h>
#include <kernel/uaccess/user_ptr.h>
#include <kernel/workqueue/work_queue.h>

namespace kernel {

namespace {

bool
scheduler_present()
{
	return get_current() != nullptr;
}

void
timer_wake_sleeper(unsigned long data)
{
	wake_up_process(reinterpret_cast<task_struct *>(data));
}

bool
current_signal_pending()
{
	return get_current() && signal_pending(get_current());
}

} // namespace

long
schedule_timeout(long timeout)
{
	if (timeout == MAX_SCHEDULE_TIMEOUT) {
		if (scheduler_present())
			schedule();
		return timeout;
	}
	if (timeout < 0) {
		printk(KERN_ERR "schedule_timeout: wrong timeout value %lx\n",
		       static_cast<unsigned long>(timeout));
		dump_stack();
		set_current_state(TASK_RUNNING);
		return 0;
	}

	unsigned long expire = timeout + jiffies;
	wheel_timer timer;
	setup_timer(&timer, timer_wake_sleeper, reinterpret_cast<unsigned long>(get_current()));
	mod_timer_pinned(&timer, expire);
	if (scheduler_present())
		schedule();
	del_timer(&timer);

	long left = static_cast<long>(expire - jiffies);
	return left < 0 ? 0 : left;
}

long
schedule_timeout_interruptible(long timeout)
{
	set_current_state(TASK_INTERRUPTIBLE);
	return schedule_timeout(timeout);
}

long
schedule_timeout_killable(long timeout)
{
	set_current_state(TASK_KILLABLE);
	return schedule_timeout(timeout);
}

long
schedule_timeout_uninterruptible(long timeout)
{
	set_current_state(TASK_UNINTERRUPTIBLE);
	return schedule_timeout(timeout);
}

void
msleep(unsigned int msecs)
{
	// The extra jiffy guarantees at least the requested time.
	unsigned long t = msecs_to_jiffies(msecs) + 1;
	if (!scheduler_present()) {
		for (unsigned long ms = jiffies_to_msecs(t); ms; ms--)
			__udelay(1000);
		return;
	}
	while (t)
		t = schedule_timeout_uninterruptible(t);
}

unsigned long
msleep_interruptible(unsigned int msecs)
{
	unsigned long t = msecs_to_jiffies(msecs) + 1;
	if (!scheduler_present()) {
		for (unsigned long ms = jiffies_to_msecs(t); ms; ms--)
			__udelay(1000);
		return 0;
	}
	while (t && !current_signal_pending())
		t = schedule_timeout_interruptible(t);
	return jiffies_to_msecs(t);
}

} // namespace kernel

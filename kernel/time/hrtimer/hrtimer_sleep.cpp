// Sleeping on high-resolution timers: the sleep record, the nanosleep family with its
// restart, schedule_hrtimeout and usleep_range.
//
// A sleeper marks itself interruptible, starts its timer and calls the scheduler until the
// timer fired or a signal came. An interrupted relative sleep reports the time left and
// leaves a restart record in its thread_info, so that restart_syscall sleeps on to the first
// call's expiry; an interrupted absolute one is simply restarted unless a handler ran.
#include <asm/thread_info.h>
#include <kernel/errno.h>
#include <kernel/file/timerfd.h>
#include <kernel/irq/irq_work.h>
#include <kernel/irq/irqflags.h>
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
#include <kernel/time/hrtimer.h>
#include <kernel/time/ktime.h>
#include <kernel/time/tick.h>
#include <kernel/time/time.h>
#include <kernel/time/timekeeping.h>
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

bool
current_signal_pending()
{
	return get_current() && signal_pending(get_current());
}

hrtimer_restart
hrtimer_sleeper_wakeup(hrtimer *timer)
{
	auto *sleeper = container_of(timer, hrtimer_sleep_record, timer);
	task_struct *task = sleeper->task;
	sleeper->task = nullptr;
	if (task)
		wake_up_process(task);
	return HRTIMER_NORESTART;
}

// Returns whether the timer fired (rather than a signal or a missing scheduler ending it).
bool
hrtimer_sleep_loop(hrtimer_sleep_record *sleeper, hrtimer_mode mode)
{
	hrtimer_init_sleeper(sleeper, get_current());
	do {
		set_current_state(TASK_INTERRUPTIBLE);
		hrtimer_start_range_ns(&sleeper->timer, hrtimer_get_softexpires(&sleeper->timer),
				       hrtimer_get_expires(&sleeper->timer) -
					       hrtimer_get_softexpires(&sleeper->timer),
				       mode);
		if (!hrtimer_active(&sleeper->timer))
			sleeper->task = nullptr;
		bool can_block = scheduler_present();
		if (sleeper->task && can_block)
			schedule();
		hrtimer_cancel(&sleeper->timer);
		mode = HRTIMER_MODE_ABS;
		if (!can_block)
			break;
	} while (sleeper->task && !current_signal_pending());
	set_current_state(TASK_RUNNING);
	return sleeper->task == nullptr;
}

// Copies the time left; 0 (nothing copied) when none is left, -EFAULT on a bad pointer.
long
hrtimer_copy_remaining(const hrtimer *timer, user_ptr<timespec> rmtp)
{
	ktime_t left = hrtimer_get_remaining(timer);
	if (left <= 0)
		return 0;
	timespec ts = ktime_to_timespec(left);
	if (copy_to_user(rmtp, &ts, sizeof(ts)))
		return -EFAULT;
	return 1;
}

ktime_t
restart_expiry(const restart_record *restart)
{
	return static_cast<ktime_t>(static_cast<u64>(restart->args[2]) |
				    static_cast<u64>(restart->args[3]) << 32);
}

void
restart_record_fill(restart_record *restart, s32 clock_id, user_ptr<timespec> rmtp,
		    ktime_t expiry)
{
	restart->fn = hrtimer_nanosleep_resume;
	restart->args[0] = static_cast<u32>(clock_id);
	restart->args[1] = static_cast<u32>(rmtp.unsafe_address());
	restart->args[2] = static_cast<u32>(expiry);
	restart->args[3] = static_cast<u32>(static_cast<u64>(expiry) >> 32);
}

// The caller's timer slack: none for real-time and deadline tasks, whose wake-ups must be
// exact.
u64
current_timer_slack()
{
	task_struct *task = get_current();
	return task->prio < 100 ? 0 : task->timer_slack_ns;
}

} // namespace

void
hrtimer_init_sleeper(hrtimer_sleep_record *sleeper, task_struct *task)
{
	sleeper->timer.function = hrtimer_sleeper_wakeup;
	sleeper->task = task;
}

long
hrtimer_nanosleep_core(const timespec *request, user_ptr<timespec> rmtp, hrtimer_mode mode,
		       s32 clock_id)
{
	hrtimer_sleep_record sleeper;
	hrtimer_init(&sleeper.timer, clock_id, mode);
	hrtimer_set_expires_range_ns(&sleeper.timer, timespec_to_ktime(*request),
				     current_timer_slack());
	if (hrtimer_sleep_loop(&sleeper, mode))
		return 0;
	if (mode == HRTIMER_MODE_ABS)
		return -ERESTARTNOHAND;
	if (rmtp.unsafe_address()) {
		long copied = hrtimer_copy_remaining(&sleeper.timer, rmtp);
		if (copied <= 0)
			return copied;
	}
	restart_record_fill(&current_thread_info()->restart, sleeper.timer.base->clock_id, rmtp,
			    hrtimer_get_expires(&sleeper.timer));
	return -ERESTART_RESTARTBLOCK;
}

long
hrtimer_nanosleep_resume(restart_record *restart)
{
	hrtimer_sleep_record sleeper;
	hrtimer_init(&sleeper.timer, static_cast<s32>(restart->args[0]), HRTIMER_MODE_ABS);
	hrtimer_set_expires(&sleeper.timer, restart_expiry(restart));
	if (hrtimer_sleep_loop(&sleeper, HRTIMER_MODE_ABS))
		return 0;
	user_ptr<timespec> rmtp(restart->args[1]);
	if (rmtp.unsafe_address()) {
		long copied = hrtimer_copy_remaining(&sleeper.timer, rmtp);
		if (copied <= 0)
			return copied;
	}
	return -ERESTART_RESTARTBLOCK;
}

long
sys_nanosleep(user_ptr<const timespec> rqtp, user_ptr<timespec> rmtp)
{
	timespec request;
	if (copy_from_user(&request, rqtp, sizeof(request)))
		return -EFAULT;
	if (!timespec_valid(&request))
		return -EINVAL;
	return hrtimer_nanosleep_core(&request, rmtp, HRTIMER_MODE_REL, CLOCK_MONOTONIC);
}

int
schedule_hrtimeout_clock(ktime_t *expires, u64 slack_ns, hrtimer_mode mode, s32 clock_id)
{
	if (!expires) {
		if (scheduler_present())
			schedule();
		return -EINTR;
	}
	if (!*expires) {
		set_current_state(TASK_RUNNING);
		return 0;
	}
	hrtimer_sleep_record sleeper;
	hrtimer_init(&sleeper.timer, clock_id, mode);
	hrtimer_init_sleeper(&sleeper, get_current());
	// The start sets the expiry with its slack.
	hrtimer_start_range_ns(&sleeper.timer, *expires, slack_ns, mode);
	if (!hrtimer_active(&sleeper.timer))
		sleeper.task = nullptr;
	if (sleeper.task && scheduler_present())
		schedule();
	hrtimer_cancel(&sleeper.timer);
	set_current_state(TASK_RUNNING);
	return sleeper.task ? -EINTR : 0;
}

int
schedule_hrtimeout_range(ktime_t *expires, u64 slack_ns, hrtimer_mode mode)
{
	return schedule_hrtimeout_clock(expires, slack_ns, mode, CLOCK_MONOTONIC);
}

int
schedule_hrtimeout(ktime_t *expires, hrtimer_mode mode)
{
	return schedule_hrtimeout_clock(expires, 0, mode, CLOCK_MONOTONIC);
}

void
usleep_range(unsigned long min_us, unsigned long max_us)
{
	if (!scheduler_present()) {
		__udelay(min_us);
		return;
	}
	ktime_t expires = static_cast<u32>(min_us * 1000);
	u64 slack = static_cast<u32>((max_us - min_us) * 1000);
	set_current_state(TASK_UNINTERRUPTIBLE);
	(void)schedule_hrtimeout_range(&expires, slack, HRTIMER_MODE_REL);
}

} // namespace kernel

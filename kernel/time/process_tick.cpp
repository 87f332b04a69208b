// The per-tick work for the task the tick interrupted, in the order the rest of the kernel
// relies on: CPU-time charge, low-resolution hrtimers, the wheel's softirq, RCU, interrupt
// work, the scheduler's tick, and last the CPU-time timers.
#include <kernel/file/timerfd.h>
#include <kernel/irq/hardirq.h>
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
#include <kernel/time/hrtimer.h>
#include <kernel/time/ktime.h>
#include <kernel/time/posix_timers.h>
#include <kernel/time/tick.h>
#include <kernel/time/timekeeping.h>
#include <kernel/time/timer.h>
#include <kernel/time/timex.h>
#include <kernel/types.h>
#include <kernel/uaccess/uaccess.h>
#include <kernel/uaccess/user_ptr.h>
#include <kernel/workqueue/work_queue.h>

namespace kernel {

void
process_tick(int user_tick)
{
	task_struct *task = get_current();

	if (task)
		cputime_account_tick(task, user_tick);
	hrtimer_run_tick_queues();
	softirq_raise(TIMER_SOFTIRQ);
	rcu_tick_check(0, user_tick);
	if (preempt_count() & HARDIRQ_MASK)
		irq_work_from_tick();
	sched_tick();
	if (task)
		cpu_timers_tick_check(task);
}

} // namespace kernel

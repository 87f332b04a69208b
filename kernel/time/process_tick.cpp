// The per-tick work for the task the tick interrupted, in the order the rest of the kernel
// relies on: CPU-time charge, low-resolution hrtimers, the wheel's softirq, RCU, interrupt
// work, the scheduler's tick, and last the CPU-time timers.
#include <kernel/irq/hardirq.h>
#include <kernel/irq/softirq.h>
#include <kernel/sched/sched.h>
#include <kernel/time/hrtimer.h>
#include <kernel/time/posix_timers.h>
#include <kernel/time/timer.h>

#include "timer/timer_services.h"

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

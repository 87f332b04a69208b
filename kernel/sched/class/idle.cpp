// The idle loop, the body of the idle task once start-up has handed over to the first
// threads: wait for an interrupt while nothing asks for the processor, then schedule.
//
// The wait routine tests the need-resched flag and waits inside a region that the interrupt
// entry rewinds to its start, so a wake-up that lands between the last test and the wait
// instruction is never slept through.
#include <asm/traps.h>
#include <kernel/irq/irqflags.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/printk/bug.h>
#include <kernel/sched/cond_resched.h>
#include <kernel/sched/sched_core.h>
#include <kernel/sched/sched_sleep.h>

namespace kernel {

void
idle_hook_prepare()
{
}

void
idle_hook_enter()
{
}

void
idle_hook_exit()
{
}

namespace {

void
idle_wait_once()
{
	local_irq_disable();
	idle_hook_enter();
	if (need_resched()) {
		local_irq_enable();
	} else {
		rcu_idle_enter();
		if (!need_resched())
			arch_cpu_idle();
		else
			local_irq_enable();
		if (irqs_disabled()) {
			static bool warned;
			if (!warned) {
				warned = true;
				warn_slowpath_null("kernel/sched/idle", __LINE__);
			}
			local_irq_enable();
		}
		rcu_idle_exit();
	}
	idle_hook_exit();
}

} // namespace

void
idle_loop_run()
{
	idle_hook_prepare();
	for (;;) {
		while (!need_resched())
			idle_wait_once();
		schedule_preempt_off();
	}
}

} // namespace kernel

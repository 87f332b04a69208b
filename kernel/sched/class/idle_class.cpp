// The idle class, last in precedence: it always has the idle task to offer, so the pick of
// the switch always finds a task. The idle task is never enqueued: start-up makes it
// current directly.
#include <kernel/irq/irqflags.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/sched.h>

#include "../sched.h"

namespace kernel {

namespace {

task_struct *
idle_pick_next_task(run_queue *rq, task_struct *prev)
{
	if (prev->sched_class->put_prev_task)
		prev->sched_class->put_prev_task(rq, prev);
	return rq->idle;
}

// Whatever becomes runnable is more important than idling.
void
idle_check_preempt_curr(run_queue *rq, task_struct *, int)
{
	rq_resched_current(rq);
}

void
idle_dequeue_task(run_queue *, task_struct *, int)
{
	local_irq_enable();
	printk(KERN_ERR "bad: scheduling from the idle thread!\n");
	dump_stack();
	local_irq_disable();
}

void
idle_put_prev_task(run_queue *, task_struct *)
{
}

void
idle_set_curr_task(run_queue *)
{
}

void
idle_task_tick(run_queue *, task_struct *, int)
{
}

void
idle_update_curr(run_queue *)
{
}

unsigned int
idle_get_rr_interval(run_queue *, task_struct *)
{
	return 0;
}

[[noreturn]] void
idle_switched_to(run_queue *, task_struct *)
{
	panic("kernel/sched/idle: no task can move into the idle class");
}

[[noreturn]] void
idle_prio_changed(run_queue *, task_struct *, int)
{
	panic("kernel/sched/idle: the idle task's priority cannot change");
}

} // namespace

const scheduling_class idle_class = {
	.next = nullptr,
	.enqueue_task = nullptr,
	.dequeue_task = idle_dequeue_task,
	.yield_task = nullptr,
	.yield_to_task = nullptr,
	.check_preempt_curr = idle_check_preempt_curr,
	.pick_next_task = idle_pick_next_task,
	.put_prev_task = idle_put_prev_task,
	.set_curr_task = idle_set_curr_task,
	.task_tick = idle_task_tick,
	.task_fork = nullptr,
	.task_dead = nullptr,
	.switched_from = nullptr,
	.switched_to = idle_switched_to,
	.prio_changed = idle_prio_changed,
	.get_rr_interval = idle_get_rr_interval,
	.update_curr = idle_update_curr,
};

} // namespace kernel

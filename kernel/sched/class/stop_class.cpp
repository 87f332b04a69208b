// The stop class, first in precedence: it runs the run queue's stop task, which preempts
// everything. A single processor never installs one, so the class only ever answers none,
// but its operations are complete.
#include <kernel/printk/panic.h>
#include <kernel/sched/sched.h>

#include "../sched.h"

namespace kernel {

namespace {

task_struct *
stop_pick_next_task(run_queue *rq, task_struct *prev)
{
	task_struct *stop = rq->stop;
	// An installed stop task with a zero rq_state is passed over too. Returning before prev is
	// touched leaves its accounting to whichever class does supply the next task.
	if (!stop || !stop->rq_state)
		return nullptr;
	if (prev->sched_class->put_prev_task)
		prev->sched_class->put_prev_task(rq, prev);
	stop->fair.exec_start = rq->clock_task;
	return stop;
}

void
stop_enqueue_task(run_queue *rq, task_struct *, int)
{
	// There is no list to link into, since the pick finds the task through rq->stop; only the
	// runnable count changes.
	rq->nr_running++;
}

void
stop_dequeue_task(run_queue *rq, task_struct *, int)
{
	rq->nr_running--;
}

void
stop_put_prev_task(run_queue *rq, task_struct *)
{
	// Charges rq->curr and ignores the task passed in, so it must run while curr is still the
	// outgoing task.
	task_struct *curr = rq->curr;
	s64 delta = s64(rq->clock_task - curr->fair.exec_start);
	// A clock behind the stamp counts as no time: with exec_start 500 and clock_task 480, delta is
	// -20, which the cast to u64 would turn into a huge runtime.
	if (delta < 0)
		delta = 0;
	curr->fair.sum_exec_runtime += u64(delta);
	curr->fair.exec_start = rq->clock_task;
}

void
stop_set_curr_task(run_queue *rq)
{
	rq->stop->fair.exec_start = rq->clock_task;
}

void
stop_nothing(run_queue *, task_struct *, int)
{
}

// Runtime is charged only when the task is put, so sum_exec_runtime lags while the stop task runs.
void
stop_update_curr(run_queue *)
{
}

unsigned int
stop_get_rr_interval(run_queue *, task_struct *)
{
	return 0;
}

[[noreturn]] void
stop_yield_task(run_queue *)
{
	panic("kernel/sched/stop: the stop task cannot yield");
}

[[noreturn]] void
stop_switched_to(run_queue *, task_struct *)
{
	panic("kernel/sched/stop: no task can move into the stop class");
}

[[noreturn]] void
stop_prio_changed(run_queue *, task_struct *, int)
{
	panic("kernel/sched/stop: no task can change priority in the stop class");
}

} // namespace

const scheduling_class stop_class = {
	.next = &deadline_class,
	.enqueue_task = stop_enqueue_task,
	.dequeue_task = stop_dequeue_task,
	.yield_task = stop_yield_task,
	.yield_to_task = nullptr,
	.check_preempt_curr = stop_nothing,
	.pick_next_task = stop_pick_next_task,
	.put_prev_task = stop_put_prev_task,
	.set_curr_task = stop_set_curr_task,
	.task_tick = stop_nothing,
	.task_fork = nullptr,
	.task_dead = nullptr,
	.switched_from = nullptr,
	.switched_to = stop_switched_to,
	.prio_changed = stop_prio_changed,
	.get_rr_interval = stop_get_rr_interval,
	.update_curr = stop_update_curr,
};

} // namespace kernel

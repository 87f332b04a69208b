// Rescuers: the thread of a queue made for memory reclaim. When a pool cannot get a new
// worker for a while (its manager's rescue timer fires), every queue with items waiting in
// that pool is asked for help, and its rescuer runs those items itself, so that reclaim
// makes progress even when no thread can be created.
//
// Locks: the rescue-request lists with interrupts disabled, like the pools.
#include <kernel/irq/irqflags.h>
#include <kernel/sched/completion.h>
#include <kernel/sched/cond_resched.h>
#include <kernel/sched/exit.h>
#include <kernel/sched/fork.h>
#include <kernel/sched/kthread.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/sched_core.h>
#include <kernel/sched/sched_policy.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/signal/signal.h>
#include <kernel/time/jiffies.h>
#include <uapi/sched_attr.h>

#include "workqueue_internal.h"

namespace kernel {

namespace {

bool
pool_needs_worker(work_pool *pool)
{
	return need_more_worker(pool) && !pool->nr_idle;
}

// Asks the rescuer of the item's queue for help; interrupts disabled.
void
send_rescue_request(work_struct *work)
{
	pool_workqueue *pwq = get_work_pwq(work);
	workqueue_struct *wq = pwq->wq;
	if (!wq->rescuer || !list_empty(&pwq->mayday_node))
		return;
	pwq_get(pwq);
	list_add_tail(&pwq->mayday_node, &wq->maydays);
	wake_up_process(wq->rescuer->task);
}

// Runs the items of one pool_workqueue that wait in its pool; interrupts disabled.
void
rescue_pwq(worker *rescuer, pool_workqueue *pwq)
{
	work_pool *pool = pwq->pool;
	rescuer->pool = pool;
	WQ_WARN_ONCE(!list_empty(&rescuer->scheduled));
	list_link *pos = pool->worklist.next;
	while (pos != &pool->worklist) {
		work_struct *work = container_of(pos, work_struct, entry);
		if (get_work_pwq(work) != pwq) {
			pos = pos->next;
			continue;
		}
		work_struct *next = nullptr;
		move_linked_works(work, &rescuer->scheduled, &next);
		pos = next ? &next->entry : &pool->worklist;
	}
	worker_process_scheduled(rescuer);
	pwq_put(pwq);
	if (need_more_worker(pool))
		wake_up_worker(pool);
	rescuer->pool = nullptr;
}

} // namespace

void
pool_rescue_timeout(unsigned long data)
{
	auto *pool = reinterpret_cast<work_pool *>(data);
	irq_guard guard;
	if (pool_needs_worker(pool)) {
		work_struct *work;
		list_for_each_entry(work, &pool->worklist, entry)
			send_rescue_request(work);
	}
	mod_timer(&pool->mayday_timer, jiffies + MAYDAY_INTERVAL);
}

int
rescuer_main(void *arg)
{
	auto *rescuer = static_cast<worker *>(arg);
	workqueue_struct *wq = rescuer->rescue_wq;
	set_user_nice(rescuer->task, RESCUER_NICE_LEVEL);
	rescuer->task->task_flags |= TF_WQ_WORKER;
	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		// Requests made before the stop are still served.
		bool should_stop = kthread_should_stop();
		local_irq_disable();
		while (!list_empty(&wq->maydays)) {
			pool_workqueue *pwq = list_first_entry(&wq->maydays, pool_workqueue, mayday_node);
			list_del_init(&pwq->mayday_node);
			work_pool *pool = pwq->pool;	// pwq may go with the request's reference
			set_current_state(TASK_RUNNING);
			local_irq_enable();
			worker_attach_to_pool(rescuer, pool);
			local_irq_disable();
			rescue_pwq(rescuer, pwq);
			local_irq_enable();
			worker_detach_from_pool(rescuer, pool);
			local_irq_disable();
		}
		local_irq_enable();
		if (should_stop) {
			set_current_state(TASK_RUNNING);
			rescuer->task->task_flags &= ~TF_WQ_WORKER;
			return 0;
		}
		WQ_WARN_ONCE(!(rescuer->flags & WORKER_NOT_RUNNING));
		schedule();
	}
}

} // namespace kernel

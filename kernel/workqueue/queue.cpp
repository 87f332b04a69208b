// Queueing work items, at once or after a delay, taking them back (the pending bit belongs
// to whoever set it, until the item is on a list), cancelling, and the in-flight accounting
// of pool_workqueues that flushing relies on.
//
// Every step here runs with interrupts disabled, which is the pool lock on this processor.
#include <kernel/errno.h>
#include <kernel/irq/hardirq.h>
#include <kernel/irq/irqflags.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/completion.h>
#include <kernel/sched/cond_resched.h>
#include <kernel/sched/exit.h>
#include <kernel/sched/fork.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/sched_core.h>
#include <kernel/sched/sched_policy.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/sched/wait.h>
#include <kernel/signal/signal.h>
#include <kernel/time/jiffies.h>
#include <kernel/workqueue/work_queue.h>
#include <uapi/sched_attr.h>

#include "workqueue_internal.h"

namespace kernel {

wait_queue_head cancel_waitq = {{&cancel_waitq.task_list, &cancel_waitq.task_list}};
bool wq_warned_queue_while_draining;

namespace {

bool
test_and_set_pending(work_struct *work)
{
	return __atomic_fetch_or(&work->data, WORK_STRUCT_PENDING, __ATOMIC_SEQ_CST) &
	       WORK_STRUCT_PENDING;
}

void
set_work_data(work_struct *work, unsigned long data)
{
	__atomic_store_n(&work->data, data, __ATOMIC_SEQ_CST);
}

void
set_work_pool_and_keep_pending(work_struct *work, int pool_id)
{
	set_work_data(work, (static_cast<unsigned long>(pool_id) << WORK_OFFQ_POOL_SHIFT) |
		WORK_STRUCT_PENDING);
}

bool
work_is_canceling(work_struct *work)
{
	unsigned long data = work->data;
	return !(data & WORK_STRUCT_PWQ) && (data & WORK_OFFQ_CANCELING);
}

// A draining queue takes items only from its own running items (the chain being drained).
bool
queue_refuses(workqueue_struct *wq)
{
	if (!(wq->flags & __WQ_DRAINING))
		return false;
	worker *w = current_wq_worker();
	return !w || !w->current_pwq || w->current_pwq->wq != wq;
}

pool_workqueue *
pick_pwq(workqueue_struct *wq)
{
	if (!(wq->flags & WQ_UNBOUND))
		return wq->cpu_pwqs;
	return wq->numa_pwq_tbl[0];
}

} // namespace

void
set_work_pool_and_clear_pending(work_struct *work, int pool_id)
{
	set_work_data(work, static_cast<unsigned long>(pool_id) << WORK_OFFQ_POOL_SHIFT);
}

void
pwq_get(pool_workqueue *pwq)
{
	WQ_WARN_ONCE(pwq->refcnt <= 0);
	pwq->refcnt++;
}

void
pwq_put(pool_workqueue *pwq)
{
	if (--pwq->refcnt)
		return;
	if (WQ_WARN_ONCE(!(pwq->wq->flags & WQ_UNBOUND)))
		return;
	// The release sleeps on mutexes, so it runs from a worker of system_wq.
	queue_work_on(WORK_CPU_UNBOUND, system_wq, &pwq->unbound_release_work);
}

void
pwq_put_unlocked(pool_workqueue *pwq)
{
	if (!pwq)
		return;
	irq_guard guard;
	pwq_put(pwq);
}

void
work_insert(pool_workqueue *pwq, work_struct *work, list_link *head, unsigned long extra)
{
	work_pool *pool = pwq->pool;
	set_work_data(work, reinterpret_cast<unsigned long>(pwq) | WORK_STRUCT_PENDING |
		WORK_STRUCT_PWQ | extra);
	list_add_tail(&work->entry, head);
	pwq_get(pwq);
	if (!atomic_read(&pool->nr_running))
		wake_up_worker(pool);
}

void
pwq_activate_delayed(work_struct *work)
{
	pool_workqueue *pwq = get_work_pwq(work);
	move_linked_works(work, &pwq->pool->worklist, nullptr);
	__atomic_fetch_and(&work->data, ~WORK_STRUCT_DELAYED, __ATOMIC_SEQ_CST);
	pwq->nr_active++;
}

namespace {

void
pwq_activate_first_delayed(pool_workqueue *pwq)
{
	pwq_activate_delayed(list_first_entry(&pwq->delayed_works, work_struct, entry));
}

} // namespace

void
pwq_dec_in_flight(pool_workqueue *pwq, int color)
{
	if (color != WORK_NO_COLOR) {
		pwq->nr_in_flight[color]--;
		pwq->nr_active--;
		if (!list_empty(&pwq->delayed_works) && pwq->nr_active < pwq->max_active)
			pwq_activate_first_delayed(pwq);
		if (pwq->flush_color == color && !pwq->nr_in_flight[color]) {
			pwq->flush_color = -1;
			if (atomic_dec_and_test(&pwq->wq->nr_pwqs_to_flush))
				complete(&pwq->wq->first_flusher->done);
		}
	}
	pwq_put(pwq);
}

// Returns whether the item went on a list; a refused item gives its pending bit back, so
// that it can be queued again later (it would otherwise stay pending for good).
static bool
queue_work_accept(int cpu, workqueue_struct *wq, work_struct *work)
{
	WQ_WARN_ONCE(!irqs_disabled());
	if (queue_refuses(wq)) {
		wq_warn_once(wq_warned_queue_while_draining, __LINE__);
		__atomic_fetch_and(&work->data, ~WORK_STRUCT_PENDING, __ATOMIC_SEQ_CST);
		return false;
	}
	(void)cpu;	// one processor: "any" and 0 are the same pools
retry:
	pool_workqueue *pwq = pick_pwq(wq);

	// Running right now on another pool for this queue: stay behind that run.
	work_pool *last_pool = work_get_pool(work);
	if (last_pool && last_pool != pwq->pool) {
		worker *w = find_worker_executing_work(last_pool, work);
		if (w && w->current_pwq->wq == wq)
			pwq = w->current_pwq;
	}
	if (!pwq->refcnt) {
		if (wq->flags & WQ_UNBOUND)
			goto retry;	// being replaced; the new one is installed already
		static bool warned;
		if (!warned) {
			warned = true;
			printk(KERN_WARNING "workqueue: per-cpu pwq for %s on cpu%d has 0 refcnt",
				wq->name, 0);
		}
	}
	if (WQ_WARN_ONCE(!list_empty(&work->entry)))
		return false;

	pwq->nr_in_flight[pwq->work_color]++;
	unsigned long flags = work_color_to_flags(pwq->work_color);
	list_link *head;
	if (pwq->nr_active < pwq->max_active) {
		pwq->nr_active++;
		head = &pwq->pool->worklist;
	} else {
		flags |= WORK_STRUCT_DELAYED;
		head = &pwq->delayed_works;
	}
	work_insert(pwq, work, head, flags);
	return true;
}

void
queue_work_locked(int cpu, workqueue_struct *wq, work_struct *work)
{
	assert_irqs_disabled();
	(void)queue_work_accept(cpu, wq, work);
}

bool
queue_work_on(int cpu, workqueue_struct *wq, work_struct *work)
{
	irq_guard guard;
	if (test_and_set_pending(work))
		return false;
	return queue_work_accept(cpu, wq, work);
}

bool
queue_work(workqueue_struct *wq, work_struct *work)
{
	return queue_work_on(WORK_CPU_UNBOUND, wq, work);
}

bool
schedule_work(work_struct *work)
{
	return queue_work_on(WORK_CPU_UNBOUND, system_wq, work);
}

void
delayed_work_timer_fn(unsigned long data)
{
	auto *dwork = reinterpret_cast<delayed_work *>(data);
	irq_guard guard;
	queue_work_locked(dwork->cpu, dwork->wq, &dwork->work);
}

namespace {

// Puts a delayed item the caller owns (pending set) on its timer, or queues it at once for
// a delay of 0. Interrupts disabled.
bool
delayed_work_arm(int cpu, workqueue_struct *wq, delayed_work *dwork, unsigned long delay)
{
	wheel_timer *timer = &dwork->timer;
	work_struct *work = &dwork->work;
	WQ_WARN_ONCE(timer->function != delayed_work_timer_fn ||
		     timer->data != reinterpret_cast<unsigned long>(dwork));
	WQ_WARN_ONCE(timer_pending(timer));
	WQ_WARN_ONCE(!list_empty(&work->entry));
	if (!delay)
		return queue_work_accept(cpu, wq, work);
	dwork->wq = wq;
	dwork->cpu = cpu;
	timer->expires = jiffies + delay;
	if (cpu == WORK_CPU_UNBOUND)
		add_timer(timer);
	else
		add_timer_on(timer, cpu);
	return true;
}

// Takes the pending bit of an item: 1 it was pending and is now the caller's, 0 it was idle
// and is now the caller's, -ENOENT someone cancels it, -EAGAIN try again. On 0 and 1 the
// interrupts stay disabled and *flags holds the state to restore.
int
work_grab_pending(work_struct *work, bool is_dwork, u32 *flags)
{
	*flags = local_irq_save();
	if (is_dwork) {
		auto *dwork = container_of(work, delayed_work, work);
		if (del_timer(&dwork->timer))
			return 1;
	}
	if (!test_and_set_pending(work))
		return 0;
	work_pool *pool = work_get_pool(work);
	pool_workqueue *pwq = get_work_pwq(work);
	if (pool && pwq && pwq->pool == pool) {
		// A delayed item is activated first, so that linked barriers go with it.
		if (work->data & WORK_STRUCT_DELAYED)
			pwq_activate_delayed(work);
		list_del_init(&work->entry);
		pwq_dec_in_flight(pwq, get_work_color(work));
		set_work_pool_and_keep_pending(work, pool->id);
		return 1;
	}
	local_irq_restore(*flags);
	if (work_is_canceling(work))
		return -ENOENT;
	return -EAGAIN;
}

struct cancel_waiter {
	wait_queue_entry wait;
	work_struct *work;
};

int
cancel_wait_wake(wait_queue_entry *entry, unsigned int mode, int sync, void *key)
{
	auto *waiter = container_of(entry, cancel_waiter, wait);
	if (waiter->work != key)
		return 0;
	return autoremove_wake_function(entry, mode, sync, key);
}

bool
work_cancel_sync(work_struct *work, bool is_dwork)
{
	u32 flags;
	int ret;
	do {
		ret = work_grab_pending(work, is_dwork, &flags);
		if (ret == -ENOENT) {
			// Another task cancels it: wait until that cancel is over.
			cancel_waiter waiter;
			init_waitqueue_func_entry(&waiter.wait, get_current(), cancel_wait_wake);
			waiter.work = work;
			prepare_to_wait_exclusive(&cancel_waitq, &waiter.wait, TASK_UNINTERRUPTIBLE);
			if (work_is_canceling(work))
				schedule();
			finish_wait(&cancel_waitq, &waiter.wait);
		}
	} while (ret < 0);

	set_work_data(work, (static_cast<unsigned long>(get_work_pool_id(work)) <<
		WORK_OFFQ_POOL_SHIFT) | WORK_OFFQ_CANCELING | WORK_STRUCT_PENDING);
	local_irq_restore(flags);
	flush_work(work);
	set_work_data(work, WORK_STRUCT_NO_POOL);
	if (waitqueue_active(&cancel_waitq))
		__wake_up(&cancel_waitq, TASK_NORMAL, 1, work);
	return ret;
}

} // namespace

bool
queue_delayed_work_on(int cpu, workqueue_struct *wq, delayed_work *dwork, unsigned long delay)
{
	irq_guard guard;
	if (test_and_set_pending(&dwork->work))
		return false;
	return delayed_work_arm(cpu, wq, dwork, delay);
}

bool
queue_delayed_work(workqueue_struct *wq, delayed_work *dwork, unsigned long delay)
{
	return queue_delayed_work_on(WORK_CPU_UNBOUND, wq, dwork, delay);
}

bool
schedule_delayed_work(delayed_work *dwork, unsigned long delay)
{
	return queue_delayed_work_on(WORK_CPU_UNBOUND, system_wq, dwork, delay);
}

bool
mod_delayed_work_on(int cpu, workqueue_struct *wq, delayed_work *dwork, unsigned long delay)
{
	u32 flags;
	int ret;
	do
		ret = work_grab_pending(&dwork->work, true, &flags);
	while (ret == -EAGAIN);
	if (ret >= 0) {
		(void)delayed_work_arm(cpu, wq, dwork, delay);
		local_irq_restore(flags);
	}
	return ret == 1 || ret == -ENOENT;
}

bool
mod_delayed_work(workqueue_struct *wq, delayed_work *dwork, unsigned long delay)
{
	return mod_delayed_work_on(WORK_CPU_UNBOUND, wq, dwork, delay);
}

bool
cancel_delayed_work(delayed_work *dwork)
{
	u32 flags;
	int ret;
	do
		ret = work_grab_pending(&dwork->work, true, &flags);
	while (ret == -EAGAIN);
	if (ret == -ENOENT)
		return false;
	WQ_WARN_ONCE(!work_pending(&dwork->work));
	set_work_pool_and_clear_pending(&dwork->work, get_work_pool_id(&dwork->work));
	local_irq_restore(flags);
	return ret;
}

bool
cancel_work_sync(work_struct *work)
{
	return work_cancel_sync(work, false);
}

bool
cancel_delayed_work_sync(delayed_work *dwork)
{
	return work_cancel_sync(&dwork->work, true);
}

bool
flush_delayed_work(delayed_work *dwork)
{
	{
		irq_guard guard;
		if (del_timer(&dwork->timer))
			queue_work_locked(dwork->cpu, dwork->wq, &dwork->work);
	}
	return flush_work(&dwork->work);
}

unsigned int
work_busy(work_struct *work)
{
	unsigned int ret = 0;
	if (work_pending(work))
		ret |= WORK_BUSY_PENDING;
	irq_guard guard;
	work_pool *pool = work_get_pool(work);
	if (pool && find_worker_executing_work(pool, work))
		ret |= WORK_BUSY_RUNNING;
	return ret;
}

int
execute_in_process_context(work_func_t fn, execute_work *ew)
{
	if (!in_interrupt()) {
		fn(&ew->work);
		return 0;
	}
	INIT_WORK(&ew->work, fn);
	schedule_work(&ew->work);
	return 1;
}

} // namespace kernel

// Kthread workers: one kernel thread that runs queued items one at a time, in queueing
// order. A flush is an item of its own, queued behind what it waits for, whose function
// completes the flusher's completion.
//
// Locks: the worker's list, its task and the item being run change with interrupts disabled.
#include <kernel/irq/irqflags.h>
#include <kernel/printk/bug.h>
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
#include <uapi/sched_attr.h>

namespace kernel {

namespace {

struct kthread_flush_work {
	kthread_work work;
	completion done;
};

void
kthread_flush_done(kthread_work *work)
{
	complete(&container_of(work, kthread_flush_work, work)->done);
}

void
flush_item_init(kthread_flush_work *flush)
{
	init_kthread_work(&flush->work, kthread_flush_done);
	init_completion(&flush->done);
}

// Puts work on the worker's list before pos; interrupts disabled.
void
insert_work_locked(kthread_worker *worker, kthread_work *work, list_link *pos)
{
	assert_irqs_disabled();
	list_add_tail(&work->node, pos);
	work->worker = worker;
	if (!worker->current_work && worker->task)
		wake_up_process(worker->task);
}

} // namespace

void
__init_kthread_worker(kthread_worker *worker, const char *, void *)
{
	list_init(&worker->work_list);
	worker->task = nullptr;
	worker->current_work = nullptr;
}

int
kthread_worker_fn(void *arg)
{
	auto *worker = static_cast<kthread_worker *>(arg);
	static bool warned;
	if (worker->task && !warned) {
		warned = true;
		warn_slowpath_null("kernel/kthread", __LINE__);
	}
	worker->task = get_current();
	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		if (kthread_should_stop()) {
			set_current_state(TASK_RUNNING);
			irq_guard guard;
			worker->task = nullptr;
			return 0;
		}
		kthread_work *work = nullptr;
		{
			irq_guard guard;
			if (!list_empty(&worker->work_list)) {
				work = list_first_entry(&worker->work_list, kthread_work, node);
				list_del_init(&work->node);
			}
			worker->current_work = work;
		}
		if (work) {
			set_current_state(TASK_RUNNING);
			work->func(work);
		} else {
			schedule();
		}
	}
}

int
queue_kthread_work(kthread_worker *worker, kthread_work *work)
{
	irq_guard guard;
	if (!list_empty(&work->node))
		return 0;
	insert_work_locked(worker, work, &worker->work_list);
	return 1;
}

void
flush_kthread_work(kthread_work *work)
{
	kthread_flush_work flush;
	flush_item_init(&flush);
	for (;;) {
		kthread_worker *worker = work->worker;
		if (!worker)
			return;
		bool queued = false;
		{
			irq_guard guard;
			if (work->worker != worker)
				continue;	// moved to another worker meanwhile
			if (!list_empty(&work->node)) {
				insert_work_locked(worker, &flush.work, work->node.next);
				queued = true;
			} else if (worker->current_work == work) {
				insert_work_locked(worker, &flush.work, worker->work_list.next);
				queued = true;
			}
		}
		if (queued)
			wait_for_completion(&flush.done);
		return;
	}
}

void
flush_kthread_worker(kthread_worker *worker)
{
	kthread_flush_work flush;
	flush_item_init(&flush);
	queue_kthread_work(worker, &flush.work);
	wait_for_completion(&flush.done);
}

} // namespace kernel

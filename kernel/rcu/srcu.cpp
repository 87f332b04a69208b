// Sleepable RCU. Readers count themselves on one of two indices (bit 0 of completed) and may
// sleep inside; the writer side flips the index that new readers take and waits for the old
// index's count to drain, checking a sequence count too so that a reader that came and went
// between two reads of the lock counts cannot hide. Callbacks pass four batches: queue (new),
// check0 (waiting for the first zero check), check1 (for the second) and done (ready), driven
// by the domain's work or by a synchronous waiter. Batches change with interrupts disabled.
#include <kernel/irq/bottom_half.h>
#include <kernel/printk/bug.h>
#include <kernel/container_of.h>
#include <kernel/sched/completion.h>
#include <kernel/sched/cond_resched.h>
#include <kernel/time/delay.h>
#include <kernel/errno.h>
#include <kernel/irq/irqflags.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/locking/srcu.h>
#include <kernel/workqueue/work_queue.h>

namespace kernel {

namespace {

constexpr int expedited_trycount = 12;
constexpr int normal_trycount = 2;
constexpr int callbacks_per_run = 10;

void
batch_init(srcu_batch *b)
{
	b->head = nullptr;
	b->tail = &b->head;
}

bool
batch_empty(const srcu_batch *b)
{
	return b->head == nullptr;
}

void
batch_queue(srcu_batch *b, rcu_head *head)
{
	head->next = nullptr;
	*b->tail = head;
	b->tail = &head->next;
}

rcu_head *
batch_dequeue(srcu_batch *b)
{
	rcu_head *head = b->head;
	if (!head)
		return nullptr;
	b->head = head->next;
	if (!b->head)
		b->tail = &b->head;
	return head;
}

// Appends all of from to to and leaves from empty.
void
batch_move_all(srcu_batch *from, srcu_batch *to)
{
	if (batch_empty(from))
		return;
	*to->tail = from->head;
	to->tail = from->tail;
	batch_init(from);
}

// The sums over the processors; there is one.
u32
lock_sum(srcu_struct *sp, int idx)
{
	return __atomic_load_n(&sp->counters->lock_count[idx], __ATOMIC_SEQ_CST);
}

u32
seq_sum(srcu_struct *sp, int idx)
{
	return __atomic_load_n(&sp->counters->seq[idx], __ATOMIC_SEQ_CST);
}

bool
srcu_try_zero(srcu_struct *sp, int idx, int trycount)
{
	for (;;) {
		u32 seq = seq_sum(sp, idx);
		if (lock_sum(sp, idx) == 0 && seq_sum(sp, idx) == seq)
			return true;
		if (--trycount <= 0)
			return false;
		__udelay(5);
	}
}

void
srcu_advance(srcu_struct *sp, int trycount)
{
	int idx = 1 - int(sp->completed & 1);
	if (batch_empty(&sp->check0) && batch_empty(&sp->check1))
		return;
	if (!srcu_try_zero(sp, idx, trycount))
		return;
	batch_move_all(&sp->check1, &sp->done);
	if (batch_empty(&sp->check0))
		return;
	// New readers switch index; the callbacks of check0 wait for the readers that still
	// hold the index they used to take.
	__atomic_add_fetch(&sp->completed, 1, __ATOMIC_SEQ_CST);
	batch_move_all(&sp->check0, &sp->check1);
	if (srcu_try_zero(sp, 1 - idx, trycount < 2 ? 2 : trycount))
		batch_move_all(&sp->check1, &sp->done);
}

void
srcu_invoke_done(srcu_struct *sp)
{
	for (int i = 0; i < callbacks_per_run; i++) {
		rcu_head *head;
		{
			irq_guard guard;
			head = batch_dequeue(&sp->done);
		}
		if (!head)
			return;
		local_bh_disable();
		head->func(head);
		local_bh_enable();
	}
}

bool
srcu_all_empty(srcu_struct *sp)
{
	return batch_empty(&sp->queue) && batch_empty(&sp->check0) &&
	       batch_empty(&sp->check1) && batch_empty(&sp->done);
}

// The domain's work: at once for new callbacks, a jiffy later for a retry while a reader is
// still inside. Before the system queues exist, synchronous waiters drive the batches.
bool
srcu_work_available()
{
	return system_power_efficient_wq != nullptr;
}

void
srcu_queue_work(srcu_struct *sp, unsigned long delay)
{
	if (srcu_work_available())
		(void)queue_delayed_work(system_power_efficient_wq, &sp->work, delay);
}

void
srcu_keep_running(srcu_struct *sp)
{
	bool idle;
	{
		irq_guard guard;
		idle = srcu_all_empty(sp);
		if (idle)
			sp->running = false;
	}
	if (!idle)
		srcu_queue_work(sp, 1);
}

struct srcu_waiter {
	rcu_head head;
	completion done;
	bool fired;
};

void
srcu_wake_waiter(rcu_head *head)
{
	auto *w = container_of(head, srcu_waiter, head);
	w->fired = true;
	complete(&w->done);
}

void
srcu_drive(srcu_struct *sp)
{
	{
		irq_guard guard;
		batch_move_all(&sp->queue, &sp->check0);
	}
	srcu_advance(sp, 1);
	srcu_invoke_done(sp);
}

void
srcu_wait(srcu_struct *sp, int trycount)
{
	srcu_waiter w;
	w.fired = false;
	w.head.func = srcu_wake_waiter;
	init_completion(&w.done);

	bool removed = false;
	local_irq_disable();
	if (sp->running) {
		batch_queue(&sp->queue, &w.head);
		local_irq_enable();
	} else {
		sp->running = true;
		batch_queue(&sp->check0, &w.head);
		local_irq_enable();
		srcu_advance(sp, trycount);
		irq_guard guard;
		if (sp->done.head == &w.head) {
			batch_dequeue(&sp->done);
			removed = true;
		}
	}
	if (removed) {
		srcu_keep_running(sp);
		return;
	}
	srcu_keep_running(sp);
	if (srcu_work_available()) {
		wait_for_completion(&w.done);
		return;
	}
	// No work queue and no scheduler: this is the only context, so the waiter runs the
	// domain's work itself until its callback has come through.
	while (!w.fired)
		srcu_drive(sp);
	srcu_keep_running(sp);
}

} // namespace

int
init_srcu_struct(srcu_struct *sp)
{
	sp->completed = 0;
	sp->running = false;
	batch_init(&sp->queue);
	batch_init(&sp->check0);
	batch_init(&sp->check1);
	batch_init(&sp->done);
	INIT_DELAYED_WORK(&sp->work, process_srcu);
	sp->counters = static_cast<srcu_counters *>(kzalloc(sizeof(srcu_counters), GFP_KERNEL));
	return sp->counters ? 0 : -ENOMEM;
}

void
cleanup_srcu_struct(srcu_struct *sp)
{
	if (!sp->counters)
		return;
	if (lock_sum(sp, 0) + lock_sum(sp, 1)) {
		// Readers are still inside: their counters must stay.
		warn_slowpath_null("kernel/rcu/srcu", 160);
		return;
	}
	// The domain may be freed next: its work must not stay queued or running.
	if (srcu_work_available())
		(void)cancel_delayed_work_sync(&sp->work);
	kfree(sp->counters);
	sp->counters = nullptr;
}

int
__srcu_read_lock(srcu_struct *sp)
{
	irq_guard guard;
	int idx = int(__atomic_load_n(&sp->completed, __ATOMIC_RELAXED) & 1);
	sp->counters->lock_count[idx]++;
	sp->counters->seq[idx]++;
	return idx;
}

void
__srcu_read_unlock(srcu_struct *sp, int idx)
{
	irq_guard guard;
	sp->counters->lock_count[idx]--;
}

u32
srcu_batches_completed(srcu_struct *sp)
{
	return sp->completed;
}

void
call_srcu(srcu_struct *sp, rcu_head *head, rcu_callback_fn func)
{
	head->func = func;
	bool start;
	{
		irq_guard guard;
		batch_queue(&sp->queue, head);
		start = !sp->running;
		if (start)
			sp->running = true;
	}
	if (start)
		srcu_queue_work(sp, 0);
}

void
process_srcu(work_struct *work)
{
	srcu_struct *sp = container_of(work, srcu_struct, work.work);
	srcu_drive(sp);
	srcu_keep_running(sp);
}

void
synchronize_srcu(srcu_struct *sp)
{
	srcu_wait(sp, rcu_expedited ? expedited_trycount : normal_trycount);
}

void
synchronize_srcu_expedited(srcu_struct *sp)
{
	srcu_wait(sp, expedited_trycount);
}

void
srcu_barrier(srcu_struct *sp)
{
	synchronize_srcu(sp);
}

} // namespace kernel

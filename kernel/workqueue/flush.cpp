// Waiting for work: for one item (a barrier item queued right behind it), for everything
// queued on a queue so far (flush colours), and until a queue is empty (draining).
//
// A queue hands out its work colour to new items; a flush takes the current colour, moves
// the work colour on and waits until no pool_workqueue has items of its colour in flight.
// Flushers queue up in colour order; the first one completes the others as their colours
// drain. With all 15 colours in use, further flushers wait on the overflow list and get a
// colour when one frees up. Flushes are serialised by the queue's mutex.
#include <kernel/irq/irqflags.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/printk.h>
#include <kernel/workqueue/work_queue.h>

#include "workqueue_internal.h"

namespace kernel {

namespace {

struct flush_barrier {
	work_struct work;
	completion done;
};

void
flush_barrier_func(work_struct *work)
{
	complete(&container_of(work, flush_barrier, work)->done);
}

// Queues barr right behind target (which is queued) or at the head of the running worker's
// scheduled list. Interrupts disabled.
void
insert_flush_barrier(pool_workqueue *pwq, flush_barrier *barr, work_struct *target, worker *runner)
{
	INIT_WORK(&barr->work, flush_barrier_func);
	__atomic_fetch_or(&barr->work.data, WORK_STRUCT_PENDING, __ATOMIC_SEQ_CST);
	init_completion(&barr->done);

	list_link *head;
	unsigned long linked = 0;
	if (runner) {
		head = runner->scheduled.next;
	} else {
		head = target->entry.next;
		// The barrier takes over the target's link to what follows.
		linked = target->data & WORK_STRUCT_LINKED;
		__atomic_fetch_or(&target->data, WORK_STRUCT_LINKED, __ATOMIC_SEQ_CST);
	}
	work_insert(pwq, &barr->work, head, work_color_to_flags(WORK_NO_COLOR) | linked);
}

bool
start_flush_work(work_struct *work, flush_barrier *barr)
{
	irq_guard guard;
	work_pool *pool = work_get_pool(work);
	if (!pool)
		return false;
	pool_workqueue *pwq = get_work_pwq(work);
	worker *runner = nullptr;
	if (pwq) {
		if (pwq->pool != pool)
			return false;
	} else {
		runner = find_worker_executing_work(pool, work);
		if (!runner)
			return false;
		pwq = runner->current_pwq;
	}
	insert_flush_barrier(pwq, barr, work, runner);
	return true;
}

} // namespace

bool
flush_work(work_struct *work)
{
	flush_barrier barr;
	if (!start_flush_work(work, &barr))
		return false;
	wait_for_completion(&barr.done);
	return true;
}

bool
flush_prep_pwqs(workqueue_struct *wq, int flush_color, int work_color)
{
	bool wait = false;
	if (flush_color >= 0) {
		WQ_WARN_ONCE(atomic_read(&wq->nr_pwqs_to_flush));
		atomic_set(&wq->nr_pwqs_to_flush, 1);
	}
	pool_workqueue *pwq;
	list_for_each_entry(pwq, &wq->pwqs, pwqs_node) {
		irq_guard guard;
		if (flush_color >= 0) {
			WQ_WARN_ONCE(pwq->flush_color != -1);
			if (pwq->nr_in_flight[flush_color]) {
				pwq->flush_color = flush_color;
				atomic_inc(&wq->nr_pwqs_to_flush);
				wait = true;
			}
		}
		if (work_color >= 0) {
			WQ_WARN_ONCE(work_color != work_next_color(pwq->work_color));
			pwq->work_color = work_color;
		}
	}
	if (flush_color >= 0 && atomic_dec_and_test(&wq->nr_pwqs_to_flush))
		complete(&wq->first_flusher->done);
	return wait;
}

namespace {

// The first flusher's part after its own colour drained: complete every flusher whose colour
// is done and hand the role on. The queue's mutex is held.
void
flush_cascade(workqueue_struct *wq)
{
	for (;;) {
		flush_waiter *next, *tmp;
		list_for_each_entry_safe(next, tmp, &wq->flusher_queue, list) {
			if (next->flush_color != wq->flush_color)
				break;
			list_del_init(&next->list);
			complete(&next->done);
		}
		WQ_WARN_ONCE(!list_empty(&wq->flusher_overflow) &&
			     wq->flush_color != work_next_color(wq->work_color));
		wq->flush_color = work_next_color(wq->flush_color);

		if (!list_empty(&wq->flusher_overflow)) {
			// A colour is free again: the overflowed flushers get it.
			list_for_each_entry(tmp, &wq->flusher_overflow, list)
				tmp->flush_color = wq->work_color;
			wq->work_color = work_next_color(wq->work_color);
			list_splice_tail_init(&wq->flusher_overflow, &wq->flusher_queue);
			flush_prep_pwqs(wq, -1, wq->work_color);
		}
		if (list_empty(&wq->flusher_queue)) {
			WQ_WARN_ONCE(wq->flush_color != wq->work_color);
			return;
		}
		WQ_WARN_ONCE(wq->flush_color == wq->work_color);
		next = list_first_entry(&wq->flusher_queue, flush_waiter, list);
		WQ_WARN_ONCE(wq->flush_color != next->flush_color);
		list_del_init(&next->list);
		wq->first_flusher = next;
		if (flush_prep_pwqs(wq, wq->flush_color, -1))
			return;	// that flusher goes on when its colour drains
		wq->first_flusher = nullptr;
	}
}

} // namespace

void
flush_workqueue(workqueue_struct *wq)
{
	flush_waiter self;
	list_init(&self.list);
	self.flush_color = -1;
	init_completion(&self.done);

	mutex_lock(&wq->mutex);
	int next_color = work_next_color(wq->work_color);
	if (next_color != wq->flush_color) {
		WQ_WARN_ONCE(!list_empty(&wq->flusher_overflow));
		self.flush_color = wq->work_color;
		wq->work_color = next_color;
		if (!wq->first_flusher) {
			WQ_WARN_ONCE(wq->flush_color != self.flush_color);
			wq->first_flusher = &self;
			if (!flush_prep_pwqs(wq, wq->flush_color, wq->work_color)) {
				// Nothing in flight: done at once.
				wq->flush_color = next_color;
				wq->first_flusher = nullptr;
				mutex_unlock(&wq->mutex);
				return;
			}
		} else {
			WQ_WARN_ONCE(wq->flush_color == self.flush_color);
			list_add_tail(&self.list, &wq->flusher_queue);
			flush_prep_pwqs(wq, -1, wq->work_color);
		}
	} else {
		// All colours are in use: wait for one to free up.
		list_add_tail(&self.list, &wq->flusher_overflow);
	}
	mutex_unlock(&wq->mutex);

	wait_for_completion(&self.done);
	if (wq->first_flusher != &self)
		return;

	mutex_lock(&wq->mutex);
	if (wq->first_flusher == &self) {
		wq->first_flusher = nullptr;
		WQ_WARN_ONCE(!list_empty(&self.list));
		WQ_WARN_ONCE(wq->flush_color != self.flush_color);
		flush_cascade(wq);
	}
	mutex_unlock(&wq->mutex);
}

void
flush_scheduled_work()
{
	flush_workqueue(system_wq);
}

namespace {

bool
pwqs_empty(workqueue_struct *wq)
{
	pool_workqueue *pwq;
	list_for_each_entry(pwq, &wq->pwqs, pwqs_node) {
		irq_guard guard;
		if (pwq->nr_active || !list_empty(&pwq->delayed_works))
			return false;
	}
	return true;
}

} // namespace

void
drain_workqueue(workqueue_struct *wq)
{
	mutex_lock(&wq->mutex);
	if (!wq->nr_drainers++)
		wq->flags |= __WQ_DRAINING;
	mutex_unlock(&wq->mutex);

	unsigned int flush_cnt = 0;
	for (;;) {
		flush_workqueue(wq);
		mutex_lock(&wq->mutex);
		if (pwqs_empty(wq))
			break;
		++flush_cnt;
		if (flush_cnt == 10 || (flush_cnt % 100 == 0 && flush_cnt <= 1000))
			printk(KERN_WARNING "workqueue %s: drain_workqueue() isn't complete after %u tries\n",
				wq->name, flush_cnt);
		mutex_unlock(&wq->mutex);
	}
	if (!--wq->nr_drainers)
		wq->flags &= ~__WQ_DRAINING;
	mutex_unlock(&wq->mutex);
}

} // namespace kernel

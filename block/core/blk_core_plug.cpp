// Plugging: a task collects its new requests on a plug on its stack and hands them over when
// it finishes the plug or goes to sleep, sorted by queue and sector, so that each queue is
// locked and run once per batch and sees the requests in disk order.
#include "../blk.h"

#include <kernel/errno.h>

#include <kernel/block/elevator.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/panic.h>
#include <kernel/sched/sched.h>
#include <lib/list/list_sort.h>

namespace kernel {

namespace {

int
plug_order(void *, list_link *a, list_link *b)
{
	request *x = rq_of_link(a), *y = rq_of_link(b);
	if (x->queue != y->queue)
		return x->queue < y->queue ? -1 : 1;
	return x->sector < y->sector ? -1 : (x->sector > y->sector ? 1 : 0);
}

// Kick a queue: from the scheduler nothing may run the driver in the sleeping task.
void
plug_run_queue(block_queue *queue, bool from_schedule)
{
	if (from_schedule)
		blk_run_queue_async(queue);
	else
		__blk_run_queue(queue);
}

void
flush_plug_callbacks(blk_plug *plug, bool from_schedule)
{
	while (!list_empty(&plug->callbacks)) {
		list_link callbacks;
		list_init(&callbacks);
		list_splice_init(&plug->callbacks, &callbacks);
		while (!list_empty(&callbacks)) {
			plug_callback *cb = container_of(callbacks.next, plug_callback, list);
			list_del(&cb->list);
			cb->callback(cb, from_schedule);
		}
	}
}

} // namespace

void
blk_start_plug(blk_plug *plug)
{
	list_init(&plug->requests);
	list_init(&plug->mq_requests);
	list_init(&plug->callbacks);
	task_struct *task = get_current();
	// A nested plug is flushed on its own; the outer one stays the task's.
	if (!task->active_plug)
		task->active_plug = plug;
}

void
blk_finish_plug(blk_plug *plug)
{
	blk_plug_flush_list(plug, false);
	task_struct *task = get_current();
	if (task->active_plug == plug)
		task->active_plug = nullptr;
}

// Unchecked: the queue lock held is chosen at run time, each request's queue in turn.
void
blk_plug_flush_list(blk_plug *plug, bool from_schedule) NO_THREAD_SAFETY_ANALYSIS
{
	flush_plug_callbacks(plug, from_schedule);
	mq_flush_plug_list(plug, from_schedule);
	if (list_empty(&plug->requests))
		return;
	list_link requests;
	list_init(&requests);
	list_splice_init(&plug->requests, &requests);
	list_sort(nullptr, &requests, plug_order);

	u32 flags = local_irq_save();
	block_queue *queue = nullptr;
	while (!list_empty(&requests)) {
		request *rq = rq_of_link(requests.next);
		list_del_init(&rq->queue_link);
		if (rq->queue != queue) {
			if (queue) {
				plug_run_queue(queue, from_schedule);
				spin_unlock(queue->lock);
			}
			queue = rq->queue;
			spin_lock(queue->lock);
		}
		if (queue_dying(queue)) {
			__blk_end_request_all(rq, -ENODEV);
			continue;
		}
		if (rq->command_flags & (CMD_FLUSH | CMD_FUA))
			__elv_add_request(queue, rq, SCHED_INSERT_FLUSH);
		else
			__elv_add_request(queue, rq, SCHED_INSERT_SORT_MERGE);
	}
	plug_run_queue(queue, from_schedule);
	spin_unlock(queue->lock);
	local_irq_restore(flags);
}

plug_callback *
blk_check_plugged(plug_callback_fn fn, void *data, unsigned size)
{
	blk_plug *plug = get_current()->active_plug;
	if (!plug)
		return nullptr;
	for (list_link *l = plug->callbacks.next; l != &plug->callbacks; l = l->next) {
		plug_callback *cb = container_of(l, plug_callback, list);
		if (cb->callback == fn && cb->data == data)
			return cb;
	}
	if (size < sizeof(plug_callback))
		panic("block/blk-core: plug callback record of %u bytes", size);
	auto *cb = static_cast<plug_callback *>(kzalloc(size, GFP_ATOMIC));
	if (!cb)
		return nullptr;
	cb->data = data;
	cb->callback = fn;
	list_add(&cb->list, &plug->callbacks);
	return cb;
}

} // namespace kernel

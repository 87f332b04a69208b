// "noop": one FIFO; the framework's dispatch sort places each request in the sweep.
#include "../blk.h"

#include <kernel/errno.h>

#include <kernel/block/elevator.h>
#include <kernel/init/initcall.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/panic.h>
#include <lib/compiler.h>

namespace kernel {

namespace {

// Keeps one list per queue in arrival order: noop_add_req appends, and noop_dispatch moves the
// oldest request to elv_dispatch_sort, one per call. The list head hangs off the scheduler
// instance's sched_private, from noop_init until noop_exit, which insists that it is empty. The
// merge neighbours are list neighbours, so they are adjacent in arrival and not necessarily in
// sector.
struct noop_state {
	list_link queue;
};

noop_state *
noop_of(block_queue *queue)
{
	return static_cast<noop_state *>(queue->scheduler->sched_private);
}

void
noop_merge_req(block_queue *, request *, request *next)
{
	// The absorbed request must leave the list, or it would be dispatched a second time.
	list_del_init(&next->queue_link);
}

// The force argument is ignored because nothing is ever held back; returning 0 on an empty list
// ends the loop in sched_drain.
int
noop_dispatch(block_queue *queue, int)
{
	noop_state *nd = noop_of(queue);
	if (list_empty(&nd->queue))
		return 0;
	request *rq = rq_of_link(nd->queue.next);
	// Unlinked first, since the dispatch list uses the same queue_link.
	list_del_init(&rq->queue_link);
	elv_dispatch_sort(queue, rq);
	return 1;
}

void
noop_add_req(block_queue *queue, request *rq)
{
	list_add_tail(&rq->queue_link, &noop_of(queue)->queue);
}

request *
noop_former_req(block_queue *queue, request *rq)
{
	noop_state *nd = noop_of(queue);
	// The list is circular and its head is not part of a request, so it must not be converted to
	// one.
	return rq->queue_link.prev == &nd->queue ? nullptr : rq_of_link(rq->queue_link.prev);
}

request *
noop_latter_req(block_queue *queue, request *rq)
{
	noop_state *nd = noop_of(queue);
	return rq->queue_link.next == &nd->queue ? nullptr : rq_of_link(rq->queue_link.next);
}

int
noop_init(block_queue *queue, io_scheduler *type)
{
	sched_instance *instance = elevator_alloc(queue, type);
	if (!instance)
		return -ENOMEM;
	auto *nd = static_cast<noop_state *>(kmalloc(sizeof(noop_state), GFP_KERNEL));
	if (!nd) {
		kobject_put(&instance->kobj);
		return -ENOMEM;
	}
	list_init(&nd->queue);
	instance->sched_private = nd;
	// The GFP_KERNEL allocation may sleep and so comes before the lock; the instance is published
	// only once its list is ready.
	spin_irq_guard guard(queue->lock);
	queue->scheduler = instance;
	return 0;
}

void
noop_exit(sched_instance *instance)
{
	auto *nd = static_cast<noop_state *>(instance->sched_private);
	if (!list_empty(&nd->queue))
		panic("block/noop-iosched: exit with queued requests");
	kfree(nd);
}

io_scheduler noop_scheduler = {
	.icq_cache = nullptr,
	.ops = {
		.merge = nullptr,
		.merged = nullptr,
		.merge_req = noop_merge_req,
		.allow_merge = nullptr,
		.bio_merged = nullptr,
		.dispatch = noop_dispatch,
		.add_req = noop_add_req,
		.activate_req = nullptr,
		.deactivate_req = nullptr,
		.completed_req = nullptr,
		.former_req = noop_former_req,
		.latter_req = noop_latter_req,
		.init_icq = nullptr,
		.exit_icq = nullptr,
		.set_req = nullptr,
		.put_req = nullptr,
		.may_queue = nullptr,
		.init = noop_init,
		.exit = noop_exit,
	},
	.icq_size = 0,
	.icq_align = 0,
	.attributes = nullptr,
	.name = "noop",
	.owner = nullptr,
	.icq_cache_name = {},
	.list_link = {nullptr, nullptr},
};

__init int
noop_register()
{
	return elv_register(&noop_scheduler);
}
device_initcall(noop_register);

} // namespace

} // namespace kernel

// Request queues: their life (allocation, initialisation, bypass, draining, cleanup), the
// ways a queue is run, and the block core's caches and "kblockd" work queue.
#include "../blk.h"

#include <kernel/block/blk_mq.h>

#include <kernel/errno.h>

#include <kernel/block/elevator.h>
#include <kernel/block/genhd.h>
#include <kernel/init/initcall.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/mm/slab/mempool.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <kernel/time/time.h>
#include <kernel/time/timer.h>
#include <lib/compiler.h>
#include <lib/tree/idr.h>

namespace kernel {

workqueue_struct *kblockd_workqueue;
kmem_cache *blk_requestq_cachep;
kmem_cache *request_cachep;

namespace {

ida queue_ids;

void
blk_delay_work(work_struct *work)
{
	block_queue *queue = container_of(work, block_queue, run_work.work);
	spin_irq_guard guard(queue->lock);
	__blk_run_queue(queue);
}

__init int
block_core_init()
{
	ida_init(&queue_ids);
	kblockd_workqueue = alloc_workqueue("kblockd", WQ_MEM_RECLAIM | WQ_HIGHPRI, 0);
	if (!kblockd_workqueue)
		panic("Failed to create kblockd\n");
	request_cachep = kmem_cache_create("blkdev_requests", sizeof(request), 0,
					   CACHE_FLAG_PANIC, nullptr);
	blk_requestq_cachep = kmem_cache_create("blkdev_queue", sizeof(block_queue), 0,
						CACHE_FLAG_PANIC, nullptr);
	return 0;
}
subsys_initcall(block_core_init);

} // namespace

block_queue *
blk_alloc_queue_node(gfp_t gfp, int node)
{
	auto *queue = static_cast<block_queue *>(kmem_cache_alloc(blk_requestq_cachep,
								  gfp | __GFP_ZERO));
	if (!queue)
		return nullptr;
	queue->id = ida_simple_get(&queue_ids, 0, 0, gfp);
	if (queue->id < 0)
		goto free_queue;
	queue->backing_info.ra_pages = 32;
	queue->backing_info.capabilities = BDI_CAP_MAP_COPY;
	queue->backing_info.name = "block";
	if (bdi_init(&queue->backing_info))
		goto free_id;
	queue->node = node;
	list_init(&queue->dispatch_list);
	list_init(&queue->io_context_links);
	list_init(&queue->busy_tag_list);
	list_init(&queue->mq_tag_set_link);
	list_init(&queue->mq_all_link);
	blk_timeout_init(queue);
	INIT_DELAYED_WORK(&queue->run_work, blk_delay_work);
	kobject_init(&queue->kobj, &blk_queue_ktype);
	mutex_init(&queue->sysfs_lock);
	queue->lock = &queue->queue_lock;
	// A new queue bypasses the scheduler until its disk registers it.
	queue->flags |= QUEUE_BYPASS;
	queue->bypass_count = 1;
	return queue;
free_id:
	ida_simple_remove(&queue_ids, unsigned(queue->id));
free_queue:
	kmem_cache_free(blk_requestq_cachep, queue);
	return nullptr;
}

block_queue *
blk_alloc_queue(gfp_t gfp)
{
	return blk_alloc_queue_node(gfp, -1);
}

block_queue *
blk_init_queue_node(request_fn rfn, spinlock *lock, int node)
{
	block_queue *queue = blk_alloc_queue_node(GFP_KERNEL, node);
	if (!queue)
		return nullptr;
	if (!blk_init_allocated_queue(queue, rfn, lock)) {
		blk_cleanup_queue(queue);
		return nullptr;
	}
	return queue;
}

block_queue *
blk_init_queue(request_fn rfn, spinlock *lock)
{
	return blk_init_queue_node(rfn, lock, -1);
}

block_queue *
blk_init_allocated_queue(block_queue *queue, request_fn rfn, spinlock *lock)
{
	if (!queue)
		return nullptr;
	queue->flush = alloc_flush_queue(queue, queue->node, 0);
	if (!queue->flush)
		return nullptr;
	if (request_pool_init(&queue->root_list, queue, GFP_KERNEL))
		return nullptr;
	queue->request_handler = rfn;
	queue->prep_rq = nullptr;
	queue->unprep_rq = nullptr;
	queue->flags |= QUEUE_DEFAULT_FLAGS;
	if (lock)
		queue->lock = lock;
	blk_queue_make_request(queue, blk_queue_bio);
	queue->sg_reserved_bytes = 2147483647;
	mutex_guard guard(&queue->sysfs_lock);
	if (elevator_init(queue, nullptr))
		return nullptr;
	return queue;
}

int
blk_get_queue(block_queue *queue)
{
	if (queue_dying(queue))
		return 0;
	kobject_get(&queue->kobj);
	return 1;
}

void
blk_put_queue(block_queue *queue)
{
	kobject_put(&queue->kobj);
}

void
blk_release_queue(block_queue *queue)
{
	blk_sync_queue(queue);
	if (queue->scheduler) {
		{
			spin_irq_guard guard(queue->lock);
			ioc_clear_queue(queue);
		}
		elevator_exit(queue->scheduler);
	}
	request_pool_exit(&queue->root_list);
	queue_release_tags(queue);
	if (queue->mq_operations)
		mq_release_queue(queue);
	else
		free_flush_queue(queue->flush);
	bdi_destroy(&queue->backing_info);
	ida_simple_remove(&queue_ids, unsigned(queue->id));
	kmem_cache_free(blk_requestq_cachep, queue);
}

void
blk_drain_queue(block_queue *queue, bool drain_all)
{
	for (;;) {
		bool pending;
		{
			spin_irq_guard guard(queue->lock);
			if (queue->scheduler)
				sched_drain(queue);
			if (!list_empty(&queue->dispatch_list) && queue->request_handler)
				__blk_run_queue(queue);
			pending = queue->allocated_with_sched_data || queue->handler_depth;
			if (drain_all)
				pending = pending || !list_empty(&queue->dispatch_list) ||
					queue->allocated[0] || queue->allocated[1] ||
					queue->started_count[0] || queue->started_count[1];
		}
		if (!pending)
			break;
		msleep(10);
	}
	// Sleepers on the request lists see the dying state and fail.
	if (queue->request_handler) {
		spin_irq_guard guard(queue->lock);
		wake_up_all(&queue->root_list.class_waiters[0]);
		wake_up_all(&queue->root_list.class_waiters[1]);
	}
}

void
blk_queue_bypass_start(block_queue *queue)
{
	{
		spin_irq_guard guard(queue->lock);
		queue->bypass_count++;
		queue->flags |= QUEUE_BYPASS;
	}
	// Requests queued before are drained; no grace period is needed on one processor
	// whose queue-lock sections cannot be preempted.
	if (queue->flags & QUEUE_INIT_DONE)
		blk_drain_queue(queue, false);
}

void
blk_queue_bypass_end(block_queue *queue)
{
	spin_irq_guard guard(queue->lock);
	if (!--queue->bypass_count)
		queue->flags &= ~QUEUE_BYPASS;
	if (queue->bypass_count < 0) {
		static bool warned;
		if (!warned) {
			warned = true;
			warn_slowpath_null("block/blk-core", __LINE__);
		}
	}
}

void
blk_cleanup_queue(block_queue *queue)
{
	{
		mutex_guard guard(&queue->sysfs_lock);
		queue->flags |= QUEUE_DYING;
		spin_irq_guard lock(queue->lock);
		// A dying queue stays bypassing until it is released.
		queue->bypass_count++;
		queue->flags |= QUEUE_DYING | QUEUE_BYPASS | QUEUE_NOMERGES | QUEUE_NOXMERGES;
	}
	blk_drain_queue(queue, true);
	// Waits for the requests in flight and takes the queue out of its tag set.
	if (queue->mq_operations)
		mq_cleanup_queue(queue);
	{
		spin_irq_guard lock(queue->lock);
		queue->flags |= QUEUE_DEAD;
	}
	del_timer(&queue->backing_info.laptop_mode_wb_timer);
	blk_sync_queue(queue);
	// The driver's lock may go away with the driver.
	{
		spin_irq_guard lock(queue->lock);
		if (queue->lock != &queue->queue_lock)
			queue->lock = &queue->queue_lock;
	}
	blk_put_queue(queue);
}

void
__blk_run_queue(block_queue *queue)
{
	if (queue->flags & (QUEUE_STOPPED | QUEUE_DEAD))
		return;
	queue->handler_depth++;
	queue->request_handler(queue);
	queue->handler_depth--;
}

void
blk_run_queue(block_queue *queue)
{
	spin_irq_guard guard(queue->lock);
	__blk_run_queue(queue);
}

void
blk_run_queue_async(block_queue *queue)
{
	if (!(queue->flags & (QUEUE_STOPPED | QUEUE_DEAD)))
		mod_delayed_work(kblockd_workqueue, &queue->run_work, 0);
}

void
blk_delay_queue(block_queue *queue, unsigned long msecs)
{
	if (!(queue->flags & QUEUE_DEAD))
		queue_delayed_work(kblockd_workqueue, &queue->run_work,
				   msecs_to_jiffies(unsigned(msecs)));
}

void
blk_stop_queue(block_queue *queue)
{
	cancel_delayed_work(&queue->run_work);
	queue->flags |= QUEUE_STOPPED;
}

void
blk_start_queue(block_queue *queue)
{
	if (!irqs_disabled())
		warn_slowpath_null("block/blk-core", __LINE__);
	queue->flags &= ~QUEUE_STOPPED;
	__blk_run_queue(queue);
}

void
blk_sync_queue(block_queue *queue)
{
	blk_timeout_stop(queue);
	cancel_delayed_work_sync(&queue->run_work);
}

bool
kblockd_schedule_work(work_struct *work)
{
	return queue_work(kblockd_workqueue, work);
}

bool
kblockd_schedule_delayed_work(delayed_work *dwork, unsigned long delay)
{
	return queue_delayed_work(kblockd_workqueue, dwork, delay);
}

bool
kblockd_schedule_delayed_work_on(int cpu, delayed_work *dwork, unsigned long delay)
{
	return queue_delayed_work_on(cpu, kblockd_workqueue, dwork, delay);
}

backing_dev_info *
blk_get_backing_dev_info(bdev *bd)
{
	block_queue *queue = bdev_get_queue(bd);
	return queue ? &queue->backing_info : nullptr;
}

int
blk_lld_busy(block_queue *queue)
{
	return queue->lld_busy ? queue->lld_busy(queue) : 0;
}

} // namespace kernel

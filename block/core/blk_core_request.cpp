// Requests of a request-based queue: the per-queue pool with its admission control. Each
// direction class may hold nr_requests requests before it counts as full; past the
// congestion mark the backing device reports congestion so that writeback backs off; a task
// that fills a class becomes a batcher and may take a short burst more (up to 150 %), and
// tasks that cannot get one sleep on the class's wait queue until a request is freed.
#include "../blk.h"
#include <kernel/block/blk_mq.h>

#include <kernel/errno.h>
#include <lib/err.h>

#include <kernel/block/elevator.h>
#include <kernel/block/genhd.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/mm/slab/mempool.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <lib/ratelimit.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/sched/task_state.h>
#include <kernel/time/jiffies.h>
#include <lib/string.h>

namespace kernel {

namespace {

// Counts, limits and recycles a queue's requests. request_alloc_wait loops over __get_request,
// which reserves a slot under the queue lock, drops the lock and allocates from the mempool; on
// failure the loop sleeps if the caller allows it. On release, __blk_put_request returns the
// memory and request_freed lowers the counters and wakes a sleeper. Counters, full bits and wait
// queues sit in queue->root_list under queue->lock. Queues with mq_operations get and put their
// requests through the mq functions instead.
constexpr int BLKDEV_MIN_RQ = 4;
constexpr unsigned long BLK_BATCH_TIME = 2;	// jiffies a batcher keeps its privilege

u32 full_bit(int c) { return c ? 1u : 2u; }

// A full allowance counts whatever the time. Once partly spent, it lapses two jiffies after
// last_waited: with last_waited 100, jiffies 101 still passes and 102 does not.
bool
task_is_batcher(io_context *ioc, const block_queue *queue)
{
	if (!ioc)
		return false;
	return ioc->nr_batch_requests == int(queue->nr_batching) ||
		(ioc->nr_batch_requests > 0 &&
		 time_before(jiffies, ioc->last_waited + BLK_BATCH_TIME));
}

// A task that is still a batcher keeps its allowance and time, so repeated calls do not extend the
// privilege.
void
make_task_batcher(io_context *ioc, const block_queue *queue)
{
	if (!ioc || task_is_batcher(ioc, queue))
		return;
	ioc->nr_batch_requests = int(queue->nr_batching);
	ioc->last_waited = jiffies;
}

// A class dropped below a mark: clear congestion, wake a waiter and clear the full bit.
void
class_freed(request_pool *rl, block_queue *queue, int c)
{
	if (rl->class_count[c] < int(queue->congestion_off))
		clear_bdi_congested(&queue->backing_info, c);
	// The count is already lowered here. With nr_requests 128, a class that burst to 192 keeps its
	// full bit and its sleepers until it is down to 127.
	if (rl->class_count[c] + 1 <= int(queue->nr_requests)) {
		if (waitqueue_active(&rl->class_waiters[c]))
			wake_up(&rl->class_waiters[c]);
		rl->full_flags &= ~full_bit(c);
	}
}

void
request_freed(block_queue *queue, int c, u64 flags)
{
	request_pool *rl = &queue->root_list;
	queue->allocated[c]--;
	rl->class_count[c]--;
	if (flags & RQ_SCHED_DATA)
		queue->allocated_with_sched_data--;
	class_freed(rl, queue, c);
	// A starved class had no request in use whose release could wake its sleepers, so the other
	// class's release does it.
	if (rl->starved_mark[c ^ 1])
		class_freed(rl, queue, c ^ 1);
}

void *
request_pool_alloc(gfp_t gfp, void *)
{
	return kmem_cache_alloc(request_cachep, gfp);
}

void
request_pool_free(void *element, void *)
{
	kmem_cache_free(request_cachep, element);
}

rate_limit_state aux_failed_limit = {DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST, 0,
				     0, 0};

// One attempt, with the lock held and interrupts off on entry. Returns with both released
// when it gives a request, still held on failure: a release on one outcome only, which the
// analysis cannot say.
request *
__get_request(block_queue *queue, u32 rw_flags, bio *bio, gfp_t gfp) NO_THREAD_SAFETY_ANALYSIS
{
	request_pool *rl = &queue->root_list;
	const int c = rw_class(rw_flags);
	io_context *ioc = get_current()->io_context;
	if (queue_dying(queue))
		return static_cast<request *>(ERR_PTR(-ENODEV));
	int may = sched_may_queue(queue, int(rw_flags));
	if (may == SCHED_MQUEUE_NO)
		goto starved;
	if (rl->class_count[c] + 1 >= int(queue->congestion_on)) {
		// With nr_requests 128, the task that finds 127 in use marks the class full, becomes a
		// batcher and still gets its request. Later tasks fail unless they are batchers or the
		// scheduler answers SCHED_MQUEUE_MUST.
		if (rl->class_count[c] + 1 >= int(queue->nr_requests)) {
			if (!(rl->full_flags & full_bit(c))) {
				make_task_batcher(ioc, queue);
				rl->full_flags |= full_bit(c);
			} else if (may != SCHED_MQUEUE_MUST && !task_is_batcher(ioc, queue)) {
				return static_cast<request *>(ERR_PTR(-ENOMEM));
			}
		}
		set_bdi_congested(&queue->backing_info, c);
	}
	// Not even batchers may pass 150 %.
	if (rl->class_count[c] >= int(3 * queue->nr_requests / 2))
		return static_cast<request *>(ERR_PTR(-ENOMEM));
	{
		// The slot is taken before the lock is dropped, so parallel callers see it and the limits
		// hold while the allocation may sleep.
		queue->allocated[c]++;
		rl->class_count[c]++;
		rl->starved_mark[c] = 0;
		u64 flags = rw_flags;
		// The flag and the counter must change together, because request_freed lowers the counter
		// by the flag. A request without a bio gets scheduler data too.
		if ((!bio || !(bio->rw_flags & (CMD_FLUSH | CMD_FUA))) && !queue_bypassing(queue)) {
			flags |= RQ_SCHED_DATA;
			queue->allocated_with_sched_data++;
		}
		if (queue->flags & QUEUE_IO_STAT)
			flags |= RQ_IO_STAT;
		spin_unlock(queue->lock);
		local_irq_enable();

		auto *rq = static_cast<request *>(mempool_alloc(rl->pool, gfp));
		if (!rq) {
			// Failure must return with the lock held, and request_freed gives the reserved slot
			// back.
			local_irq_disable();
			spin_lock(queue->lock);
			request_freed(queue, c, flags);
			goto starved;
		}
		blk_rq_init(queue, rq);
		rq->command_flags = flags | RQ_ALLOCED;
		if ((flags & RQ_SCHED_DATA) && sched_set_request(queue, rq, bio, gfp)) {
			if (___ratelimit(&aux_failed_limit, "__get_request"))
				printk(KERN_WARNING "%s: dev %s: request aux data allocation "
				       "failed, iosched may be disturbed\n", "__get_request",
				       queue->backing_info.dev_name);
			// Missing scheduler data is not fatal: the request goes out without it. Flag and
			// counter are both withdrawn, or request_freed would lower the counter a second time.
			rq->command_flags &= ~RQ_SCHED_DATA;
			rq->sched_data.icq = nullptr;
			spin_irq_guard guard(queue->lock);
			queue->allocated_with_sched_data--;
		}
		if (task_is_batcher(ioc, queue))
			ioc->nr_batch_requests--;
		return rq;
	}
starved:
	// Set only while the class has no request in use; its next reservation clears the mark.
	if (!rl->class_count[c])
		rl->starved_mark[c] = 1;
	return static_cast<request *>(ERR_PTR(-ENOMEM));
}

} // namespace

int
request_pool_init(request_pool *rl, block_queue *queue, gfp_t gfp)
{
	(void)gfp;
	rl->queue = queue;
	rl->class_count[0] = rl->class_count[1] = 0;
	rl->starved_mark[0] = rl->starved_mark[1] = 0;
	rl->full_flags = 0;
	init_waitqueue_head(&rl->class_waiters[0]);
	init_waitqueue_head(&rl->class_waiters[1]);
	// The mempool holds BLKDEV_MIN_RQ requests in reserve, so I/O can go on when memory is short.
	rl->pool = mempool_create_node(BLKDEV_MIN_RQ, request_pool_alloc, request_pool_free,
				       nullptr, gfp, queue->node);
	return rl->pool ? 0 : -ENOMEM;
}

void
request_pool_exit(request_pool *rl)
{
	mempool_destroy(rl->pool);
	rl->pool = nullptr;
}

// Changes the limit of a live queue. Requests above a lowered limit are not taken back; the class
// counts as full until enough are freed.
int
request_pool_resize(block_queue *queue, unsigned count)
{
	request_pool *rl = &queue->root_list;
	spin_irq_guard guard(queue->lock);
	queue->nr_requests = count;
	recompute_congestion(queue);
	for (int c = 1; c >= 0; c--) {
		// Between the two marks the congestion state stays as it was, so it does not flip with
		// each request.
		if (rl->class_count[c] >= int(queue->congestion_on))
			set_bdi_congested(&queue->backing_info, c);
		else if (rl->class_count[c] < int(queue->congestion_off))
			clear_bdi_congested(&queue->backing_info, c);
	}
	for (int c = 1; c >= 0; c--) {
		if (rl->class_count[c] >= int(queue->nr_requests)) {
			rl->full_flags |= full_bit(c);
		} else {
			rl->full_flags &= ~full_bit(c);
			wake_up(&rl->class_waiters[c]);
		}
	}
	return 0;
}

// Unchecked: __get_request has released the lock exactly when it gives a request.
request *
request_alloc_wait(block_queue *queue, u32 rw_flags, bio *bio, gfp_t gfp) NO_THREAD_SAFETY_ANALYSIS
{
	// Callers run in process context and took the lock with local_irq_disable.
	const int c = rw_class(rw_flags);
	for (;;) {
		request *rq = __get_request(queue, rw_flags, bio, gfp);
		if (!IS_ERR(rq))
			return rq;
		// __get_request kept the lock on failure, so it is dropped here and callers come back
		// without it on either outcome.
		if (!(gfp & __GFP_WAIT) || queue_dying(queue)) {
			spin_unlock(queue->lock);
			local_irq_enable();
			return rq;
		}
		wait_queue_entry wait;
		init_waitqueue_entry(&wait, get_current());
		// Queued before the lock is dropped: a release needs the same lock, so its wakeup cannot
		// be missed.
		prepare_to_wait_exclusive(&queue->root_list.class_waiters[c], &wait,
					  TASK_UNINTERRUPTIBLE);
		spin_unlock(queue->lock);
		local_irq_enable();
		io_schedule();
		// As a batcher the task can get past a full bit that others set again before it retakes
		// the lock.
		make_task_batcher(get_current()->io_context, queue);
		local_irq_disable();
		spin_lock(queue->lock);
		finish_wait(&queue->root_list.class_waiters[c], &wait);
	}
}

request *
blk_get_request(block_queue *queue, int rw, gfp_t gfp)
{
	if (rw != 0 && rw != 1)
		panic("block/blk-core: request direction %d", rw);
	if (queue->mq_operations)
		return mq_get_request(queue, rw, gfp);
	(void)create_task_io_context(get_current(), gfp, queue->node);
	// The lock taken here is released inside request_alloc_wait.
	local_irq_disable();
	spin_lock(queue->lock);
	return request_alloc_wait(queue, u32(rw), nullptr, gfp);
}

// Wipes the whole request, so it must run before other fields are set. The queue may be null, as
// for clones.
void
blk_rq_init(block_queue *queue, request *rq)
{
	memset(rq, 0, sizeof(*rq));
	list_init(&rq->queue_link);
	list_init(&rq->timeout_link);
	list_init(&rq->completion_link);
	rq->completion_cpu = -1;
	rq->queue = queue;
	rq->sector = ~u64(0);
	hlist_node_init(&rq->merge_hash_link);
	rb_clear_node(&rq->sort_node);
	rq->cdb_ptr = rq->cdb;
	rq->cdb_len = 16;
	rq->tag_number = -1;
	rq->alloc_time = jiffies;
	rq->stat_part = nullptr;
}

// Call it before mapping data: bios already attached are dropped from the request without being
// released.
void
blk_rq_set_block_pc(request *rq)
{
	rq->kind = RQ_KIND_BLOCK_PC;
	rq->data_len = 0;
	rq->sector = ~u64(0);
	rq->bio_head = rq->bio_tail = nullptr;
	memset(rq->cdb, 0, sizeof(rq->cdb));
}

// The caller holds the queue lock, except on mq queues; blk_put_request is the variant that takes
// it.
void
__blk_put_request(block_queue *queue, request *rq)
{
	if (!queue)
		return;
	if (queue->mq_operations) {
		mq_put_request(rq);
		return;
	}
	sched_completed_request(queue, rq);
	if (rq->bio_head)
		warn_slowpath_null("block/blk-core", __LINE__);
	// A request outside the pool, such as a clone set up by blk_rq_init, was never counted, so
	// there is nothing to free.
	if (!(rq->command_flags & RQ_ALLOCED))
		return;
	if (rq_on_list(rq))
		panic("block/blk-core: freeing a request that is still queued");
	// Read before mempool_free, after which the memory may already serve another request.
	const u64 flags = rq->command_flags;
	const int c = rq_class(rq);
	if (flags & RQ_SCHED_DATA)
		sched_put_request(queue, rq);
	mempool_free(rq, queue->root_list.pool);
	request_freed(queue, c, flags);
}

void
blk_put_request(request *rq)
{
	block_queue *queue = rq->queue;
	if (queue->mq_operations) {
		mq_put_request(rq);
		return;
	}
	spin_irq_guard guard(queue->lock);
	__blk_put_request(queue, rq);
}

// Takes back a started request. The timer stops first, and the atomic bits are cleared because
// blk_start_request panics on RQ_ATOM_COMPLETE.
void
blk_requeue_request(block_queue *queue, request *rq)
{
	delete_request_timer(rq);
	rq->atomic_bits &= ~(RQ_ATOM_COMPLETE | RQ_ATOM_STARTED);
	if (rq->command_flags & RQ_TAGGED)
		blk_queue_end_tag(queue, rq);
	if (rq_on_list(rq))
		panic("block/blk-core: requeueing a request that is still queued");
	sched_requeue(queue, rq);
}

void
blk_unprep_request(request *rq)
{
	// With the flag cleared, the next blk_peek_request calls prep_rq again.
	rq->command_flags &= ~RQ_DONTPREP;
	if (rq->queue->unprep_rq)
		rq->queue->unprep_rq(rq->queue, rq);
}

} // namespace kernel

// Building and tearing down multi-queue queues: the software contexts (one per processor),
// the hardware contexts (one per hardware queue of the tag set), their mapping, the
// sharing of a tag set between queues, and freezing, which keeps new requests out and
// waits for the ones in flight.
#include "mq.h"

#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/printk.h>
#include <lib/err.h>
#include <lib/string.h>

namespace kernel {

namespace {

// Sizes the software context array and the ctxs array of each hardware context. With 1, the loops
// over processors run once, for cpu 0.
constexpr unsigned NR_CPUS = 1;
// Counted in jiffies, since mq_arm_timeout adds the queue's rq_timeout to jiffies. Applies when
// the tag set gives no timeout of its own.
constexpr u32 DEFAULT_TIMEOUT = 30000;
constexpr unsigned CTX_BITS_PER_WORD = 8;

list_link all_queues = {&all_queues, &all_queues};

int
hctx_cpu_notify(void *, unsigned long, unsigned)
{
	// Processors never go away on this system.
	return 0;
}

// Rounds up so that a partly used word still gets storage: 1 context gives (1 + 7) / 8 = 1 word, 9
// contexts give 2. On failure map->map is null and the caller cleans up.
int
ctx_map_init(mq_ctx_map *map, unsigned nr_ctx)
{
	map->bits_per_word = CTX_BITS_PER_WORD;
	map->words = (nr_ctx + CTX_BITS_PER_WORD - 1) / CTX_BITS_PER_WORD;
	map->map = static_cast<mq_tag_word *>(kzalloc(map->words * sizeof(mq_tag_word),
						      GFP_KERNEL));
	return map->map ? 0 : -ENOMEM;
}

// Undoes hctx_init for one context. The mq_hw_context itself stays allocated until
// free_hw_contexts, and nr_ctx keeps its value although ctxs is gone.
void
hctx_exit(block_queue *queue, mq_tagset *set, mq_hw_context *hctx, unsigned index)
{
	mq_tag_idle(hctx);
	// The flush request belongs to hctx->flush, so the driver has to let go of it before
	// free_flush_queue. Its index lies past the set's tags: with a queue_depth of 64, context 2
	// uses 66.
	if (set->ops->release_request && hctx->flush)
		set->ops->release_request(set->driver_data, hctx->flush->flush_rq, index,
					  set->queue_depth + index);
	if (set->ops->exit_context)
		set->ops->exit_context(hctx, index);
	mq_cpu_notifier_unregister(&hctx->cpu_notifier);
	free_flush_queue(hctx->flush);
	hctx->flush = nullptr;
	kfree(hctx->ctxs);
	hctx->ctxs = nullptr;
	kfree(hctx->ctx_map.map);
	hctx->ctx_map.map = nullptr;
	(void)queue;
}

// Each failure jumps to the label that undoes just the steps already done, in reverse order. The
// driver's own error code is not passed on; the caller sees -ENOMEM whatever failed.
int
hctx_init(block_queue *queue, mq_tagset *set, mq_hw_context *hctx, unsigned index)
{
	// sw_contexts_init ran earlier and, with several hardware queues, turned -1 into 0 for
	// contexts that have a processor. A context still at -1 takes the node of the set.
	if (hctx->node == -1)
		hctx->node = set->node;
	INIT_DELAYED_WORK(&hctx->run_work, mq_run_work);
	INIT_DELAYED_WORK(&hctx->delay_work, mq_delay_work);
	list_init(&hctx->dispatch);
	hctx->queue = queue;
	hctx->queue_num = index;
	// Overwrites whatever flags were there, so MQ_F_TAG_SHARED can be set only after this;
	// add_to_tag_set runs later for that reason.
	hctx->flags = set->flags;
	hctx->cmd_size = set->cmd_size;
	hctx->driver_data = set->driver_data;
	mq_cpu_notifier_init(&hctx->cpu_notifier, hctx_cpu_notify, hctx);
	mq_cpu_notifier_register(&hctx->cpu_notifier);
	hctx->tags = set->tags[index];
	hctx->ctxs = static_cast<mq_sw_context **>(kzalloc(NR_CPUS * sizeof(mq_sw_context *),
							   GFP_KERNEL));
	if (!hctx->ctxs || ctx_map_init(&hctx->ctx_map, NR_CPUS))
		goto unregister;
	if (set->ops->init_context && set->ops->init_context(hctx, set->driver_data, index))
		goto unregister;
	hctx->flush = alloc_flush_queue(queue, hctx->node, set->cmd_size);
	if (!hctx->flush)
		goto exit_context;
	if (set->ops->prepare_request &&
	    set->ops->prepare_request(set->driver_data, hctx->flush->flush_rq, index,
				      set->queue_depth + index, hctx->node))
		goto free_flush;
	return 0;
free_flush:
	free_flush_queue(hctx->flush);
	hctx->flush = nullptr;
exit_context:
	if (set->ops->exit_context)
		set->ops->exit_context(hctx, index);
// Either array may be null here. The context came zeroed from kzalloc, so ctx_map.map is null and
// not garbage when the ctxs allocation failed first.
unregister:
	mq_cpu_notifier_unregister(&hctx->cpu_notifier);
	kfree(hctx->ctxs);
	hctx->ctxs = nullptr;
	kfree(hctx->ctx_map.map);
	hctx->ctx_map.map = nullptr;
	return -ENOMEM;
}

// Frees the structures themselves. Contexts that were initialised must have been through
// hctx_exit, because the pointers they hold are lost here.
void
free_hw_contexts(block_queue *queue, unsigned count)
{
	for (unsigned i = 0; i < count; i++)
		kfree(queue->mq_hw_contexts[i]);
	kfree(queue->mq_hw_contexts);
	queue->mq_hw_contexts = nullptr;
}

// Needs mq_sw_contexts attached to the queue. The cpumask and nr_ctx gathered here are
// provisional; map_sw_to_hw counts them again.
void
sw_contexts_init(block_queue *queue, mq_tagset *set)
{
	for (unsigned cpu = 0; cpu < NR_CPUS; cpu++) {
		mq_sw_context *ctx = &queue->mq_sw_contexts[cpu];
		memset(ctx, 0, sizeof(*ctx));
		ctx->cpu = cpu;
		ctx->queue = queue;
		list_init(&ctx->rq_list);
		mq_hw_context *hctx = set->ops->map_processor(queue, int(cpu));
		hctx->cpumask |= 1ul << cpu;
		hctx->nr_ctx++;
		if (set->nr_hw_queues > 1 && hctx->node == -1)
			hctx->node = 0;
	}
}

// Software contexts onto their hardware contexts; contexts without any lose their tags.
void
map_sw_to_hw(block_queue *queue, mq_tagset *set)
{
	// Without this reset the counts from sw_contexts_init would be added to: nr_ctx would start at
	// 1 and the store below would go past the single slot of ctxs.
	for (unsigned i = 0; i < queue->mq_hw_count; i++) {
		mq_hw_context *hctx = queue->mq_hw_contexts[i];
		hctx->nr_ctx = 0;
		hctx->cpumask = 0;
	}
	for (unsigned cpu = 0; cpu < NR_CPUS; cpu++) {
		mq_sw_context *ctx = &queue->mq_sw_contexts[cpu];
		mq_hw_context *hctx = queue->mq_hw_contexts[queue->mq_cpu_map[cpu]];
		hctx->cpumask |= 1ul << cpu;
		// The position in ctxs, so that hctx->ctxs[ctx->index_hw] leads back to the same context.
		// The first one mapped gets 0.
		ctx->index_hw = hctx->nr_ctx;
		hctx->ctxs[hctx->nr_ctx++] = ctx;
	}
	for (unsigned i = 0; i < queue->mq_hw_count; i++) {
		mq_hw_context *hctx = queue->mq_hw_contexts[i];
		if (!hctx->nr_ctx) {
			if (set->tags[i]) {
				mq_request_map_free(set, set->tags[i], i);
				set->tags[i] = nullptr;
			}
			hctx->tags = nullptr;
			continue;
		}
		// The set may have lost this map earlier, when a context without processors gave it up.
		if (!set->tags[i]) {
			set->tags[i] = mq_request_map_create(set, i);
			if (!set->tags[i])
				warn_slowpath_null("block/blk-mq", __LINE__);
		}
		hctx->tags = set->tags[i];
		hctx->ctx_map.words = (hctx->nr_ctx + CTX_BITS_PER_WORD - 1) / CTX_BITS_PER_WORD;
		// Lowest processor in the mask. __builtin_ctzl is undefined for 0, but a context with
		// nr_ctx above 0 has at least one bit set.
		hctx->next_cpu = __builtin_ctzl(hctx->cpumask);
		hctx->next_cpu_batch = 8;
	}
}

void
set_shared(block_queue *queue, bool shared)
{
	// Freezing waits until no request is in flight, so none is being allocated under the old flag
	// while the contexts change over.
	mq_freeze_queue(queue);
	for (unsigned i = 0; i < queue->mq_hw_count; i++) {
		mq_hw_context *hctx = queue->mq_hw_contexts[i];
		if (shared)
			hctx->flags |= MQ_F_TAG_SHARED;
		else
			hctx->flags &= ~MQ_F_TAG_SHARED;
	}
	mq_unfreeze_queue(queue);
}

void
update_sharing(mq_tagset *set) REQUIRES(set->tag_list_lock)
{
	// True for two or more queues: with one entry, next->next is the list head again. Every queue
	// on the list is then updated, so the first one turns shared when a second joins and turns
	// back when it is left alone.
	const bool shared = !list_empty(&set->tag_list) && set->tag_list.next->next != &set->tag_list;
	for (list_link *l = set->tag_list.next; l != &set->tag_list; l = l->next)
		set_shared(container_of(l, block_queue, mq_tag_set_link), shared);
}

void
add_to_tag_set(block_queue *queue, mq_tagset *set)
{
	queue->tag_set = set;
	mutex_guard guard(&set->tag_list_lock);
	// Linked before update_sharing so that the new queue's own contexts get the flag as well.
	list_add_tail(&queue->mq_tag_set_link, &set->tag_list);
	update_sharing(set);
}

void
usage_release(block_queue *queue)
{
	wake_up_all(&queue->mq_freeze_wq);
	(void)queue;
}

void
free_queue_arrays(block_queue *queue)
{
	kfree(queue->mq_sw_contexts);
	queue->mq_sw_contexts = nullptr;
	kfree(queue->mq_cpu_map);
	queue->mq_cpu_map = nullptr;
}

} // namespace

// Takes a usage reference, to be dropped with mq_queue_exit. On a frozen queue it sleeps whatever
// gfp says, and returns the wait's error if interrupted or -ENODEV once the queue is dying.
int
mq_queue_enter(block_queue *queue, gfp_t gfp)
{
	(void)gfp;
	for (;;) {
		{
			// The check and the increment must not be split by a freeze, or a reference could be
			// taken after the count had drained to 0.
			irq_guard irqs;
			if (queue->mq_usage_live) {
				atomic_inc(&queue->mq_usage);
				return 0;
			}
		}
		if (queue_dying(queue))
			return -ENODEV;
		// Waking is no guarantee of entry: another freeze may have begun since, so the loop tests
		// mq_usage_live again.
		const int err = wait_event_interruptible(&queue->mq_freeze_wq, [queue] {
			return !queue->mq_freeze_count || queue_dying(queue);
		});
		if (err)
			return err;
		if (queue_dying(queue))
			return -ENODEV;
	}
}

void
mq_queue_exit(block_queue *queue)
{
	// While the queue is live, a base reference keeps the count above 0, so this reaches 0 only
	// during a freeze and wakes the waiting freezer.
	if (atomic_sub_and_test(1, &queue->mq_usage))
		usage_release(queue);
}

// Freezes nest, and each needs its own mq_unfreeze_queue. The first drops the base reference: with
// 3 requests in flight the count goes from 4 to 3, and the last request to end brings it to 0.
// Later callers just wait for that.
void
mq_freeze_queue(block_queue *queue)
{
	bool first;
	{
		irq_guard irqs;
		first = queue->mq_freeze_count++ == 0;
		if (first) {
			queue->mq_usage_live = false;
		}
	}
	if (first) {
		mq_queue_exit(queue);
		// Requests already queued hold references too, so the hardware queues are run to let them
		// finish.
		blk_mq_run_queues(queue, false);
	}
	wait_event(&queue->mq_freeze_wq, [queue] { return atomic_read(&queue->mq_usage) == 0; });
}

void
mq_unfreeze_queue(block_queue *queue)
{
	bool wake = false;
	{
		irq_guard irqs;
		queue->mq_freeze_count--;
		if (queue->mq_freeze_count < 0) {
			static bool warned;
			if (!warned) {
				warned = true;
				warn_slowpath_null("block/blk-mq", __LINE__);
			}
			queue->mq_freeze_count = 0;
		}
		if (!queue->mq_freeze_count) {
			// Restores the base reference dropped by the first freeze, before new requests may
			// enter.
			atomic_inc(&queue->mq_usage);
			queue->mq_usage_live = true;
			wake = true;
		}
	}
	if (wake)
		wake_up_all(&queue->mq_freeze_wq);
}

// Returns an error pointer on failure, not null. On success the queue owns the three arrays and
// the contexts, which mq_release_queue frees.
block_queue *
blk_mq_init_queue(mq_tagset *set)
{
	auto *ctxs = static_cast<mq_sw_context *>(kzalloc(NR_CPUS * sizeof(mq_sw_context),
							  GFP_KERNEL));
	auto **hctxs = static_cast<mq_hw_context **>(kzalloc(set->nr_hw_queues *
							    sizeof(mq_hw_context *), GFP_KERNEL));
	unsigned *map = mq_cpu_map_create(set);
	unsigned made = 0;
	block_queue *queue = nullptr;
	if (!ctxs || !hctxs || !map)
		goto fail_arrays;
	for (; made < set->nr_hw_queues; made++) {
		auto *hctx = static_cast<mq_hw_context *>(kzalloc(sizeof(mq_hw_context), GFP_KERNEL));
		if (!hctx)
			goto fail_hctxs;
		hctx->node = mq_cpu_map_node(map, made);
		hctx->queue_num = made;
		atomic_set(&hctx->nr_active, 0);
		hctxs[made] = hctx;
	}
	queue = blk_alloc_queue_node(GFP_KERNEL, set->node);
	if (!queue)
		goto fail_hctxs;
	// The base reference that mq_freeze_queue drops.
	atomic_set(&queue->mq_usage, 1);
	queue->mq_usage_live = true;
	init_waitqueue_head(&queue->mq_freeze_wq);
	setup_timer(&queue->timeout_timer, mq_timeout_timer, reinterpret_cast<unsigned long>(queue));
	set_timer_slack(&queue->timeout_timer, 0);
	queue->rq_timeout = DEFAULT_TIMEOUT;
	queue->mq_sw_count = NR_CPUS;
	queue->mq_hw_count = set->nr_hw_queues;
	queue->mq_cpu_map = map;
	queue->mq_sw_contexts = ctxs;
	queue->mq_hw_contexts = hctxs;
	queue->mq_operations = set->ops;
	queue->flags |= QUEUE_IO_STAT | QUEUE_SAME_COMP;
	if (!(set->flags & MQ_F_SG_MERGE))
		queue->flags |= QUEUE_NO_SG_MERGE;
	queue->sg_reserved_bytes = 2147483647;
	list_init(&queue->mq_requeue_list);
	INIT_WORK(&queue->mq_requeue_work, mq_requeue_work);
	blk_queue_make_request(queue, set->nr_hw_queues == 1 ? mq_make_request_sq : mq_make_request);
	if (set->timeout)
		queue->rq_timeout = set->timeout;
	queue->nr_requests = set->queue_depth;
	if (set->ops->complete_request)
		queue->softirq_done = set->ops->complete_request;
	// Has to precede hctx_init, which uses the node chosen here to allocate.
	sw_contexts_init(queue, set);
	for (unsigned i = 0; i < set->nr_hw_queues; i++) {
		if (hctx_init(queue, set, hctxs[i], i)) {
			// The failed context cleaned up after itself, so only the earlier ones are exited: a
			// failure at 2 exits 1, then 0.
			while (i--)
				hctx_exit(queue, set, hctxs[i], i);
			queue->mq_operations = nullptr;
			blk_cleanup_queue(queue);
			goto fail_hctxs;
		}
	}
	{
		mutex_guard guard(&mq_all_queues_lock);
		list_add_tail(&queue->mq_all_link, &all_queues);
	}
	add_to_tag_set(queue, set);
	// Fills the ctxs arrays, which hctx_init allocated.
	map_sw_to_hw(queue, set);
	return queue;
fail_hctxs:
	for (unsigned i = 0; i < made; i++)
		kfree(hctxs[i]);
fail_arrays:
	kfree(hctxs);
	kfree(ctxs);
	kfree(map);
	if (queue) {
		queue->mq_hw_contexts = nullptr;
		queue->mq_sw_contexts = nullptr;
		queue->mq_cpu_map = nullptr;
	}
	return static_cast<block_queue *>(ERR_PTR(-ENOMEM));
}

// Cleanup of a multi-queue queue: out of its set and the global list, contexts exited.
void
mq_cleanup_queue(block_queue *queue)
{
	mq_tagset *set = queue->tag_set;
	// Not undone in this function: the queue stays frozen, so no request can enter during
	// teardown.
	mq_freeze_queue(queue);
	{
		mutex_guard guard(&mq_all_queues_lock);
		list_del_init(&queue->mq_all_link);
	}
	{
		mutex_guard guard(&set->tag_list_lock);
		// Unlinked first, so that update_sharing counts and freezes only the queues that remain.
		list_del_init(&queue->mq_tag_set_link);
		update_sharing(set);
	}
	for (unsigned i = 0; i < queue->mq_hw_count; i++) {
		mq_hw_context *hctx = queue->mq_hw_contexts[i];
		// The work items must have stopped before hctx_exit frees the arrays they could use.
		cancel_delayed_work_sync(&hctx->run_work);
		cancel_delayed_work_sync(&hctx->delay_work);
		hctx_exit(queue, set, hctx, i);
	}
	cancel_work_sync(&queue->mq_requeue_work);
}

void
mq_release_queue(block_queue *queue)
{
	if (queue->mq_hw_contexts)
		free_hw_contexts(queue, queue->mq_hw_count);
	free_queue_arrays(queue);
}

int
mq_update_nr_requests(block_queue *queue, unsigned nr)
{
	mq_tagset *set = queue->tag_set;
	// The tag maps were built for the set's queue_depth, so nr can shrink or restore the depth but
	// not exceed it. The maps belong to the set, so other queues using it are affected too.
	if (!set || nr > set->queue_depth)
		return -EINVAL;
	for (unsigned i = 0; i < queue->mq_hw_count; i++) {
		mq_hw_context *hctx = queue->mq_hw_contexts[i];
		if (!hctx->tags)
			continue;
		const int err = mq_tag_update_depth(hctx->tags, nr);
		if (err)
			return err;
	}
	// Stored only once every tag map has accepted the new depth.
	queue->nr_requests = nr;
	return 0;
}

void
mq_finish_setup(block_queue *queue)
{
	// A frozen queue is left as it is. Entering and leaving count in mq_usage either way.
	if (queue->mq_usage_live)
		queue->mq_usage_percpu = true;
}

} // namespace kernel

// Requests of multi-queue queues: allocated by taking a tag of the submitter's hardware
// context (each tag owns a preallocated request), started, ended and freed back to the tag.
// Every request holds a reference on the queue's usage counter, which freezing waits on.
#include "mq.h"

#include <kernel/errno.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <kernel/time/jiffies.h>
#include <lib/err.h>

namespace kernel {

namespace {

// Counted in the hardware context's active requests (shared tag sets only).
constexpr u64 RQ_MQ_ACTIVE = 1ull << 33;
// Bit 33 is bit 1 of the upper 32-bit half, hence 0x2. It does not fit in a u32, which is why
// mq_alloc_from gathers flags in a u64.
static_assert(RQ_MQ_ACTIVE >> 32 == 0x2);

// True for the first caller only, as the old value tells who set the bit. This settles the race
// between a completion and a timeout. The bit stays set until the request is started again or its
// timer is reset.
bool
claim(request *rq)
{
	return !(__atomic_fetch_or(&rq->atomic_bits, RQ_ATOM_COMPLETE, __ATOMIC_SEQ_CST) &
		 RQ_ATOM_COMPLETE);
}

// The caller must have won claim, or the request could be ended twice.
void
complete_claimed(request *rq)
{
	block_queue *queue = rq->queue;
	if (!queue->softirq_done)
		blk_mq_end_request(rq, rq->error_count);
	else
		queue->softirq_done(rq);
}

} // namespace

// The caller must already hold a usage reference from mq_queue_enter. A null return leaves that
// reference with the caller.
request *
mq_alloc_from(mq_alloc_data *data, u32 rw)
{
	const u32 tag = mq_tag_get(data);
	if (tag == MQ_TAG_FAIL)
		return nullptr;
	mq_hw_context *hctx = data->hctx;
	request *rq = hctx->tags->rqs[tag];
	block_queue *queue = data->queue;
	u64 flags = rw;
	if (hctx->flags & MQ_F_TAG_SHARED) {
		(void)mq_tag_busy(hctx);
		if (hctx_test_state(hctx, MQ_S_TAG_ACTIVE)) {
			// Remembers on the request that nr_active was raised, so mq_free_request lowers it
			// exactly then, whatever the context's flags say by that time.
			flags |= RQ_MQ_ACTIVE;
			atomic_inc(&hctx->nr_active);
		}
	}
	blk_rq_init(queue, rq);
	rq->tag_number = int(tag);
	rq->mq_context = data->ctx;
	if (queue->flags & QUEUE_IO_STAT)
		flags |= RQ_IO_STAT;
	// Stored after blk_rq_init, so that initialising the request cannot overwrite the flags.
	rq->command_flags = flags;
	data->ctx->rq_dispatched[rw_class(rw)]++;
	return rq;
}

void
mq_free_request(request *rq)
{
	mq_sw_context *ctx = rq_ctx(rq);
	block_queue *queue = rq->queue;
	mq_hw_context *hctx = mq_hctx_of(queue, ctx);
	ctx->rq_completed[rq_class(rq)]++;
	if (rq->command_flags & RQ_MQ_ACTIVE)
		(void)atomic_sub_return(1, &hctx->nr_active);
	// The tag is copied out first because the request may be handed out again as soon as
	// mq_tag_put returns; rq is not touched after that.
	const u32 tag = u32(rq->tag_number);
	rq->command_flags = 0;
	// Cleared before the tag is given back, so a timeout scan does not take the free request for a
	// running one.
	__atomic_fetch_and(&rq->atomic_bits, ~RQ_ATOM_STARTED, __ATOMIC_SEQ_CST);
	mq_tag_put(hctx, tag, &ctx->last_tag);
	// Comes last: dropping the final reference may let a freeze finish and the queue be torn down.
	mq_queue_exit(queue);
}

void
blk_mq_free_request(request *rq)
{
	mq_free_request(rq);
}

void
mq_put_request(request *rq)
{
	mq_free_request(rq);
}

// The request keeps the usage reference until mq_free_request. Errors come back as error pointers:
// those of mq_queue_enter, or -EAGAIN when no tag was found.
request *
blk_mq_alloc_request(block_queue *queue, int rw, gfp_t gfp, bool reserved)
{
	const int err = mq_queue_enter(queue, gfp);
	if (err)
		return static_cast<request *>(ERR_PTR(err));
	mq_sw_context *ctx = mq_current_ctx(queue);
	// The first try must not sleep. If it fails and the caller allows waiting, the hardware queue
	// is run so that requests can finish and free tags, and the second try may wait.
	mq_alloc_data data = {queue, gfp & ~__GFP_WAIT, reserved, ctx, mq_hctx_of(queue, ctx)};
	request *rq = mq_alloc_from(&data, u32(rw));
	if (!rq && (gfp & __GFP_WAIT)) {
		blk_mq_run_hw_queue(data.hctx, false);
		data.gfp = gfp;
		rq = mq_alloc_from(&data, u32(rw));
	}
	if (!rq) {
		mq_queue_exit(queue);
		return static_cast<request *>(ERR_PTR(-EAGAIN));
	}
	return rq;
}

request *
mq_get_request(block_queue *queue, int rw, gfp_t gfp)
{
	return blk_mq_alloc_request(queue, rw, gfp, false);
}

void
blk_mq_start_request(request *rq)
{
	block_queue *queue = rq->queue;
	rq->residual = blk_rq_bytes(rq);
	if (rq->bidi_peer)
		rq->bidi_peer->residual = blk_rq_bytes(rq->bidi_peer);
	// The deadline is written before RQ_ATOM_STARTED is set, so a scan that sees the bit finds a
	// valid timeout_at. Clearing RQ_ATOM_COMPLETE then opens the request to one new claim.
	mq_arm_timeout(rq);
	__atomic_fetch_or(&rq->atomic_bits, RQ_ATOM_STARTED, __ATOMIC_SEQ_CST);
	__atomic_fetch_and(&rq->atomic_bits, ~RQ_ATOM_COMPLETE, __ATOMIC_SEQ_CST);
	if (queue->dma_drain_size && blk_rq_bytes(rq))
		rq->phys_segments++;
}

void
__blk_mq_end_request(request *rq, int error)
{
	blk_account_io_done(rq);
	if (rq->end_io) {
		// With end_io set, nothing is freed here; the request and its bidi peer are left to the
		// handler.
		rq->end_io(rq, error);
		return;
	}
	if (rq->bidi_peer)
		mq_free_request(rq->bidi_peer);
	mq_free_request(rq);
}

void
blk_mq_end_request(request *rq, int error)
{
	// The full byte count is passed, so a request that still has bytes left means broken
	// accounting.
	if (blk_update_request(rq, error, blk_rq_bytes(rq)))
		panic("block/blk-mq: bytes left after ending a request");
	__blk_mq_end_request(rq, error);
}

void
blk_mq_complete_request(request *rq)
{
	if (!claim(rq))
		return;
	complete_claimed(rq);
}

void
blk_mq_requeue_request(request *rq)
{
	// Undoes blk_mq_start_request, so the timeout scan skips the request while it waits. It is
	// only put on the list; blk_mq_kick_requeue_list gets it moving.
	__atomic_fetch_and(&rq->atomic_bits, ~RQ_ATOM_STARTED, __ATOMIC_SEQ_CST);
	if (rq->queue->dma_drain_size && blk_rq_bytes(rq))
		rq->phys_segments--;
	blk_mq_add_to_requeue_list(rq, true);
}

void
blk_mq_add_to_requeue_list(request *rq, bool at_head)
{
	block_queue *queue = rq->queue;
	if (rq->command_flags & RQ_SOFTBARRIER)
		panic("block/blk-mq: requeueing a request that is already at the head");
	spin_irq_guard guard(&queue->mq_requeue_lock);
	if (at_head) {
		// Marks the request for the first pass of mq_requeue_work. Adding at the front means that
		// requeueing A and then B leaves B, A on the list.
		rq->command_flags |= RQ_SOFTBARRIER;
		list_add(&rq->queue_link, &queue->mq_requeue_list);
	} else {
		list_add_tail(&rq->queue_link, &queue->mq_requeue_list);
	}
}

void
blk_mq_kick_requeue_list(block_queue *queue)
{
	(void)kblockd_schedule_work(&queue->mq_requeue_work);
}

void
mq_requeue_work(work_struct *work)
{
	block_queue *queue = container_of(work, block_queue, mq_requeue_work);
	list_link list;
	list_init(&list);
	{
		spin_irq_guard guard(&queue->mq_requeue_lock);
		// Taking the whole list at once lets the inserts below run without mq_requeue_lock.
		list_splice_init(&queue->mq_requeue_list, &list);
	}
	for (list_link *l = list.next; l != &list;) {
		request *rq = rq_of_link(l);
		// Step on before unlinking: list_del_init points the link at itself, and the loop would
		// not end.
		l = l->next;
		if (!(rq->command_flags & RQ_SOFTBARRIER))
			continue;
		// Left set, this flag would cause a panic at the next requeue.
		rq->command_flags &= ~RQ_SOFTBARRIER;
		list_del_init(&rq->queue_link);
		mq_insert_request(rq, true, false, false);
	}
	while (!list_empty(&list)) {
		request *rq = rq_of_link(list.next);
		list_del_init(&rq->queue_link);
		mq_insert_request(rq, false, false, false);
	}
	blk_mq_start_hw_queues(queue);
}

// Deadlines: each started request has one; the queue's timer scans the busy tags.
void
mq_arm_timeout(request *rq)
{
	block_queue *queue = rq->queue;
	// A timeout of the request's own wins over the queue's.
	if (!rq->timeout_jiffies)
		rq->timeout_jiffies = queue->rq_timeout;
	rq->timeout_at = jiffies + rq->timeout_jiffies;
	const unsigned long expiry = clamp_request_timeout(round_jiffies_up(rq->timeout_at));
	wheel_timer *timer = &queue->timeout_timer;
	// The timer is only ever moved earlier here. If it is due at 5000 and this request needs 7000,
	// it stays, and the scan at 5000 sets it again for what is left.
	if (!timer_pending(timer) || time_before(expiry, timer->expires))
		mod_timer(timer, expiry);
}

namespace {

// next counts only when any is true, since 0 is a valid jiffies value.
struct timeout_scan {
	unsigned long next;
	bool any;
};

// Runs with the claim held, so a normal completion arriving meanwhile is ignored.
void
time_out(request *rq, bool reserved)
{
	block_queue *queue = rq->queue;
	if (!(__atomic_load_n(&rq->atomic_bits, __ATOMIC_SEQ_CST) & RQ_ATOM_STARTED))
		return;
	const int answer = queue->mq_operations->timed_out
				   ? queue->mq_operations->timed_out(rq, reserved)
				   : BLK_EH_RESET_TIMER;
	switch (answer) {
	case BLK_EH_HANDLED:
		complete_claimed(rq);
		break;
	case BLK_EH_RESET_TIMER:
		// The new deadline is in place before the claim is given up; otherwise another scan could
		// expire the request again at once.
		mq_arm_timeout(rq);
		__atomic_fetch_and(&rq->atomic_bits, ~RQ_ATOM_COMPLETE, __ATOMIC_SEQ_CST);
		break;
	// The claim is kept, so blk_mq_complete_request does nothing for this request from now on.
	case BLK_EH_NOT_HANDLED:
		break;
	default:
		printk(KERN_ERR "block: bad eh return: %d\n", answer);
		break;
	}
}

void
check_expired(mq_hw_context *, request *rq, void *data, bool reserved)
{
	auto *scan = static_cast<timeout_scan *>(data);
	if (!(__atomic_load_n(&rq->atomic_bits, __ATOMIC_SEQ_CST) & RQ_ATOM_STARTED))
		return;
	// The comparison survives a wrap of jiffies. At 1000, deadlines of 900, 1200 and 1100 expire
	// the first and leave scan->next at 1100.
	if (time_after_eq(jiffies, rq->timeout_at)) {
		if (claim(rq))
			time_out(rq, reserved);
	} else if (!scan->any || time_after(scan->next, rq->timeout_at)) {
		scan->next = rq->timeout_at;
		scan->any = true;
	}
}

} // namespace

void
mq_timeout_timer(unsigned long data)
{
	auto *queue = reinterpret_cast<block_queue *>(data);
	timeout_scan scan = {0, false};
	for (unsigned i = 0; i < queue->mq_hw_count; i++) {
		mq_hw_context *hctx = queue->mq_hw_contexts[i];
		if (hctx->nr_ctx && hctx->tags)
			blk_mq_tag_busy_iter(hctx, check_expired, &scan);
	}
	if (scan.any) {
		mod_timer(&queue->timeout_timer,
			  clamp_request_timeout(round_jiffies_up(scan.next)));
		return;
	}
	// No started request with a deadline still ahead was found, so contexts marked as active tag
	// users are made idle.
	for (unsigned i = 0; i < queue->mq_hw_count; i++) {
		mq_hw_context *hctx = queue->mq_hw_contexts[i];
		if (hctx_test_state(hctx, MQ_S_TAG_ACTIVE))
			mq_tag_idle(hctx);
	}
}

} // namespace kernel

// Submission and dispatch of multi-queue queues. A bio becomes a request on the current
// processor's software context (or is merged into one of the last few there); running a
// hardware context gathers its software contexts' requests behind whatever the driver
// left on its dispatch list and hands them to queue_request one by one, without any queue
// lock. A busy answer stops the run and keeps the rest, in order, for the next one.
#include "mq.h"

#include <kernel/block/elevator.h>
#include <kernel/errno.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/sched.h>
#include <kernel/time/time.h>
#include <lib/list/list_sort.h>

namespace kernel {

namespace {

// Moves bios from submission to the driver's queue_request. The two make_request functions
// allocate a request, then merge, plug, queue or directly issue it; queued requests sit on a
// software context's rq_list under its lock, with a bit in the hardware context's ctx_map telling
// a run where to look. A run empties the marked lists and the dispatch list into a private list,
// issues from that without locks, and puts the remainder back on dispatch. Runs happen in the
// caller or on kblockd, and do nothing while the MQ_S_STOPPED bit is set.
constexpr unsigned MERGE_LOOKBACK = 8;
constexpr unsigned PLUG_FLUSH_REQUESTS = 16;
constexpr unsigned WORK_BATCH = 8;

// The bit must be set after the request is on rq_list. Set earlier, a run could clear it, find the
// list empty and leave the request there with no mark. With 8 bits per word, index 11 is bit 3 of
// word 1, and collect_pending turns that back into 1 * 8 + 3.
void
ctx_mark_pending(mq_hw_context *hctx, const mq_sw_context *ctx)
{
	mq_tag_word *w = &hctx->ctx_map.map[ctx->index_hw / hctx->ctx_map.bits_per_word];
	__atomic_fetch_or(&w->word, 1u << (ctx->index_hw % hctx->ctx_map.bits_per_word),
			  __ATOMIC_SEQ_CST);
}

bool
hctx_has_pending(const mq_hw_context *hctx)
{
	for (unsigned i = 0; i < hctx->ctx_map.words; i++) {
		if (__atomic_load_n(&hctx->ctx_map.map[i].word, __ATOMIC_SEQ_CST))
			return true;
	}
	return !list_empty(&hctx->dispatch);
}

// Every pending software context's requests, in context order, onto list.
void
collect_pending(mq_hw_context *hctx, list_link *list)
{
	const unsigned per_word = hctx->ctx_map.bits_per_word;
	for (unsigned i = 0; i < hctx->ctx_map.words; i++) {
		mq_tag_word *w = &hctx->ctx_map.map[i];
		// The exchange takes and clears the whole word before the lists are read, so a request
		// inserted afterwards sets its bit anew and is found by the next run.
		u32 bits = __atomic_exchange_n(&w->word, 0u, __ATOMIC_SEQ_CST);
		while (bits) {
			const unsigned bit = unsigned(__builtin_ctz(bits));
			// Clears the lowest set bit: 1010 in binary yields bit 1, then 1000 yields bit 3, then
			// the loop ends.
			bits &= bits - 1;
			mq_sw_context *ctx = hctx->ctxs[i * per_word + bit];
			spin_irq_guard guard(&ctx->lock);
			list_splice_tail_init(&ctx->rq_list, list);
		}
	}
}

// Buckets by powers of two: 0 goes to 0, 1 to 1, 2 and 3 to 2, 4 to 7 to 3. Zero is handled apart
// because __builtin_clz is undefined for it.
unsigned
dispatch_bucket(unsigned queued)
{
	if (!queued)
		return 0;
	return 32 - unsigned(__builtin_clz(queued));
}

void
fail_request(request *rq)
{
	rq->error_count = -EIO;
	blk_mq_end_request(rq, -EIO);
}

// One request to the driver: true when the run may go on.
bool
issue(mq_hw_context *hctx, request *rq, bool last, list_link *rest, unsigned *queued)
{
	const int answer = hctx->queue->mq_operations->queue_request(hctx, rq, last);
	switch (answer) {
	case MQ_RQ_QUEUE_OK:
		(*queued)++;
		return true;
	case MQ_RQ_QUEUE_BUSY:
		// The request will be offered to the driver again, so it must not stay marked as started.
		__atomic_fetch_and(&rq->atomic_bits, ~RQ_ATOM_STARTED, __ATOMIC_SEQ_CST);
		// A dying queue is never run again for it: end it rather than hold the freeze.
		if (queue_dying(hctx->queue)) {
			fail_request(rq);
			return true;
		}
		// Back to the head of the list it was taken from, which keeps it ahead of the requests
		// behind it.
		list_add(&rq->queue_link, rest);
		return false;
	case MQ_RQ_QUEUE_ERROR:
		fail_request(rq);
		return true;
	default:
		printk(KERN_ERR "blk-mq: bad return on queue: %d\n", answer);
		fail_request(rq);
		return true;
	}
}

void
run_on_kblockd(mq_hw_context *hctx, delayed_work *work, unsigned long delay)
{
	// With one hardware context the work is not bound to a processor. With several, next_cpu is
	// used, and after WORK_BATCH submissions it is set again to the lowest processor in the mask.
	if (hctx->queue->mq_hw_count == 1) {
		(void)kblockd_schedule_delayed_work(work, delay);
		return;
	}
	const int cpu = hctx->next_cpu;
	if (--hctx->next_cpu_batch <= 0) {
		hctx->next_cpu_batch = WORK_BATCH;
		hctx->next_cpu = __builtin_ctzl(hctx->cpumask);
	}
	(void)kblockd_schedule_delayed_work_on(cpu, work, delay);
}

// The contexts of a bio's request; enters the queue. Null after ending the bio.
request *
map_request(block_queue *queue, bio *b, mq_hw_context **hctx_out)
{
	if (mq_queue_enter(queue, GFP_KERNEL)) {
		bio_endio(b, -EIO);
		return nullptr;
	}
	mq_sw_context *ctx = mq_current_ctx(queue);
	mq_alloc_data data = {queue, GFP_ATOMIC, false, ctx, mq_hctx_of(queue, ctx)};
	const u32 rw = (b->rw_flags & CMD_WRITE) | (b->rw_flags & CMD_SYNC);
	request *rq = mq_alloc_from(&data, rw);
	if (!rq) {
		// No tag was free without sleeping. Running the queue first pushes waiting requests to the
		// driver, so that their completion can free tags, and only then does the second attempt
		// sleep.
		blk_mq_run_hw_queue(data.hctx, false);
		data.gfp = GFP_ATOMIC | __GFP_WAIT;
		rq = mq_alloc_from(&data, rw);
	}
	// Read from data again and not from a saved pointer, since the contexts may have changed
	// during the sleep.
	data.hctx->queued++;
	*hctx_out = data.hctx;
	return rq;
}

void
fill_request(request *rq, bio *b)
{
	init_request_from_bio(rq, b);
	rq->completion_cpu = 0;
	blk_account_io_start(rq, true);
}

// Into one of the newest requests of the software context: true when the bio went in.
bool
merge_into_ctx(block_queue *queue, mq_sw_context *ctx, bio *b)
{
	unsigned looked = 0;
	// Walks from the tail, the newest request, over at most MERGE_LOOKBACK entries, which bounds
	// the time the caller holds ctx->lock. A request that is adjacent but would grow past the
	// limits is passed over and the search goes on.
	for (list_link *l = ctx->rq_list.prev; l != &ctx->rq_list && looked < MERGE_LOOKBACK;
	     l = l->prev, looked++) {
		request *rq = rq_of_link(l);
		if (!elv_rq_merge_ok(rq, b))
			continue;
		const int direction = bio_merge_direction(rq, b);
		if (direction == SCHED_BACK_MERGE && back_merge_fits(queue, rq, b)) {
			bio_attach_back(rq, b);
			return true;
		}
		if (direction == SCHED_FRONT_MERGE && front_merge_fits(queue, rq, b)) {
			bio_attach_front(rq, b);
			return true;
		}
	}
	return false;
}

// True when the bio merged (its own request is then freed).
bool
merge_or_insert(mq_hw_context *hctx, request *rq, bio *b)
{
	block_queue *queue = hctx->queue;
	mq_sw_context *ctx = rq_ctx(rq);
	if ((hctx->flags & MQ_F_SHOULD_MERGE) && !(queue->flags & QUEUE_NOMERGES)) {
		bool merged;
		{
			spin_irq_guard guard(&ctx->lock);
			merged = merge_into_ctx(queue, ctx, b);
			if (merged)
				ctx->rq_merged++;
		}
		if (merged) {
			// The request was allocated before it was known whether the bio would merge. It has
			// not been filled or accounted yet, so freeing it is enough.
			mq_free_request(rq);
			return true;
		}
	}
	fill_request(rq, b);
	mq_insert_request_locked(hctx, ctx, rq, false);
	return false;
}

bool
bio_sync(const bio *b)
{
	return bio_is_sync(b->rw_flags);
}

bool
bio_flush_fua(const bio *b)
{
	return b->rw_flags & (CMD_FLUSH | CMD_FUA);
}

void
submit_flush(mq_hw_context *hctx, request *rq, bio *b)
{
	fill_request(rq, b);
	mq_insert_flush(rq);
	blk_mq_run_hw_queue(hctx, true);
}

// Sorts by software context first and sector second. The pointer order has no meaning of its own;
// it only brings the requests of one context together, as mq_flush_plug_list needs.
int
plug_order(void *, list_link *a, list_link *b)
{
	request *x = rq_of_link(a), *y = rq_of_link(b);
	if (x->mq_context != y->mq_context)
		return x->mq_context < y->mq_context ? -1 : 1;
	return x->sector < y->sector ? -1 : (x->sector > y->sector ? 1 : 0);
}

} // namespace

// Takes ctx->lock itself, so a caller must not hold it. It does not start a run; until one is
// started the request just waits.
void
mq_insert_request_locked(mq_hw_context *hctx, mq_sw_context *ctx, request *rq, bool at_head)
{
	{
		spin_irq_guard guard(&ctx->lock);
		if (at_head)
			list_add(&rq->queue_link, &ctx->rq_list);
		else
			list_add_tail(&rq->queue_link, &ctx->rq_list);
	}
	ctx_mark_pending(hctx, ctx);
}

void
mq_insert_request(request *rq, bool at_head, bool run, bool async)
{
	block_queue *queue = rq->queue;
	mq_sw_context *ctx = rq_ctx(rq);
	mq_hw_context *hctx = mq_hctx_of(queue, ctx);
	mq_insert_request_locked(hctx, ctx, rq, at_head);
	if (run)
		blk_mq_run_hw_queue(hctx, async);
}

void
mq_insert_one(request *rq, bool at_head, bool run, bool async)
{
	mq_insert_request(rq, at_head, run, async);
}

void
mq_run_hw_context_now(mq_hw_context *hctx)
{
	if (!(hctx->cpumask & 1ul))
		warn_slowpath_null("block/blk-mq", __LINE__);
	if (hctx_stopped(hctx))
		return;
	// The stopped bit is tested only once, above: a run that has got this far finishes its list
	// even if the context is stopped meanwhile.
	hctx->run++;
	list_link list;
	list_init(&list);
	collect_pending(hctx, &list);
	{
		spin_irq_guard guard(&hctx->lock);
		// Spliced in front of what was just collected, so requests left over from an earlier run
		// go before newer ones.
		list_splice_init(&hctx->dispatch, &list);
	}
	unsigned queued = 0;
	while (!list_empty(&list)) {
		request *rq = rq_of_link(list.next);
		// Unlinked before the call, so that list_empty tells the driver whether this is the last
		// request of the run.
		list_del_init(&rq->queue_link);
		if (!issue(hctx, rq, list_empty(&list), &list, &queued))
			break;
	}
	const unsigned bucket = dispatch_bucket(queued);
	// Counts too large for the table are not recorded.
	if (bucket < MQ_DISPATCH_BUCKETS)
		hctx->dispatched[bucket]++;
	if (!list_empty(&list)) {
		spin_irq_guard guard(&hctx->lock);
		// Again to the front, ahead of anything added to dispatch during the run. No new run is
		// scheduled here; the rest waits for the next caller that runs this context.
		list_splice_init(&list, &hctx->dispatch);
	}
}

void
blk_mq_run_hw_queue(mq_hw_context *hctx, bool async)
{
	if (hctx_stopped(hctx))
		return;
	// A synchronous run happens right here and takes the context locks, so the caller must not
	// hold them.
	if (!async && (hctx->cpumask & 1ul)) {
		mq_run_hw_context_now(hctx);
		return;
	}
	run_on_kblockd(hctx, &hctx->run_work, 0);
}

void
mq_run_work(work_struct *work)
{
	mq_hw_context *hctx = container_of(work, mq_hw_context, run_work.work);
	mq_run_hw_context_now(hctx);
}

// Runs the context only if this work itself clears the stopped bit; if the context was already
// restarted, or not stopped at all, nothing happens.
void
mq_delay_work(work_struct *work)
{
	mq_hw_context *hctx = container_of(work, mq_hw_context, delay_work.work);
	if (hctx_test_and_clear_state(hctx, MQ_S_STOPPED))
		mq_run_hw_context_now(hctx);
}

void
blk_mq_run_queues(block_queue *queue, bool async)
{
	for (unsigned i = 0; i < queue->mq_hw_count; i++) {
		mq_hw_context *hctx = queue->mq_hw_contexts[i];
		if (hctx_has_pending(hctx) && !hctx_stopped(hctx))
			blk_mq_run_hw_queue(hctx, async);
	}
}

// Cancels pending delayed work as well, so blk_mq_delay_queue has to be called after the stop and
// not before it.
void
blk_mq_stop_hw_queue(mq_hw_context *hctx)
{
	cancel_delayed_work(&hctx->run_work);
	cancel_delayed_work(&hctx->delay_work);
	(void)hctx_test_and_set_state(hctx, MQ_S_STOPPED);
}

void
blk_mq_stop_hw_queues(block_queue *queue)
{
	for (unsigned i = 0; i < queue->mq_hw_count; i++)
		blk_mq_stop_hw_queue(queue->mq_hw_contexts[i]);
}

// Runs the context even if it was not stopped, unlike blk_mq_start_stopped_hw_queues, which leaves
// such contexts alone.
void
blk_mq_start_hw_queue(mq_hw_context *hctx)
{
	(void)hctx_test_and_clear_state(hctx, MQ_S_STOPPED);
	blk_mq_run_hw_queue(hctx, false);
}

void
blk_mq_start_hw_queues(block_queue *queue)
{
	for (unsigned i = 0; i < queue->mq_hw_count; i++)
		blk_mq_start_hw_queue(queue->mq_hw_contexts[i]);
}

void
blk_mq_start_stopped_hw_queues(block_queue *queue, bool async)
{
	for (unsigned i = 0; i < queue->mq_hw_count; i++) {
		mq_hw_context *hctx = queue->mq_hw_contexts[i];
		if (!hctx_test_and_clear_state(hctx, MQ_S_STOPPED))
			continue;
		blk_mq_run_hw_queue(hctx, async);
	}
}

void
blk_mq_delay_queue(mq_hw_context *hctx, unsigned long msecs)
{
	run_on_kblockd(hctx, &hctx->delay_work, msecs_to_jiffies(unsigned(msecs)));
}

// Flush, FUA and synchronous bios bypass the task's plug. Others try to merge into a plugged
// request first, before a request is allocated, so a merged bio costs no tag.
void
mq_make_request_sq(block_queue *queue, bio *b)
{
	const bool sync = bio_sync(b);
	const bool flush_fua = bio_flush_fua(b);
	const bool use_plug = !flush_fua && !sync;
	unsigned plugged = 0;
	if (use_plug && !(queue->flags & QUEUE_NOMERGES) && plug_merge_attempt(queue, b, &plugged))
		return;
	mq_hw_context *hctx;
	request *rq = map_request(queue, b, &hctx);
	if (!rq)
		return;
	if (flush_fua) {
		submit_flush(hctx, rq, b);
		return;
	}
	blk_plug *plug = get_current()->active_plug;
	if (use_plug && plug) {
		fill_request(rq, b);
		// With 16 requests already counted in the plug, those are flushed first and the new one
		// starts the next batch.
		if (plugged >= PLUG_FLUSH_REQUESTS)
			blk_plug_flush_list(plug, false);
		list_add_tail(&rq->queue_link, &plug->mq_requests);
		return;
	}
	// A synchronous bio is dispatched in the submitter's context, others through kblockd. After a
	// merge no run is started.
	if (!merge_or_insert(hctx, rq, b))
		blk_mq_run_hw_queue(hctx, !sync);
}

void
mq_make_request(block_queue *queue, bio *b)
{
	const bool sync = bio_sync(b);
	mq_hw_context *hctx;
	request *rq = map_request(queue, b, &hctx);
	if (!rq)
		return;
	if (bio_flush_fua(b)) {
		submit_flush(hctx, rq, b);
		return;
	}
	if (!sync) {
		if (!merge_or_insert(hctx, rq, b))
			blk_mq_run_hw_queue(hctx, true);
		return;
	}
	fill_request(rq, b);
	// A synchronous request goes straight to the driver without passing a list, and as it comes
	// alone it is marked as the last.
	const int answer = queue->mq_operations->queue_request(hctx, rq, true);
	if (answer == MQ_RQ_QUEUE_OK)
		return;
	if (answer == MQ_RQ_QUEUE_BUSY && !queue_dying(queue)) {
		__atomic_fetch_and(&rq->atomic_bits, ~RQ_ATOM_STARTED, __ATOMIC_SEQ_CST);
		// A busy driver turns the request into an ordinary queued one at the tail of its software
		// context. On a dying queue it is failed below instead.
		mq_insert_request_locked(hctx, rq_ctx(rq), rq, false);
		blk_mq_run_hw_queue(hctx, false);
		return;
	}
	if (answer != MQ_RQ_QUEUE_ERROR && answer != MQ_RQ_QUEUE_BUSY)
		printk(KERN_ERR "blk-mq: bad return on queue: %d\n", answer);
	fail_request(rq);
}

void
mq_flush_plug_list(blk_plug *plug, bool from_schedule)
{
	if (list_empty(&plug->mq_requests))
		return;
	list_link list;
	list_init(&list);
	// The plug is emptied into a private list before anything is issued, so the sort and the runs
	// below do not touch it.
	list_splice_init(&plug->mq_requests, &list);
	list_sort(nullptr, &list, plug_order);
	while (!list_empty(&list)) {
		request *first = rq_of_link(list.next);
		mq_sw_context *ctx = rq_ctx(first);
		// Software contexts belong to one queue, so the queue and hardware context of the first
		// request hold for its whole group, which needs only one run.
		block_queue *queue = first->queue;
		mq_hw_context *hctx = mq_hctx_of(queue, ctx);
		while (!list_empty(&list) && rq_of_link(list.next)->mq_context == ctx) {
			request *rq = rq_of_link(list.next);
			list_del_init(&rq->queue_link);
			mq_insert_request_locked(hctx, ctx, rq, false);
		}
		blk_mq_run_hw_queue(hctx, from_schedule);
	}
}

} // namespace kernel

// Flush and FUA sequencing. A request with the flush bit, the FUA bit or both becomes the
// steps its queue can carry out: a pre-flush, the data, a post-flush (FUA emulated on a
// queue without it). Each queue has one flush request; while it is in flight, requests
// that start waiting for a flush collect on the other of two lists and are all served by
// the next single flush. Everything here runs under the queue lock; completion hooks are
// called with it held. A multi-queue queue keeps one flush record per hardware context and
// takes its queue lock around the sequencing only, since its driver runs without it.
#include "../blk.h"
#include "../mq/mq.h"

#include <kernel/block/bio.h>
#include <kernel/block/blkdev.h>
#include <kernel/block/block_device.h>
#include <kernel/block/elevator.h>
#include <kernel/block/genhd.h>
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/panic.h>
#include <kernel/time/jiffies.h>

namespace kernel {

namespace {

// Steps of a request (flush_data.seq).
constexpr unsigned FSEQ_PREFLUSH = 1;
constexpr unsigned FSEQ_DATA = 2;
constexpr unsigned FSEQ_POSTFLUSH = 4;
constexpr unsigned FSEQ_DONE = 8;
constexpr unsigned FSEQ_ACTIONS = FSEQ_PREFLUSH | FSEQ_DATA | FSEQ_POSTFLUSH;

// A flush waiting behind data steps goes out anyway after this long.
constexpr unsigned long FLUSH_PENDING_TIMEOUT = 500;	// 5 s

// Write, sync, no-idle, flush.
constexpr u32 FLUSH_RW = CMD_WRITE | CMD_SYNC | CMD_NOIDLE | CMD_FLUSH;
static_assert(FLUSH_RW == 0x2411);
static_assert((FLUSH_RW | RQ_FLUSH_SEQ) == 0x10002411);

inline request *
rq_of_flush_link(list_link *link)
{
	return container_of(link, request, flush_data.list);
}

unsigned
flush_policy(u32 queue_flags, const request *rq)
{
	unsigned policy = 0;
	if (blk_rq_sectors(rq))
		policy |= FSEQ_DATA;
	if (queue_flags & CMD_FLUSH) {
		if (rq->command_flags & CMD_FLUSH)
			policy |= FSEQ_PREFLUSH;
		if (!(queue_flags & CMD_FUA) && (rq->command_flags & CMD_FUA))
			policy |= FSEQ_POSTFLUSH;
	}
	return policy;
}

// The lowest step not yet done.
unsigned
flush_cur_seq(const request *rq)
{
	return 1u << __builtin_ctz(~rq->flush_data.seq);
}

void
flush_restore_request(request *rq)
{
	// The data step's completion moved bio_head past the one bio; it ends now.
	rq->bio_head = rq->bio_tail;
	rq->command_flags &= ~RQ_FLUSH_SEQ;
	rq->end_io = rq->flush_data.saved_end_io;
}

inline bool
rq_is_mq(const request *rq)
{
	return rq->queue->mq_operations;
}

flush_queue *
flush_queue_of(request *rq)
{
	if (!rq_is_mq(rq))
		return rq->queue->flush;
	return mq_hctx_of(rq->queue, rq_ctx(rq))->flush;
}

void
end_all(request *rq, int error)
{
	if (rq_is_mq(rq))
		blk_mq_end_request(rq, error);
	else
		__blk_end_request_all(rq, error);
}

void
run_async(block_queue *queue)
{
	if (queue->mq_operations)
		blk_mq_run_queues(queue, true);
	else
		blk_run_queue_async(queue);
}

bool
flush_queue_rq(request *rq, bool front)
{
	block_queue *queue = rq->queue;
	if (rq_is_mq(rq)) {
		mq_hw_context *hctx = mq_hctx_of(queue, rq_ctx(rq));
		spin_irq_guard guard(&hctx->lock);
		if (front)
			list_add(&rq->queue_link, &hctx->dispatch);
		else
			list_add_tail(&rq->queue_link, &hctx->dispatch);
		return true;
	}
	if (front)
		list_add(&rq->queue_link, &queue->dispatch_list);
	else
		list_add_tail(&rq->queue_link, &queue->dispatch_list);
	return true;
}

void flush_done(request *flush_rq, int error);
void mq_flush_done(request *flush_rq, int error);

// Issues the queue's flush when one is due: true when it went on the dispatch list.
bool
kick_flush(block_queue *queue, flush_queue *fq)
{
	list_link *pending = &fq->lists[fq->pending_index];
	if (fq->pending_index != fq->running_index || list_empty(pending))
		return false;
	if (!list_empty(&fq->data_in_flight) &&
	    time_before(jiffies, fq->pending_since + FLUSH_PENDING_TIMEOUT))
		return false;
	fq->pending_index ^= 1;
	request *first = rq_of_flush_link(pending->next);
	request *flush_rq = fq->flush_rq;
	blk_rq_init(queue, flush_rq);
	flush_rq->kind = RQ_KIND_FS;
	flush_rq->command_flags = FLUSH_RW | RQ_FLUSH_SEQ;
	flush_rq->target_disk = first->target_disk;
	flush_rq->end_io = flush_done;
	if (queue->mq_operations) {
		// The flush borrows the tag of the request it is issued for.
		flush_rq->mq_context = first->mq_context;
		flush_rq->tag_number = first->tag_number;
		flush_rq->end_io = mq_flush_done;
	}
	return flush_queue_rq(flush_rq, false);
}

// Marks steps done and moves the request on: true when the dispatch list got something.
bool
flush_complete_step(request *rq, flush_queue *fq, unsigned seq, int error)
{
	block_queue *queue = rq->queue;
	list_link *pending = &fq->lists[fq->pending_index];
	bool queued = false;
	if (rq->flush_data.seq & seq)
		panic("block/blk-flush: flush step %u done twice", seq);
	rq->flush_data.seq |= seq;
	const unsigned next = error ? FSEQ_DONE : flush_cur_seq(rq);
	switch (next) {
	case FSEQ_PREFLUSH:
	case FSEQ_POSTFLUSH:
		if (list_empty(pending))
			fq->pending_since = jiffies;
		list_move_tail(&rq->flush_data.list, pending);
		break;
	case FSEQ_DATA:
		list_move_tail(&rq->flush_data.list, &fq->data_in_flight);
		queued = flush_queue_rq(rq, true);
		break;
	case FSEQ_DONE:
		if (rq_on_list(rq))
			panic("block/blk-flush: a finished flush request is still queued");
		list_del_init(&rq->flush_data.list);
		flush_restore_request(rq);
		end_all(rq, error);
		break;
	default:
		panic("block/blk-flush: bad flush step %u", next);
	}
	return kick_flush(queue, fq) || queued;
}

void
flush_done(request *flush_rq, int error)
{
	block_queue *queue = flush_rq->queue;
	flush_queue *fq = flush_queue_of(flush_rq);
	if (fq->pending_index == fq->running_index)
		panic("block/blk-flush: a flush completed while none was in flight");
	list_link *running = &fq->lists[fq->running_index];
	fq->running_index ^= 1;
	sched_completed_request(queue, flush_rq);
	bool queued = false;
	while (!list_empty(running)) {
		request *rq = rq_of_flush_link(running->next);
		const unsigned seq = flush_cur_seq(rq);
		if (seq != FSEQ_PREFLUSH && seq != FSEQ_POSTFLUSH)
			panic("block/blk-flush: request at step %u on a flush list", seq);
		queued |= flush_complete_step(rq, fq, seq, error);
	}
	// This is the completion path: the driver is not entered from here.
	if (queued || fq->delayed)
		run_async(queue);
	fq->delayed = false;
}

void
flush_data_done(request *rq, int error)
{
	block_queue *queue = rq->queue;
	if (flush_complete_step(rq, flush_queue_of(rq), FSEQ_DATA, error))
		run_async(queue);
}

// Multi-queue completions come without the queue lock.
void
mq_flush_done(request *flush_rq, int error)
{
	block_queue *queue = flush_rq->queue;
	spin_irq_guard guard(queue->lock);
	flush_done(flush_rq, error);
	flush_rq->tag_number = -1;
}

void
mq_flush_data_done(request *rq, int error)
{
	spin_irq_guard guard(rq->queue->lock);
	flush_data_done(rq, error);
}

} // namespace

void
insert_flush_request(request *rq)
{
	block_queue *queue = rq->queue;
	const u32 queue_flags = queue->flush_flags;
	const unsigned policy = flush_policy(queue_flags, rq);
	rq->command_flags &= ~u64(CMD_FLUSH);
	if (!(queue_flags & CMD_FUA))
		rq->command_flags &= ~u64(CMD_FUA);
	if (!policy) {
		if (rq_is_mq(rq))
			blk_mq_end_request(rq, 0);
		else
			__blk_end_request(rq, 0, 0);
		return;
	}
	if (rq->bio_head != rq->bio_tail)
		panic("block/blk-flush: a flush request with more than one bio");
	if (!(policy & (FSEQ_PREFLUSH | FSEQ_POSTFLUSH))) {
		(void)flush_queue_rq(rq, false);
		return;
	}
	rq->flush_data.seq = 0;
	list_init(&rq->flush_data.list);
	rq->command_flags |= RQ_FLUSH_SEQ;
	rq->flush_data.saved_end_io = rq->end_io;
	rq->end_io = rq_is_mq(rq) ? mq_flush_data_done : flush_data_done;
	(void)flush_complete_step(rq, flush_queue_of(rq), FSEQ_ACTIONS & ~policy, 0);
}

void
mq_insert_flush(request *rq)
{
	spin_irq_guard guard(rq->queue->lock);
	insert_flush_request(rq);
}

request *
mq_flush_request_of(mq_hw_context *hctx)
{
	return hctx->flush ? hctx->flush->flush_rq : nullptr;
}

bool
flush_holds_dispatch(block_queue *queue)
{
	flush_queue *fq = queue->flush;
	if (!fq || fq->pending_index == fq->running_index || !queue->flush_not_queueable)
		return false;
	fq->delayed = true;
	return true;
}

flush_queue *
alloc_flush_queue(block_queue *queue, int node, unsigned cmd_size)
{
	(void)queue;
	(void)node;
	auto *fq = static_cast<flush_queue *>(kzalloc(sizeof(flush_queue), GFP_KERNEL));
	if (!fq)
		return nullptr;
	// A multi-queue driver's command bytes follow the request.
	fq->flush_rq = static_cast<request *>(kzalloc(sizeof(request) + cmd_size, GFP_KERNEL));
	if (!fq->flush_rq) {
		kfree(fq);
		return nullptr;
	}
	list_init(&fq->lists[0]);
	list_init(&fq->lists[1]);
	list_init(&fq->data_in_flight);
	return fq;
}

void
free_flush_queue(flush_queue *fq)
{
	if (!fq)
		return;
	kfree(fq->flush_rq);
	kfree(fq);
}

int
blkdev_issue_flush(bdev *bd, gfp_t gfp, u64 *error_sector)
{
	if (!bd->disk)
		return -ENXIO;
	block_queue *queue = bdev_get_queue(bd);
	if (!queue || !queue->make_request)
		return -ENXIO;
	bio *b = bio_alloc(gfp, 0);
	if (!b)
		return -ENOMEM;
	b->bdev = bd;
	const int err = submit_bio_wait(FLUSH_RW, b);
	if (error_sector)
		*error_sector = b->sector;
	bio_put(b);
	return err;
}

} // namespace kernel

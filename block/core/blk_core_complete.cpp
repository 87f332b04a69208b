// The driver's side of a request-based queue: peeking at and starting requests, and ending
// them wholly or in parts. Bios end as their bytes complete; the request is finished and
// freed when nothing is left.
#include "../blk.h"

#include <kernel/block/blk_mq.h>

#include <kernel/errno.h>

#include <asm/mm/cacheflush.h>
#include <kernel/block/elevator.h>
#include <kernel/block/genhd.h>
#include <kernel/pagecache/writeback.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <lib/ratelimit.h>
#include <lib/text/vsprintf.h>

namespace kernel {

namespace {

// Carries a request from the dispatch list to its release. blk_peek_request prepares the head
// request and leaves it queued; blk_start_request unlinks it and arms its timer. The ending
// functions lead to blk_update_request, which ends bios from the front and returns true while some
// remain, and then to blk_finish_request, which frees the request or passes it to its end_io.
// Ending functions with leading underscores expect the caller to hold the queue lock; their plain
// twins take it themselves, just for the finish.
rate_limit_state io_error_limit = {DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST, 0, 0, 0};

const char *
error_kind(int error)
{
	switch (error) {
	case -ENOLINK:
		return "recoverable transport";
	case -EREMOTEIO:
		return "critical target";
	case -EBADE:
		return "critical nexus";
	case -ETIMEDOUT:
		return "timeout";
	case -ENOSPC:
		return "critical space allocation";
	case -ENODATA:
		return "critical medium";
	default:
		return "I/O";
	}
}

void
report_io_error(request *rq, int error)
{
	// One limit serves all queues, so a burst of errors on one device can also silence reports for
	// another.
	if (!___ratelimit(&io_error_limit, "blk_update_request"))
		return;
	printk(KERN_ERR "%s: %s error, dev %s, sector %llu\n", "blk_update_request",
	       error_kind(error), rq->target_disk ? rq->target_disk->disk_name : "?",
	       (unsigned long long)rq->sector);
}

// Ends bytes of the request's bios from the front.
void
end_request_bios(request *rq, int error, unsigned bytes)
{
	// Bios without data (an empty flush) end with the first completion that reaches them.
	while (rq->bio_head) {
		bio *b = rq->bio_head;
		// Ending 6144 bytes over two bios of 4096 completes the first and advances the second by
		// 2048; the loop then stops here with 2048 left in it.
		if (!bytes && b->size)
			break;
		unsigned share = bytes < b->size ? bytes : b->size;
		if (share == b->size) {
			// Unlinked before it is ended, because bio_endio may release the bio.
			rq->bio_head = b->queue_next;
			// A pass-through request's mapper undoes the whole chain afterwards.
			if (rq->kind != RQ_KIND_BLOCK_PC)
				b->queue_next = nullptr;
		}
		// Worked out per bio: one that lost BIO_UPTODATE in an earlier partial completion ends
		// with -EIO even if this call reports success.
		int bio_error = error;
		if (bio_error)
			b->status_flags &= ~BIO_UPTODATE;
		else if (!(b->status_flags & BIO_UPTODATE))
			bio_error = -EIO;
		if (rq->command_flags & RQ_QUIET)
			b->status_flags |= BIO_QUIET;
		bio_advance(b, share);
		bytes -= share;
		if (!b->size && !(rq->command_flags & RQ_FLUSH_SEQ))
			bio_endio(b, bio_error);
	}
	// A data step of the flush machinery keeps its tail: the bio ends when the sequence does.
	if (!rq->bio_head && !(rq->command_flags & RQ_FLUSH_SEQ))
		rq->bio_tail = nullptr;
}

// Returns true while either direction has data left. When only the peer is unfinished, a repeated
// call gets past the first direction at once, since its bio_head is already null.
bool
end_bidi_request(request *rq, int error, unsigned bytes, unsigned bidi_bytes)
{
	if (blk_update_request(rq, error, bytes))
		return true;
	if (rq->bidi_peer && blk_update_request(rq->bidi_peer, error, bidi_bytes))
		return true;
	if ((rq->queue->flags & QUEUE_ADD_RANDOM) && rq->target_disk)
		add_disk_randomness(rq->target_disk);
	return false;
}

// The bios end before the lock is taken, so this function does not hold the queue lock while their
// completion handlers run.
bool
blk_end_bidi_request(request *rq, int error, unsigned bytes, unsigned bidi_bytes)
{
	if (end_bidi_request(rq, error, bytes, bidi_bytes))
		return true;
	spin_irq_guard guard(rq->queue->lock);
	blk_finish_request(rq, error);
	return false;
}

bool
__blk_end_bidi_request(request *rq, int error, unsigned bytes, unsigned bidi_bytes)
{
	if (end_bidi_request(rq, error, bytes, bidi_bytes))
		return true;
	blk_finish_request(rq, error);
	return false;
}

unsigned
bidi_bytes_of(const request *rq)
{
	return rq->bidi_peer ? rq->bidi_peer->data_len : 0;
}

void
warn_not_negative(int error)
{
	if (error >= 0)
		warn_slowpath_null("block/blk-core", __LINE__);
}

} // namespace

// Returns the head request, still on the dispatch list, or null when nothing can be dispatched
// now. It needs the queue lock, since a killed request is finished here. A request stays listed
// until it is started, so later calls can meet it again.
request *
blk_peek_request(block_queue *queue)
{
	for (;;) {
		while (list_empty(&queue->dispatch_list)) {
			if (flush_holds_dispatch(queue))
				return nullptr;
			if (queue_bypassing(queue) || !queue->scheduler ||
			    !queue->scheduler->type->ops.dispatch(queue, 0))
				return nullptr;
		}
		request *rq = rq_of_link(queue->dispatch_list.next);
		if (!(rq->command_flags & RQ_STARTED)) {
			if (rq->command_flags & RQ_SORTED)
				sched_activate_request(queue, rq);
			// A started request is never passed by new ones.
			rq->command_flags |= RQ_STARTED;
		}
		// With no boundary set, or once the boundary request itself is at the head, the end sector
		// follows the head request.
		if (!queue->dispatch_boundary || queue->dispatch_boundary == rq) {
			queue->dispatch_end_sector = rq_end_sector(rq);
			queue->dispatch_boundary = nullptr;
		}
		// Prepared on an earlier peek. Returning here also keeps the drain segment below from
		// being counted twice.
		if (rq->command_flags & RQ_DONTPREP)
			return rq;
		bool drained = queue->dma_drain_size && blk_rq_bytes(rq);
		if (drained)
			rq->phys_segments++;
		if (!queue->prep_rq)
			return rq;
		int ret = queue->prep_rq(queue, rq);
		if (ret == BLKPREP_OK)
			return rq;
		if (ret == BLKPREP_DEFER) {
			// A deferred request will pass the increment again, so the extra segment is taken
			// back: 3 became 4 and is 3 again. With RQ_DONTPREP set, the next peek returns before
			// the increment and the segment must stay.
			if (drained && !(rq->command_flags & RQ_DONTPREP))
				rq->phys_segments--;
			return nullptr;
		}
		if (ret == BLKPREP_KILL) {
			// RQ_QUIET suppresses the report in blk_update_request. Starting comes before ending
			// because blk_finish_request panics on a request that is still queued.
			rq->command_flags |= RQ_QUIET;
			blk_start_request(rq);
			__blk_end_request_all(rq, -EIO);
			continue;
		}
		// An unknown code is only logged; the driver gets the request as if preparation had
		// succeeded.
		printk(KERN_ERR "%s: bad return=%d\n", "blk_peek_request", ret);
		return rq;
	}
}

void
blk_start_request(request *rq)
{
	if (!rq_on_list(rq))
		panic("block/blk-core: starting a request that is not queued");
	list_del_init(&rq->queue_link);
	if (rq->kind == RQ_KIND_FS && (rq->command_flags & RQ_STARTED))
		rq->queue->started_count[rq_class(rq)]++;
	rq->residual = rq->data_len;
	if (rq->bidi_peer)
		rq->bidi_peer->residual = rq->bidi_peer->data_len;
	// blk_requeue_request clears this bit, so a requeued request can be started again.
	if (rq->atomic_bits & RQ_ATOM_COMPLETE)
		panic("block/blk-core: starting a request that was completed");
	add_request_timer(rq);
	rq->atomic_bits |= RQ_ATOM_STARTED;
}

request *
blk_fetch_request(block_queue *queue)
{
	request *rq = blk_peek_request(queue);
	if (rq)
		blk_start_request(rq);
	return rq;
}

// The step that blk_end_request_cur completes: the current vector, or the whole bio for a discard.
unsigned
blk_rq_cur_bytes(const request *rq)
{
	const bio *b = rq->bio_head;
	if (!b)
		return 0;
	// A discard's size is not in its vectors; an empty flush bio has none to look at.
	if ((b->rw_flags & CMD_DISCARD) || !b->size)
		return b->size;
	return bio_current_bvec(b).len;
}

// Ends bytes without releasing the request. On false nothing is left and the caller must finish
// it; on true the request's fields describe the remainder.
bool
blk_update_request(request *rq, int error, unsigned bytes)
{
	if (!rq->bio_head)
		return false;
	if (rq->kind == RQ_KIND_FS) {
		rq->error_count = 0;
		if (error && !(rq->command_flags & RQ_QUIET))
			report_io_error(rq, error);
	}
	blk_account_io_completion(rq, bytes);
	unsigned done = bytes;
	end_request_bios(rq, error, bytes);
	if (!rq->bio_head) {
		rq->data_len = 0;
		return false;
	}
	// With 4096 bytes done of an 8192-byte file-system request at sector 100, data_len becomes
	// 4096 and sector 108.
	rq->data_len -= done;
	if (rq->kind == RQ_KIND_FS)
		rq->sector += done >> 9;
	// Merged bios may differ in their failfast bits, so the request takes over those of the bio
	// now in front.
	if (rq->command_flags & RQ_MIXED_MERGE) {
		rq->command_flags &= ~u64(CMD_FAILFAST_MASK);
		rq->command_flags |= rq->bio_head->rw_flags & CMD_FAILFAST_MASK;
	}
	// A driver that completed a length not matching the segments: repair the length.
	unsigned cur = blk_rq_cur_bytes(rq);
	if (rq->data_len < cur) {
		blk_dump_rq_flags(rq, "request botched");
		rq->data_len = cur;
	}
	rq_recount_segments(rq);
	return true;
}

// Needs the queue lock and a request whose bios have ended. Tag, timer and driver preparation are
// undone before the request is let go, as it may not be touched afterwards.
void
blk_finish_request(request *rq, int error)
{
	if (rq->command_flags & RQ_TAGGED)
		blk_queue_end_tag(rq->queue, rq);
	delete_request_timer(rq);
	if (rq_on_list(rq))
		panic("block/blk-core: finishing a request that is still queued");
	if (laptop_mode && rq->kind == RQ_KIND_FS)
		bdi_laptop_timer_rearm(&rq->queue->backing_info);
	if (rq->command_flags & RQ_DONTPREP)
		blk_unprep_request(rq);
	blk_account_io_done(rq);
	// The callback takes over the request; neither it nor its bidi peer is put here.
	if (rq->end_io) {
		rq->end_io(rq, error);
		return;
	}
	if (rq->bidi_peer)
		__blk_put_request(rq->bidi_peer->queue, rq->bidi_peer);
	__blk_put_request(rq->queue, rq);
}

// Passes 0 bytes for a bidi peer, so it keeps returning true while the peer has data.
bool
blk_end_request(request *rq, int error, unsigned bytes)
{
	return blk_end_bidi_request(rq, error, bytes, 0);
}

void
blk_end_request_all(request *rq, int error)
{
	if (blk_end_bidi_request(rq, error, blk_rq_bytes(rq), bidi_bytes_of(rq)))
		panic("block/blk-core: bytes left after ending a whole request");
}

bool
blk_end_request_cur(request *rq, int error)
{
	return blk_end_request(rq, error, blk_rq_cur_bytes(rq));
}

bool
blk_end_request_err(request *rq, int error)
{
	warn_not_negative(error);
	return blk_end_request(rq, error, blk_rq_err_bytes(rq));
}

bool
__blk_end_request(request *rq, int error, unsigned bytes)
{
	return __blk_end_bidi_request(rq, error, bytes, 0);
}

void
__blk_end_request_all(request *rq, int error)
{
	if (__blk_end_bidi_request(rq, error, blk_rq_bytes(rq), bidi_bytes_of(rq)))
		panic("block/blk-core: bytes left after ending a whole request");
}

bool
__blk_end_request_cur(request *rq, int error)
{
	return __blk_end_request(rq, error, blk_rq_cur_bytes(rq));
}

bool
__blk_end_request_err(request *rq, int error)
{
	warn_not_negative(error);
	return __blk_end_request(rq, error, blk_rq_err_bytes(rq));
}

// Counts the leading bios that carry all failfast bits of the request. For a mixed request with
// bios of 4096, 4096 and 8192 bytes, the last lacking a bit, the result is 8192.
unsigned
blk_rq_err_bytes(const request *rq)
{
	if (!(rq->command_flags & RQ_MIXED_MERGE))
		return rq->data_len;
	const u32 failfast = u32(rq->command_flags) & CMD_FAILFAST_MASK;
	unsigned bytes = 0;
	for (const bio *b = rq->bio_head; b; b = b->queue_next) {
		if ((b->rw_flags & failfast) != failfast)
			break;
		bytes += b->size;
	}
	if (!bytes && rq->data_len)
		panic("block/blk-core: a mixed request without bytes to fail");
	return bytes;
}

// Requests that cannot be merged pass unchecked, so blk_insert_cloned_request calls
// rq_check_limits directly.
int
blk_rq_check_limits(block_queue *queue, request *rq)
{
	return rq_mergeable(rq) ? rq_check_limits(queue, rq) : 0;
}

int
rq_check_limits(block_queue *queue, request *rq)
{
	if (blk_rq_sectors(rq) > blk_rq_get_max_sectors(rq)) {
		printk(KERN_ERR "%s: over max size limit.\n", "blk_rq_check_limits");
		return -EIO;
	}
	// A clone arrives with the segment count copied from its source, so it is counted afresh
	// before the comparison.
	rq_recount_segments(rq);
	if (rq->phys_segments > queue->limits.max_segments) {
		printk(KERN_ERR "%s: over max segments limit.\n", "blk_rq_check_limits");
		return -EIO;
	}
	return 0;
}

void
rq_flush_dcache_pages(request *rq)
{
	rq_for_each_segment(rq, [](const bvec &v) { flush_dcache_page(v.page); });
}

void
blk_dump_rq_flags(request *rq, const char *msg)
{
	printk(KERN_INFO "%s: dev %s: type=%x, flags=%llx\n", msg,
	       rq->target_disk ? rq->target_disk->disk_name : "?", unsigned(rq->kind),
	       (unsigned long long)rq->command_flags);
	printk(KERN_INFO "  sector %llu, nr/cnr %u/%u\n", (unsigned long long)rq->sector,
	       blk_rq_sectors(rq), blk_rq_cur_sectors(rq));
	printk(KERN_INFO "  bio %p, biotail %p, len %u\n", static_cast<void *>(rq->bio_head),
	       static_cast<void *>(rq->bio_tail), rq->data_len);
	if (rq->kind == RQ_KIND_BLOCK_PC) {
		char line[16 * 3 + 1];
		// Each step writes three characters and a terminator that the next step overwrites; the
		// last terminator lands at index 48 of 49 bytes.
		for (unsigned i = 0; i < 16; i++)
			snprintf(line + 3 * i, 4, "%02x ", rq->cdb[i]);
		printk(KERN_INFO "  cdb: %s\n", line);
	}
}

} // namespace kernel

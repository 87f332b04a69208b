// Requests made as copies of other requests, for drivers that stack request-based queues:
// the clone shares the source's data through fast-cloned bios and is inserted into the lower
// queue as it is, after a check against that queue's limits.
#include "../blk.h"

#include <kernel/block/elevator.h>
#include <kernel/errno.h>
#include <kernel/printk/panic.h>

namespace kernel {

void
blk_rq_unprep_clone(request *rq)
{
	while (bio *b = rq->bio_head) {
		rq->bio_head = b->queue_next;
		bio_put(b);
	}
	rq->bio_tail = nullptr;
}

int
blk_rq_prep_clone(request *rq, request *source, bio_set *set, gfp_t gfp,
		  int (*bio_ctr)(bio *clone, bio *original, void *data), void *data)
{
	if (!set)
		set = default_bio_set;
	blk_rq_init(nullptr, rq);
	for (bio *original = source->bio_head; original; original = original->queue_next) {
		bio *clone = bio_clone_fast(original, gfp, set);
		if (!clone)
			goto fail;
		if (bio_ctr && bio_ctr(clone, original, data)) {
			bio_put(clone);
			goto fail;
		}
		if (rq->bio_tail)
			rq->bio_tail->queue_next = clone;
		else
			rq->bio_head = clone;
		rq->bio_tail = clone;
	}
	rq->completion_cpu = source->completion_cpu;
	rq->command_flags = (source->command_flags & CMD_COMMON_MASK) | RQ_NOMERGE;
	rq->kind = source->kind;
	rq->sector = source->sector;
	rq->data_len = source->data_len;
	rq->phys_segments = source->phys_segments;
	rq->priority = source->priority;
	rq->pad_len = source->pad_len;
	return 0;
fail:
	blk_rq_unprep_clone(rq);
	return -ENOMEM;
}

int
blk_insert_cloned_request(block_queue *queue, request *rq)
{
	rq->queue = queue;
	// A clone carries the no-merge bit, so the mergeable-only check would pass anything:
	// every file-system clone must fit the lower queue.
	if (rq->kind == RQ_KIND_FS && rq_check_limits(queue, rq))
		return -EIO;
	spin_irq_guard guard(queue->lock);
	if (queue_dying(queue))
		return -ENODEV;
	if (rq_on_list(rq))
		panic("block/blk-core: inserting a clone that is already queued");
	blk_account_io_start(rq, true);
	if (rq->command_flags & (CMD_FLUSH | CMD_FUA)) {
		__elv_add_request(queue, rq, SCHED_INSERT_FLUSH);
		__blk_run_queue(queue);
	} else {
		__elv_add_request(queue, rq, SCHED_INSERT_BACK);
	}
	return 0;
}

void
blk_add_request_payload(request *rq, page *pg, unsigned len)
{
	bio *b = rq->bio_head;
	b->vecs[0] = {pg, len, 0};
	b->vec_count = 1;
	b->vec_index = 0;
	b->vec_done = 0;
	b->size = len;
	b->phys_segments = 1;
	b->status_flags |= BIO_SEG_VALID;
	rq->data_len = len;
	rq->residual = len;
	rq->phys_segments = 1;
}

} // namespace kernel

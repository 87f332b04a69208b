// Executing a request the kernel built itself: it goes into the queue at the front or the
// back, and the waiting form sleeps until it completes.
#include "../blk.h"

#include <kernel/block/blk_mq.h>

#include <kernel/block/elevator.h>
#include <kernel/errno.h>
#include <kernel/irq/irqflags.h>
#include <kernel/printk/bug.h>
#include <kernel/sched/completion.h>
#include <lib/string.h>

namespace kernel {

namespace {

constexpr int RQ_KIND_PM_RESUME = 5;
constexpr unsigned SENSE_BYTES = 96;

void
end_sync_request(request *rq, int error)
{
	(void)error;
	auto *waiting = static_cast<completion *>(rq->end_io_arg);
	rq->end_io_arg = nullptr;
	complete(waiting);
}

} // namespace

void
blk_execute_rq_nowait(block_queue *queue, gendisk *disk, request *rq, bool at_head,
		      rq_end_io_fn done)
{
	if (irqs_disabled())
		warn_slowpath_null("block/blk-exec", __LINE__);
	if (rq->kind == RQ_KIND_FS)
		warn_slowpath_null("block/blk-exec", __LINE__);
	rq->target_disk = disk;
	rq->end_io = done;
	if (queue->mq_operations) {
		// No queue lock: the request goes on its software context.
		if (queue_dying(queue)) {
			rq->command_flags |= RQ_QUIET;
			rq->error_count = -ENXIO;
			blk_mq_end_request(rq, -ENXIO);
			return;
		}
		mq_insert_one(rq, at_head, true, false);
		return;
	}
	spin_irq_guard guard(queue->lock);
	if (queue_dying(queue)) {
		rq->command_flags |= RQ_QUIET;
		rq->error_count = -ENXIO;
		__blk_end_request_all(rq, -ENXIO);
		return;
	}
	__elv_add_request(queue, rq, at_head ? SCHED_INSERT_FRONT : SCHED_INSERT_BACK);
	__blk_run_queue(queue);
	// A resume request runs even on a stopped queue.
	if (rq->kind == RQ_KIND_PM_RESUME && queue->request_handler)
		queue->request_handler(queue);
}

int
blk_execute_rq(block_queue *queue, gendisk *disk, request *rq, bool at_head)
{
	u8 sense[SENSE_BYTES];
	const bool own_sense = !rq->sense_buffer;
	if (own_sense) {
		memset(sense, 0, sizeof sense);
		rq->sense_buffer = sense;
		rq->sense_length = 0;
	}
	completion waiting;
	init_completion(&waiting);
	rq->end_io_arg = &waiting;
	blk_execute_rq_nowait(queue, disk, rq, at_head, end_sync_request);
	wait_for_completion_io(&waiting);
	if (own_sense) {
		rq->sense_buffer = nullptr;
		rq->sense_length = 0;
	}
	return rq->error_count ? -EIO : 0;
}

} // namespace kernel

// The road of a bio to its queue: submit_bio and generic_make_request check and remap it and
// call the queue's entry function; a bio submitted from inside an entry function waits on
// the task's pending list, so stacked devices iterate instead of recursing. blk_queue_bio,
// the entry of request-based queues, merges the bio into a queued request or builds a new one.
#include "../blk.h"

#include <kernel/errno.h>
#include <lib/err.h>

#include <kernel/block/block_device.h>
#include <kernel/block/elevator.h>
#include <kernel/block/genhd.h>
#include <kernel/fs/inode.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/pid.h>
#include <kernel/pagecache/writeback.h>

namespace kernel {

constexpr unsigned PLUG_FLUSH_DEPTH = 16;

block_queue *
bdev_get_queue(bdev *bd)
{
	if (bd->queue)
		return bd->queue;
	return bd->disk ? bd->disk->queue : nullptr;
}

u64
bdev_start_sector(const bdev *bd)
{
	return bd->part && bd->contains != bd ? bd->part->start_sect : 0;
}

u64
bdev_nr_sectors(const bdev *bd)
{
	return bd->inode ? u64(bd->inode->size) >> 9 : 0;
}

namespace {

// A device without a disk (not open) is named by its number.
const char *
bio_devname(const bio *b, char *buf)
{
	return b->bdev->disk ? bdevname(b->bdev, buf) : __bdevname(b->bdev->dev, buf);
}

// The end of the device; false (with status bit 2 set) when the bio runs past it.
bool
bio_within_device(bio *b)
{
	unsigned sectors = bio_sectors(b);
	if (!sectors)
		return true;
	u64 limit = bdev_nr_sectors(b->bdev);
	if (!limit || (sectors <= limit && b->sector <= limit - sectors))
		return true;
	char name[BDEVNAME_SIZE];
	printk(KERN_INFO "attempt to access beyond end of device\n");
	printk(KERN_INFO "%s: rw=%ld, want=%llu, limit=%llu\n", bio_devname(b, name),
	       long(b->rw_flags), (unsigned long long)(b->sector + sectors),
	       (unsigned long long)limit);
	b->status_flags |= BIO_EOF;
	return false;
}

// A partition's bio goes to its whole disk.
void
remap_partition(bio *b)
{
	bdev *bd = b->bdev;
	if (!bio_sectors(b) || !bd->contains || bd->contains == bd)
		return;
	b->sector += bdev_start_sector(bd);
	b->bdev = bd->contains;
}

// The checks of generic_make_request; false when the bio was ended.
bool
generic_make_request_checks(bio *b)
{
	char name[BDEVNAME_SIZE];
	if (!bio_within_device(b))
		goto end_io;
	{
		block_queue *queue = bdev_get_queue(b->bdev);
		if (!queue) {
			printk(KERN_ERR "generic_make_request: Trying to access nonexistent "
			       "block-device %s (%llu)\n", bio_devname(b, name),
			       (unsigned long long)b->sector);
			goto end_io;
		}
		if (!(b->rw_flags & CMD_NO_ADVANCE) && bio_sectors(b) > queue->limits.max_hw_sectors) {
			printk(KERN_ERR "bio too big device %s (%u > %u)\n", bio_devname(b, name),
			       bio_sectors(b), queue->limits.max_hw_sectors);
			goto end_io;
		}
		bdev *before = b->bdev;
		remap_partition(b);
		if (b->bdev != before && !bio_within_device(b))
			goto end_io;
		if ((b->rw_flags & (CMD_FLUSH | CMD_FUA)) && !queue->flush_flags) {
			b->rw_flags &= ~(CMD_FLUSH | CMD_FUA);
			if (!bio_sectors(b)) {
				bio_endio(b, 0);
				return false;
			}
		}
		if (((b->rw_flags & CMD_DISCARD) && !(queue->flags & QUEUE_DISCARD)) ||
		    ((b->rw_flags & CMD_SECURE) && !(queue->flags & QUEUE_SECDISCARD)) ||
		    ((b->rw_flags & CMD_WRITE_SAME) && !queue->limits.max_write_same_sectors)) {
			bio_endio(b, -EOPNOTSUPP);
			return false;
		}
		// A context lets request allocation batch; failing to make one costs nothing.
		(void)create_task_io_context(get_current(), GFP_ATOMIC, queue->node);
	}
	return true;
end_io:
	bio_endio(b, -EIO);
	return false;
}

} // namespace

void
generic_make_request(bio *b)
{
	if (!generic_make_request_checks(b))
		return;
	task_struct *task = get_current();
	if (task->pending_bios) {
		bio_list_add(task->pending_bios, b);
		return;
	}
	if (b->queue_next)
		panic("block/blk-core: a chained bio submitted");
	bio_list pending;
	bio_list_init(&pending);
	task->pending_bios = &pending;
	do {
		block_queue *queue = bdev_get_queue(b->bdev);
		queue->make_request(queue, b);
		b = bio_list_pop(&pending);
	} while (b);
	task->pending_bios = nullptr;
}

void
submit_bio(u32 rw, bio *b)
{
	b->rw_flags |= rw;
	if (bio_has_data(b) && block_dump) {
		unsigned count = bio_sectors(b);
		if (b->rw_flags & CMD_WRITE_SAME) {
			block_queue *queue = bdev_get_queue(b->bdev);
			count = queue ? queue->limits.logical_block_size >> 9 : 1;
			if (!count)
				count = 1;
		}
		char name[BDEVNAME_SIZE];
		task_struct *task = get_current();
		printk(KERN_DEBUG "%s(%d): %s block %llu on %s (%u sectors)\n", task->comm,
		       task_pid_vnr(task), (rw & CMD_WRITE) ? "WRITE" : "READ",
		       (unsigned long long)b->sector, bio_devname(b, name), count);
	}
	generic_make_request(b);
}

void
init_request_from_bio(request *rq, bio *b)
{
	rq->kind = RQ_KIND_FS;
	rq->command_flags |= b->rw_flags & CMD_COMMON_MASK;
	if (b->rw_flags & CMD_RAHEAD)
		rq->command_flags |= CMD_FAILFAST_MASK;
	rq->error_count = 0;
	rq->sector = b->sector;
	rq->priority = u16(b->rw_flags >> BIO_PRIO_SHIFT);
	rq->command_flags |= b->rw_flags & CMD_WRITE;
	if (bio_has_data(b))
		rq->phys_segments = u16(bio_phys_segments(rq->queue, b));
	rq->data_len = b->size;
	rq->bio_head = rq->bio_tail = b;
	rq->target_disk = b->bdev ? b->bdev->disk : nullptr;
}

// Tries the task's plugged requests of this queue, newest first; *count gets their number.
bool
plug_merge_attempt(block_queue *queue, bio *b, unsigned *count)
{
	blk_plug *plug = get_current()->active_plug;
	*count = 0;
	if (!plug)
		return false;
	list_link *list = queue->mq_operations ? &plug->mq_requests : &plug->requests;
	for (list_link *l = list->prev; l != list; l = l->prev) {
		request *rq = rq_of_link(l);
		if (rq->queue != queue)
			continue;
		(*count)++;
		if (!elv_rq_merge_ok(rq, b))
			continue;
		int direction = bio_merge_direction(rq, b);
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

namespace {

// Back or front merge into a request the scheduler offered; true when the bio went in.
bool
sched_merge_bio(block_queue *queue, bio *b)
{
	request *rq = nullptr;
	int type = sched_find_merge(queue, &rq, b);
	if (type == SCHED_BACK_MERGE && back_merge_fits(queue, rq, b)) {
		bio_attach_back(rq, b);
		sched_bio_merged(queue, rq, b);
		if (!try_merge_with_next(queue, rq))
			sched_merged(queue, rq, SCHED_BACK_MERGE);
		return true;
	}
	if (type == SCHED_FRONT_MERGE && front_merge_fits(queue, rq, b)) {
		bio_attach_front(rq, b);
		sched_bio_merged(queue, rq, b);
		if (!try_merge_with_previous(queue, rq))
			sched_merged(queue, rq, SCHED_FRONT_MERGE);
		return true;
	}
	return false;
}

} // namespace

void
blk_queue_bio(block_queue *queue, bio *b)
{
	int where = SCHED_INSERT_SORT;
	unsigned plugged = 0;
	if (b->rw_flags & (CMD_FLUSH | CMD_FUA)) {
		local_irq_disable();
		spin_lock(queue->lock);
		where = SCHED_INSERT_FLUSH;
	} else {
		if (!(queue->flags & QUEUE_NOMERGES) && plug_merge_attempt(queue, b, &plugged))
			return;
		local_irq_disable();
		spin_lock(queue->lock);
		if (sched_merge_bio(queue, b)) {
			spin_unlock(queue->lock);
			local_irq_enable();
			return;
		}
	}
	u32 rw = (b->rw_flags & CMD_WRITE) | (b->rw_flags & CMD_SYNC);
	request *rq = request_alloc_wait(queue, rw, b, GFP_NOIO);
	if (IS_ERR(rq)) {
		bio_endio(b, int(PTR_ERR(rq)));
		return;
	}
	init_request_from_bio(rq, b);
	if (queue->flags & QUEUE_SAME_COMP)
		rq->completion_cpu = 0;
	blk_plug *plug = get_current()->active_plug;
	if (plug) {
		if (plugged >= PLUG_FLUSH_DEPTH)
			blk_plug_flush_list(plug, false);
		list_add_tail(&rq->queue_link, &plug->requests);
		blk_account_io_start(rq, true);
		return;
	}
	spin_irq_guard guard(queue->lock);
	blk_account_io_start(rq, true);
	__elv_add_request(queue, rq, where);
	__blk_run_queue(queue);
}

} // namespace kernel

// A request-based RAM driver for the in-kernel tests of the request path: a queue with the
// default scheduler over a 128 KiB buffer, a whole-disk device record that bios can name,
// and a log of what the driver was handed. With `hold` set the driver leaves its requests
// queued, so that tests can look at merging and scheduling before anything is dispatched.
#pragma once

#include <kernel/block/bio.h>
#include <kernel/block/blkdev.h>
#include <kernel/block/block_device.h>
#include <kernel/block/elevator.h>
#include <kernel/block/genhd.h>
#include <kernel/fs/inode.h>
#include <kernel/mm/page.h>
#include <kernel/mm/mm_types.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/slab/slab.h>
#include <ktest/block_bio_test.h>
#include <lib/string.h>

#include "../blk.h"

namespace kernel {

struct ram_queue_fixture {
	static constexpr u32 SECTORS = 256;
	static constexpr unsigned LOG_SIZE = 32;

	spinlock lock;
	u8 *ram;
	block_queue *queue;
	gendisk disk;
	bdev bd;
	inode node;
	bool hold;
	int error;		// what the driver ends requests with
	unsigned logged;
	struct {
		u64 sector;
		unsigned sectors;
		bool write;
		unsigned bios;
	} log[LOG_SIZE];
};

inline void
ram_queue_transfer(ram_queue_fixture *fix, request *rq)
{
	u64 pos = blk_rq_pos(rq) * 512;
	const bool write = rq_data_dir_write(rq);
	rq_for_each_segment(rq, [&](const bvec &seg) {
		u8 *mem = static_cast<u8 *>(page_address(seg.page)) + seg.offset;
		if (write)
			memcpy(fix->ram + pos, mem, seg.len);
		else
			memcpy(mem, fix->ram + pos, seg.len);
		pos += seg.len;
	});
}

inline void
ram_queue_request(block_queue *queue)
{
	auto *fix = static_cast<ram_queue_fixture *>(queue->driver_data);
	if (fix->hold)
		return;
	while (request *rq = blk_fetch_request(queue)) {
		if (fix->logged < ram_queue_fixture::LOG_SIZE) {
			unsigned bios = 0;
			for (bio *b = rq->bio_head; b; b = b->queue_next)
				bios++;
			fix->log[fix->logged++] = {blk_rq_pos(rq), blk_rq_sectors(rq),
						   rq_data_dir_write(rq), bios};
		}
		if (!fix->error)
			ram_queue_transfer(fix, rq);
		__blk_end_request_all(rq, fix->error);
	}
}

// The queue as its disk's registration leaves it: initialised and out of bypass.
inline ram_queue_fixture *
ram_queue_create()
{
	auto *fix = static_cast<ram_queue_fixture *>(kzalloc(sizeof(ram_queue_fixture), GFP_KERNEL));
	fix->ram = static_cast<u8 *>(kzalloc(ram_queue_fixture::SECTORS * 512, GFP_KERNEL));
	fix->queue = blk_init_queue(ram_queue_request, &fix->lock);
	fix->queue->driver_data = fix;
	// No disk statistics or entropy: the disk record is not a registered disk.
	fix->queue->flags &= ~(QUEUE_IO_STAT | QUEUE_ADD_RANDOM);
	fix->queue->flags |= QUEUE_INIT_DONE;
	blk_queue_bypass_end(fix->queue);
	strlcpy(fix->disk.disk_name, "ramq", sizeof(fix->disk.disk_name));
	fix->disk.queue = fix->queue;
	fix->disk.minors = 1;
	fix->node.size = s64(ram_queue_fixture::SECTORS) * 512;
	fix->bd.inode = &fix->node;
	fix->bd.disk = &fix->disk;
	fix->bd.queue = fix->queue;
	fix->bd.contains = &fix->bd;
	fix->bd.part = &fix->disk.part0;
	return fix;
}

inline void
ram_queue_destroy(ram_queue_fixture *fix)
{
	fix->hold = false;
	blk_cleanup_queue(fix->queue);
	kfree(fix->ram);
	kfree(fix);
}

// Lets a holding driver go and runs its queue.
inline void
ram_queue_release(ram_queue_fixture *fix)
{
	fix->hold = false;
	blk_run_queue(fix->queue);
}

// A bio of `pages` fresh pages (filled with `fill`) at sector of the fixture's device.
inline bio *
ram_queue_bio(ram_queue_fixture *fix, u64 sector, unsigned pages, bio_outcome *outcome,
	      u8 fill = 0)
{
	return bio_test_filled(&fix->bd, sector, pages, outcome, fill);
}

} // namespace kernel

// Flushing a whole device's volatile write cache: an empty bio carrying the flush bit. Queues
// without a cache drop the bit at submission and end such a bio at once; queues with one
// (mtdblock's erase-block cache) see a flush request reach their driver.
#include <kernel/block/bio.h>
#include <kernel/block/blkdev.h>
#include <kernel/block/block_device.h>
#include <kernel/block/genhd.h>
#include <kernel/errno.h>

namespace kernel {

namespace {

// Write, sync, no-idle, flush.
constexpr u32 FLUSH_RW = CMD_WRITE | CMD_SYNC | CMD_NOIDLE | CMD_FLUSH;
static_assert(FLUSH_RW == 0x2411);

} // namespace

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

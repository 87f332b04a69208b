// The request path of a translation device. The block layer calls the request function with
// the queue lock held, so it only queues the device's worker; the worker fetches requests and
// feeds each one's current segment block by block to the layer's sector functions, with the
// queue lock dropped and the device's lock held, one request at a time.
//
// Once the device is deleted its queue has no driver data and every request ends -ENODEV.
#include <kernel/block/bio.h>
#include <kernel/block/blkdev.h>
#include <kernel/block/genhd.h>
#include <kernel/errno.h>
#include <kernel/irq/irqflags.h>

#include "mtd_blkdevs.h"

namespace kernel {

namespace {

// The queue lock is taken with interrupts off; the worker runs with them on.
void
queue_lock(block_queue *queue) ACQUIRE(queue->lock)
{
	local_irq_disable();
	spin_lock(queue->lock);
}

void
queue_unlock(block_queue *queue) RELEASE(queue->lock)
{
	spin_unlock(queue->lock);
	local_irq_enable();
}

int
transfer_write(mtd_blktrans *layer, mtd_blktrans_dev *dev, request *req, unsigned long block,
	       unsigned long count, u8 *buf)
{
	if (!layer->write_sector)
		return -EIO;
	rq_flush_dcache_pages(req);
	for (unsigned long i = 0; i < count; i++, buf += layer->block_bytes)
		if (layer->write_sector(dev, block + i, buf))
			return -EIO;
	return 0;
}

int
transfer_read(mtd_blktrans *layer, mtd_blktrans_dev *dev, request *req, unsigned long block,
	      unsigned long count, u8 *buf)
{
	for (unsigned long i = 0; i < count; i++, buf += layer->block_bytes)
		if (layer->read_sector(dev, block + i, buf))
			return -EIO;
	rq_flush_dcache_pages(req);
	return 0;
}

// The current segment of req: 0 or a negative error for it.
int
do_blktrans_request(mtd_blktrans *layer, mtd_blktrans_dev *dev, request *req)
{
	if (!blk_fs_request(req))
		return -EIO;
	// A flush carries no data: nothing of the request's position or size applies.
	if (req->command_flags & CMD_FLUSH)
		return layer->flush ? layer->flush(dev) : 0;
	const unsigned long block = (blk_rq_pos(req) << 9) >> layer->block_shift;
	const unsigned long count = blk_rq_cur_bytes(req) >> layer->block_shift;
	if (blk_rq_pos(req) + blk_rq_cur_sectors(req) > get_capacity(dev->disk))
		return -EIO;
	if (req->command_flags & CMD_DISCARD)
		return layer->discard ? layer->discard(dev, block, unsigned(count)) : -EIO;
	u8 *buf = static_cast<u8 *>(bio_data(req->bio_head));
	if (rq_data_dir_write(req))
		return transfer_write(layer, dev, req, block, count, buf);
	return transfer_read(layer, dev, req, block, count, buf);
}

} // namespace

void
mtd_blktrans_request(block_queue *queue)
{
	auto *dev = static_cast<mtd_blktrans_dev *>(queue->driver_data);
	if (!dev) {
		while (request *req = blk_fetch_request(queue))
			__blk_end_request_all(req, -ENODEV);
		return;
	}
	queue_work(dev->work_queue, &dev->work_item);
}

void
mtd_blktrans_work(work_struct *work)
{
	mtd_blktrans_dev *dev = container_of(work, mtd_blktrans_dev, work_item);
	mtd_blktrans *layer = dev->trans;
	block_queue *queue = dev->queue;
	request *req = nullptr;
	bool background_done = false;

	queue_lock(queue);
	for (;;) {
		dev->stop_background = false;
		if (!req && !(req = blk_fetch_request(queue))) {
			if (!layer->background || background_done)
				break;
			queue_unlock(queue);
			mutex_lock(&dev->lock);
			layer->background(dev);
			mutex_unlock(&dev->lock);
			queue_lock(queue);
			// A request that came in meanwhile stopped it: run it again afterwards.
			background_done = !dev->stop_background;
			continue;
		}

		queue_unlock(queue);
		mutex_lock(&dev->lock);
		const int res = do_blktrans_request(layer, dev, req);
		mutex_unlock(&dev->lock);
		queue_lock(queue);

		if (!__blk_end_request_cur(req, res))
			req = nullptr;
		background_done = false;
	}
	queue_unlock(queue);
}

} // namespace kernel

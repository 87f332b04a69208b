// The operations of a translation device's disk: open and release, which count the opens,
// hold the MTD device and the layer's module while the disk is open and call the layer's
// own open and release at the first and last; the flush ioctl; the geometry.
//
// Every operation first takes a reference from the disk, so the record outlives the call
// even when its MTD device is removed meanwhile; once removed (mtd null) the ioctls answer
// -ENXIO. Locks: the MTD device-table mutex, then the device's lock.
#include <kernel/block/block_device.h>
#include <kernel/block/genhd.h>
#include <kernel/errno.h>
#include <kernel/module/module_ref.h>
#include <kernel/mtd/mtd.h>
#include <uapi/dev/blk_ioctl.h>

#include "mtd_blkdevs.h"

namespace kernel {

namespace {

// Opens of a disk that is already open, or whose MTD device is gone, are only counted.
int
first_open(mtd_blktrans_dev *dev, unsigned mode)
{
	mtd_blktrans *layer = dev->trans;
	blktrans_ref_hold(dev);	// the open state's reference
	if (!try_module_get(layer->owner)) {
		blktrans_ref_put(dev);
		return -ENODEV;
	}
	if (!dev->mtd)
		return 0;
	int err = layer->open ? layer->open(dev) : 0;
	if (!err) {
		err = __get_mtd_device(dev->mtd);
		if (err && layer->release)
			layer->release(dev);
	}
	if (err) {
		module_put(layer->owner);
		blktrans_ref_put(dev);
		return err;
	}
	dev->open_mode = mode;
	return 0;
}

int
blktrans_open(bdev *bd, unsigned mode)
{
	mtd_blktrans_dev *dev = blktrans_ref_get(bd->disk);
	if (!dev)
		return -ERESTARTSYS;
	mtd_table_lock();
	mutex_lock(&dev->lock);
	const int err = dev->open_count ? 0 : first_open(dev, mode);
	if (!err)
		dev->open_count++;
	mutex_unlock(&dev->lock);
	mtd_table_unlock();
	blktrans_ref_put(dev);
	return err;
}

void
blktrans_release(gendisk *disk, unsigned)
{
	mtd_blktrans_dev *dev = blktrans_ref_get(disk);
	if (!dev)
		return;
	mtd_table_lock();
	mutex_lock(&dev->lock);
	if (!--dev->open_count) {
		mtd_blktrans *layer = dev->trans;
		blktrans_ref_put(dev);
		module_put(layer->owner);
		if (dev->mtd) {
			if (layer->release)
				layer->release(dev);
			__put_mtd_device(dev->mtd);
		}
	}
	mutex_unlock(&dev->lock);
	mtd_table_unlock();
	blktrans_ref_put(dev);
}

int
blktrans_ioctl(bdev *bd, unsigned, unsigned cmd, unsigned long)
{
	mtd_blktrans_dev *dev = blktrans_ref_get(bd->disk);
	if (!dev)
		return -ENXIO;
	mutex_lock(&dev->lock);
	int err;
	if (!dev->mtd)
		err = -ENXIO;
	else if (cmd == BLOCK_FLUSH_BUFFERS)
		err = dev->trans->flush ? dev->trans->flush(dev) : 0;
	else
		err = -ENOTTY;
	mutex_unlock(&dev->lock);
	blktrans_ref_put(dev);
	return err;
}

int
blktrans_getgeo(bdev *bd, hd_geometry *geo)
{
	mtd_blktrans_dev *dev = blktrans_ref_get(bd->disk);
	if (!dev)
		return -ENXIO;
	mutex_lock(&dev->lock);
	int err = -ENXIO;
	if (dev->mtd)
		err = dev->trans->get_geometry ? dev->trans->get_geometry(dev, geo) : 0;
	mutex_unlock(&dev->lock);
	blktrans_ref_put(dev);
	return err;
}

} // namespace

const block_driver_operations mtd_blktrans_ops = {
	.open = blktrans_open,
	.release = blktrans_release,
	.ioctl = blktrans_ioctl,
	.getgeo = blktrans_getgeo,
};

} // namespace kernel

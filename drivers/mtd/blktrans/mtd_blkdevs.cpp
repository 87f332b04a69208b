// Block translation layers: their registry, told of every MTD device that comes and goes,
// and the life of one translation device (its number, disk, request queue and work queue).
//
// Locks: the MTD device-table mutex guards the layer list and runs add/remove; it is taken
// before a device's lock. blktrans_ref_mutex guards the layers' device lists, the disks'
// pointers to their devices and the reference counts; it is taken with at most the
// device-table mutex held.
#include <kernel/block/blkdev.h>
#include <kernel/block/genhd.h>
#include <kernel/errno.h>
#include <kernel/fstypes/sysfs.h>
#include <kernel/irq/irqflags.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/mtd/mtd.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <lib/compiler.h>
#include <lib/text/vsprintf.h>

#include "mtd_blkdevs.h"

namespace kernel {

namespace {

mutex blktrans_ref_mutex = MUTEX_INITIALIZER(blktrans_ref_mutex);
list_link blktrans_layers = {&blktrans_layers, &blktrans_layers};

// Minors of one disk run up to 0xfffff; named disks ("%s%c%c") stop at "zz".
constexpr int MAX_LETTER_NAMES = 27 * 26;

void
blktrans_on_add(mtd_device *mtd)
{
	if (mtd->type == MTD_ABSENT)
		return;
	mtd_blktrans *layer;
	list_for_each_entry(layer, &blktrans_layers, list)
		layer->add_device(layer, mtd);
}

void
blktrans_on_remove(mtd_device *mtd)
{
	mtd_blktrans *layer;
	list_for_each_entry(layer, &blktrans_layers, list) {
		mtd_blktrans_dev *dev, *next;
		list_for_each_entry_safe(dev, next, &layer->devs, list)
			if (dev->mtd == mtd)
				layer->remove_device(dev);
	}
}

mtd_user blktrans_notifier = {
	.add = blktrans_on_add,
	.remove = blktrans_on_remove,
	.list = {},
};

int
lowest_set_bit(int value)
{
	return value ? __builtin_ctz(unsigned(value)) : 0;
}

// Puts dev into its layer's list, sorted by number; number -1 takes the lowest gap.
int
list_insert_numbered(mtd_blktrans *layer, mtd_blktrans_dev *dev)
{
	int last = -1;
	mtd_blktrans_dev *d;
	list_for_each_entry(d, &layer->devs, list) {
		if (dev->dev_number == -1) {
			if (d->dev_number != last + 1) {
				dev->dev_number = last + 1;
				list_add_tail(&dev->list, &d->list);
				return 0;
			}
		} else if (d->dev_number == dev->dev_number) {
			return -EBUSY;
		} else if (d->dev_number > dev->dev_number) {
			list_add_tail(&dev->list, &d->list);
			return 0;
		}
		last = d->dev_number;
	}
	if (dev->dev_number == -1)
		dev->dev_number = last + 1;
	if (dev->dev_number > (0xfffff >> layer->partition_bits) ||
	    (layer->partition_bits && dev->dev_number >= MAX_LETTER_NAMES))
		return -EBUSY;
	list_add_tail(&dev->list, &layer->devs);
	return 0;
}

void
list_unlink(mtd_blktrans_dev *dev)
{
	mutex_lock(&blktrans_ref_mutex);
	list_del(&dev->list);
	mutex_unlock(&blktrans_ref_mutex);
}

void
disk_name_for(gendisk *disk, const mtd_blktrans *layer, int number)
{
	char *name = disk->disk_name;
	if (!layer->partition_bits)
		snprintf(name, DISK_NAME_LEN, "%s%d", layer->name, number);
	else if (number < 26)
		snprintf(name, DISK_NAME_LEN, "%s%c", layer->name, 'a' + number);
	else
		snprintf(name, DISK_NAME_LEN, "%s%c%c", layer->name, 'a' - 1 + number / 26,
			 'a' + number % 26);
}

gendisk *
disk_make(mtd_blktrans_dev *dev)
{
	const mtd_blktrans *layer = dev->trans;
	gendisk *disk = alloc_disk(1 << layer->partition_bits);
	if (!disk)
		return nullptr;
	disk->private_data = dev;
	disk->major = layer->major;
	disk->first_minor = dev->dev_number << layer->partition_bits;
	disk->fops = &mtd_blktrans_ops;
	disk_name_for(disk, layer, dev->dev_number);
	set_capacity(disk, u32(dev->size_blocks * u32(layer->block_bytes)) / 512);
	return disk;
}

block_queue *
queue_make(mtd_blktrans_dev *dev)
{
	const mtd_blktrans *layer = dev->trans;
	block_queue *queue = blk_init_queue(mtd_blktrans_request, &dev->queue_lock);
	if (!queue)
		return nullptr;
	if (layer->flush)
		blk_queue_flush(queue, CMD_FLUSH);
	queue->driver_data = dev;
	blk_queue_logical_block_size(queue, u16(layer->block_bytes));
	queue->flags |= QUEUE_NONROT;
	queue->flags &= ~QUEUE_ADD_RANDOM;
	if (layer->discard) {
		queue->flags |= QUEUE_DISCARD;
		blk_queue_max_discard_sectors(queue, 0xffffffff);
	}
	return queue;
}

void
blktrans_dev_release(kref *refs)
{
	mtd_blktrans_dev *dev = container_of(refs, mtd_blktrans_dev, refs);
	dev->disk->private_data = nullptr;
	blk_cleanup_queue(dev->queue);
	put_disk(dev->disk);
	list_del(&dev->list);
	kfree(dev);
}

} // namespace

mtd_blktrans_dev *
blktrans_ref_get(gendisk *disk)
{
	mutex_lock(&blktrans_ref_mutex);
	auto *dev = static_cast<mtd_blktrans_dev *>(disk->private_data);
	if (dev)
		kref_get(&dev->refs);
	mutex_unlock(&blktrans_ref_mutex);
	return dev;
}

void
blktrans_ref_hold(mtd_blktrans_dev *dev)
{
	mutex_lock(&blktrans_ref_mutex);
	kref_get(&dev->refs);
	mutex_unlock(&blktrans_ref_mutex);
}

void
blktrans_ref_put(mtd_blktrans_dev *dev)
{
	mutex_lock(&blktrans_ref_mutex);
	kref_put(&dev->refs, blktrans_dev_release);
	mutex_unlock(&blktrans_ref_mutex);
}

int
add_mtd_blktrans_dev(mtd_blktrans_dev *dev)
{
	mtd_blktrans *layer = dev->trans;
	mutex_lock(&blktrans_ref_mutex);
	const int err = list_insert_numbered(layer, dev);
	mutex_unlock(&blktrans_ref_mutex);
	if (err)
		return err;

	__mutex_init(&dev->lock, "&new->lock", nullptr);
	kref_init(&dev->refs);
	if (!layer->write_sector)
		dev->read_only = 1;

	gendisk *disk = disk_make(dev);
	if (!disk)
		goto unlink;
	dev->disk = disk;
	dev->queue = queue_make(dev);
	if (!dev->queue)
		goto put_disk;
	disk->queue = dev->queue;
	dev->work_queue = alloc_workqueue("%s%d", 0, 0, layer->name, dev->mtd->index);
	if (!dev->work_queue)
		goto cleanup_queue;
	INIT_WORK(&dev->work_item, mtd_blktrans_work);

	disk->driverfs_dev = &dev->mtd->dev;
	if (dev->read_only)
		set_disk_ro(disk, 1);
	add_disk(disk);
	if (dev->disk_attributes &&
	    sysfs_create_group(&disk_to_dev(disk)->kobj, dev->disk_attributes))
		warn_slowpath_null("drivers/mtd/mtd_blkdevs", __LINE__);
	return 0;

cleanup_queue:
	blk_cleanup_queue(dev->queue);
put_disk:
	put_disk(disk);
unlink:
	list_unlink(dev);
	return -ENOMEM;
}

int
del_mtd_blktrans_dev(mtd_blktrans_dev *dev)
{
	if (dev->disk_attributes)
		sysfs_remove_group(&disk_to_dev(dev->disk)->kobj, dev->disk_attributes);
	del_gendisk(dev->disk);
	destroy_workqueue(dev->work_queue);

	// With no device behind it the request function fails whatever is still queued.
	{
		irq_guard irqs;
		spin_lock(&dev->queue_lock);
		dev->queue->driver_data = nullptr;
		blk_start_queue(dev->queue);
		spin_unlock(&dev->queue_lock);
	}

	mutex_lock(&dev->lock);
	if (dev->open_count) {
		if (dev->trans->release)
			dev->trans->release(dev);
		__put_mtd_device(dev->mtd);
	}
	dev->mtd = nullptr;
	mutex_unlock(&dev->lock);

	blktrans_ref_put(dev);
	return 0;
}

bool
mtd_blktrans_cease_background(mtd_blktrans_dev *dev)
{
	return dev->stop_background;
}

__init int
register_mtd_blktrans(mtd_blktrans *layer)
{
	static bool user_registered;
	if (!user_registered) {
		user_registered = true;
		register_mtd_user(&blktrans_notifier);
	}

	mtd_table_lock();
	const int major = register_blkdev(unsigned(layer->major), layer->name);
	if (major < 0) {
		printk(KERN_WARNING "Unable to register %s block device on major %d: %d\n",
		       layer->name, layer->major, major);
		mtd_table_unlock();
		return major;
	}
	if (major)
		layer->major = major;
	layer->block_shift = lowest_set_bit(layer->block_bytes);
	list_init(&layer->devs);
	list_add(&layer->list, &blktrans_layers);
	for (mtd_device *mtd = __mtd_next_device(0); mtd; mtd = __mtd_next_device(mtd->index + 1))
		if (mtd->type != MTD_ABSENT)
			layer->add_device(layer, mtd);
	mtd_table_unlock();
	return 0;
}

int
deregister_mtd_blktrans(mtd_blktrans *layer)
{
	mtd_table_lock();
	list_del(&layer->list);
	mtd_blktrans_dev *dev, *next;
	list_for_each_entry_safe(dev, next, &layer->devs, list)
		layer->remove_device(dev);
	unregister_blkdev(unsigned(layer->major), layer->name);
	mtd_table_unlock();
	if (!list_empty(&layer->devs))
		panic("mtd_blkdevs: %s still has devices after deregistering", layer->name);
	return 0;
}

} // namespace kernel

// The life of a disk: alloc_disk makes it with its whole-disk partition, add_disk makes it
// live (number, backing device, device-number range, sysfs, partition scan, queue
// directory), del_gendisk takes it down again, and the disk device's release frees it on
// the last put_disk. Also the block class, the read-only policy and the start-up set-up.
//
// Locks: a disk's partitions change under its whole-disk bdev's open_mutex (taken by the
// partition code's callers); add_disk and del_gendisk are serialised by the driver.
#include <kernel/block/blkdev.h>
#include <kernel/block/block_device.h>
#include <kernel/block/genhd.h>
#include <kernel/device/cdev.h>
#include <kernel/device/device_class.h>
#include <kernel/errno.h>
#include <kernel/init/initcall.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/module/module_ref.h>
#include <kernel/pagecache/backing_dev.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/printk.h>
#include <lib/compiler.h>
#include <lib/err.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

#include "genhd_internal.h"

namespace kernel {

kobject *block_depr;

device_class block_class = {
	.name = "block",
};

namespace {

bool queue_ref_warned;

// The map's lock step takes the reference the caller of get_gendisk keeps; the probe then
// only names the disk.
void *
disk_devt_probe(u32, int *, void *data)
{
	return &disk_to_dev(static_cast<gendisk *>(data))->kobj;
}

int
disk_devt_lock(u32, void *data)
{
	return get_disk(static_cast<gendisk *>(data)) ? 0 : -1;
}

void
disk_table_free_rcu(rcu_head *head)
{
	kfree(reinterpret_cast<disk_part_table *>(head));
}

void
disk_release(device *dev)
{
	gendisk *disk = dev_to_disk(dev);
	part_devt_free(dev->devt);
	disk_events_free(disk);
	kfree(disk->random);
	disk_part_table *table = disk->part_tbl;
	disk->part_tbl = nullptr;
	if (table) {
		table->last_lookup = nullptr;
		call_rcu(&table->rcu_head, disk_table_free_rcu);
	}
	kfree(disk->part0.info);
	// add_disk takes its queue reference once the disk has a number; a disk released
	// without having been added holds none.
	if (disk->queue && dev->devt)
		blk_put_queue(disk->queue);
	kfree(disk);
}

char *
block_devnode(device *dev, u16 *mode, u32 *, u32 *)
{
	gendisk *disk = dev_to_disk(dev);
	return disk->devnode ? disk->devnode(disk, mode) : nullptr;
}

// The first open of the whole disk reads its partition table.
void
disk_scan_partitions(gendisk *disk)
{
	if (!disk_part_scan_enabled(disk) || !get_capacity(disk))
		return;
	bdev *whole = bdget_disk(disk, 0);
	if (!whole)
		return;
	whole->invalidated = 1;
	if (blkdev_get(whole, BDEV_MODE_READ, nullptr) == 0)
		blkdev_put(whole, BDEV_MODE_READ);
}

// The disk's device, its /sys/block link, holders and slaves, the scan and the uevents.
// False when the device could not be registered.
bool
register_disk(gendisk *disk)
{
	device *ddev = disk_to_dev(disk);
	ddev->parent = disk->driverfs_dev;
	if (dev_set_name(ddev, "%s", disk->disk_name) < 0)
		return false;
	dev_set_uevent_suppress(ddev, true);
	if (device_add(ddev) < 0)
		return false;
	if (sysfs_create_link(block_depr, &ddev->kobj, kobject_name(&ddev->kobj)) < 0) {
		device_del(ddev);
		return false;
	}
	disk->part0.holder_dir = kobject_create_and_add("holders", &ddev->kobj);
	disk->slave_dir = kobject_create_and_add("slaves", &ddev->kobj);

	disk_scan_partitions(disk);

	dev_set_uevent_suppress(ddev, false);
	(void)kobject_uevent(&ddev->kobj, KOBJ_ADD);
	disk_part_iter piter;
	disk_part_iter_init(&piter, disk, 0);
	while (disk_part *part = disk_part_iter_next(&piter))
		(void)kobject_uevent(&part_to_dev(part)->kobj, KOBJ_ADD);
	disk_part_iter_exit(&piter);
	return true;
}

} // namespace

const device_kind disk_type = {
	.name = "disk",
	.groups = disk_attr_groups,
	.uevent = nullptr,
	.devnode = block_devnode,
	.release = disk_release,
	.pm = nullptr,
};

gendisk *
alloc_disk_node(int minors, int node_id)
{
	auto *disk = static_cast<gendisk *>(kzalloc(sizeof(gendisk), GFP_KERNEL));
	if (!disk)
		return nullptr;
	disk->node_id = node_id;
	if (disk_part_table_expand(disk, 0) < 0) {
		kfree(disk);
		return nullptr;
	}
	disk->part_tbl->part[0] = &disk->part0;
	disk->part0.nr_sects_seq = 0;
	atomic_set(&disk->part0.ref, 1);
	disk->minors = minors;
	disk->random = random_disk_state_init();
	device *ddev = disk_to_dev(disk);
	ddev->class_ = &block_class;
	ddev->type = &disk_type;
	device_initialize(ddev);
	return disk;
}

gendisk *
alloc_disk(int minors)
{
	return alloc_disk_node(minors, -1);
}

void
add_disk(gendisk *disk)
{
	if (disk->minors && disk->major == 0 && disk->first_minor == 0)
		warn_slowpath_fmt("block/genhd", __LINE__, "%s: no device number\n",
				  disk->disk_name);
	if (!disk->minors && !(disk->flags & GENHD_FL_EXT_DEVT))
		warn_slowpath_fmt("block/genhd", __LINE__, "%s: no minors\n", disk->disk_name);

	disk->flags |= GENHD_FL_UP;
	u32 devt = 0;
	const int err = part_devt_alloc(&disk->part0, &devt);
	if (err < 0) {
		warn_slowpath_fmt("block/genhd", __LINE__, "%s: no device number: %d\n",
				  disk->disk_name, err);
		return;
	}
	disk_to_dev(disk)->devt = devt;
	disk->major = int(MAJOR(devt));
	disk->first_minor = int(MINOR(devt));

	backing_dev_info *bdi = &disk->queue->backing_info;
	if (bdi_register_dev(bdi, devt) < 0)
		printk(KERN_WARNING "%s: backing device not registered\n", disk->disk_name);
	blk_register_region(devt, unsigned(disk->minors), nullptr, disk_devt_probe,
			    disk_devt_lock, disk);

	disk_events_alloc(disk);
	register_disk(disk);

	if (queue_register_dir(disk) < 0)
		printk(KERN_WARNING "%s: no queue directory\n", disk->disk_name);
	if (!blk_get_queue(disk->queue) && !queue_ref_warned) {
		queue_ref_warned = true;
		warn_slowpath_fmt("block/genhd", __LINE__, "%s: queue is dying\n",
				  disk->disk_name);
	}
	if (device_is_registered(disk_to_dev(disk)) && bdi->dev &&
	    sysfs_create_link(&disk_to_dev(disk)->kobj, &bdi->dev->kobj, "bdi") < 0)
		warn_slowpath_fmt("block/genhd", __LINE__, "%s: no bdi link\n", disk->disk_name);
	disk_events_add(disk);
}

void
del_gendisk(gendisk *disk)
{
	disk_events_del(disk);
	disk_part_iter piter;
	disk_part_iter_init(&piter, disk, DISK_PITER_INCL_EMPTY | DISK_PITER_REVERSE);
	while (disk_part *part = disk_part_iter_next(&piter)) {
		(void)invalidate_partition(disk, part->partno);
		part_delete(disk, part->partno);
	}
	disk_part_iter_exit(&piter);

	// The disk goes whether or not its dirty buffers reached it.
	(void)invalidate_partition(disk, 0);
	disk->flags &= ~GENHD_FL_UP;
	set_capacity(disk, 0);

	device *ddev = disk_to_dev(disk);
	sysfs_remove_link(&ddev->kobj, "bdi");
	bdi_unregister(&disk->queue->backing_info);
	queue_unregister_dir(disk);
	blk_unregister_region(disk_devt(disk), unsigned(disk->minors));

	memset(&disk->part0.dkstats, 0, sizeof disk->part0.dkstats);
	disk->part0.stamp = 0;

	kobject_put(disk->part0.holder_dir);
	kobject_put(disk->slave_dir);
	disk->part0.holder_dir = nullptr;
	disk->slave_dir = nullptr;
	disk->driverfs_dev = nullptr;
	if (device_is_registered(ddev)) {
		sysfs_remove_link(block_depr, dev_name(ddev));
		device_del(ddev);
	}
}

kobject *
get_disk(gendisk *disk)
{
	module *owner = disk->fops ? disk->fops->owner : nullptr;
	if (!try_module_get(owner))
		return nullptr;
	device *dev = get_device(disk_to_dev(disk));
	if (!dev) {
		module_put(owner);
		return nullptr;
	}
	return &dev->kobj;
}

void
put_disk(gendisk *disk)
{
	if (disk)
		put_device(disk_to_dev(disk));
}

void
set_disk_ro(gendisk *disk, int flag)
{
	if (disk->part0.policy != flag) {
		char key[] = "DISK_RO=1";
		key[8] = flag ? '1' : '0';
		char *keys[] = {key, nullptr};
		(void)kobject_uevent_env(&disk_to_dev(disk)->kobj, KOBJ_CHANGE, keys);
		disk->part0.policy = flag;
	}
	disk_part_iter piter;
	disk_part_iter_init(&piter, disk, DISK_PITER_INCL_EMPTY);
	while (disk_part *part = disk_part_iter_next(&piter))
		part->policy = flag;
	disk_part_iter_exit(&piter);
}

void
set_device_ro(bdev *bdev, int flag)
{
	bdev->part->policy = flag;
}

int
bdev_read_only(bdev *bdev)
{
	return bdev && bdev->part ? bdev->part->policy : 0;
}

bdev *
bdget_disk(gendisk *disk, int partno)
{
	disk_part *part = disk_get_part(disk, partno);
	if (!part)
		return nullptr;
	bdev *bdev = bdget(part_devt(part));
	put_device(part_to_dev(part));
	return bdev;
}

int
invalidate_partition(gendisk *disk, int partno)
{
	bdev *bdev = bdget_disk(disk, partno);
	if (!bdev)
		return 0;
	(void)fsync_bdev(bdev);
	const int res = __invalidate_device(bdev, true);
	bdput(bdev);
	return res;
}

const char *
__bdevname(u32 devt, char *buf)
{
	snprintf(buf, BDEVNAME_SIZE, "unknown-block(%u,%u)", MAJOR(devt), MINOR(devt));
	return buf;
}

const char *
bdevname(bdev *bdev, char *buf)
{
	return disk_partition_name(bdev->disk, bdev->part->partno, buf);
}

namespace {

__init int
genhd_device_init()
{
	block_class.dev_kobj = sysfs_dev_block_kobj;
	int err = class_register(&block_class);
	if (err < 0)
		return err;
	err = genhd_devt_init();
	if (err < 0)
		return err;
	err = register_blkdev(BLOCK_EXT_MAJOR, "blkext");
	if (err < 0)
		return err;
	block_depr = kobject_create_and_add("block", nullptr);
	return block_depr ? 0 : -ENOMEM;
}

} // namespace

subsys_initcall(genhd_device_init);

} // namespace kernel

// Opening and closing block devices: binding a bdev to its disk and partition on the first
// open (a partition keeps its whole disk open until its own last close), the exclusive
// claims that let one holder keep others off a device, and the holder links of disks
// stacked on a device.
//
// Locks: a device's open_mutex serialises its opens and closes (a partition's nests the
// whole disk's inside its own); claims are changed under bdev_lock, and claimers of one
// whole disk queue up on claim_wait until the claim in progress is finished.
#include <kernel/block/blkdev.h>
#include <kernel/block/block_device.h>
#include <kernel/block/genhd.h>
#include <kernel/device/kobject.h>
#include <kernel/errno.h>
#include <kernel/fs/fs_writeback.h>
#include <kernel/fs/inode.h>
#include <kernel/fstypes/sysfs.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/pagecache/backing_dev.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/panic.h>
#include <kernel/sched/wait.h>
#include <lib/err.h>

#include "block_dev_internal.h"

namespace kernel {

wait_queue_head bdev_claim_wait;

namespace {

// The holder of a whole disk one of whose partitions is held exclusively.
char partition_held_marker;

void
warn_once(bool *warned, int line)
{
	if (*warned)
		return;
	*warned = true;
	warn_slowpath_null("fs/block_dev", line);
}

// The backing device changes only on a clean inode, so no dirty inode sits on the old
// device's lists.
void
bdev_inode_switch_bdi(inode *node, backing_dev_info *dst)
{
	static bool warned;
	while (node->state & inode_state::dirty_all) {
		if (write_inode_now(node, 1)) {
			warn_once(&warned, __LINE__);
			break;
		}
	}
	node->data.bdi = dst;
}

backing_dev_info *
queue_bdi_or_default(bdev *bd)
{
	backing_dev_info *bdi = blk_get_backing_dev_info(bd);
	return bdi ? bdi : &default_backing_dev_info;
}

void
part_put(disk_part *part)
{
	if (part)
		put_device(part_to_dev(part));
}

void blkdev_close(bdev *bd, u32 mode, bool for_part);

int
driver_open(bdev *bd, gendisk *disk, u32 mode)
{
	return disk->fops && disk->fops->open ? disk->fops->open(bd, mode) : 0;
}

// A whole disk marked invalidated re-reads its partitions after a good open and drops
// them when its medium is gone.
void
partitions_revalidate(bdev *bd, gendisk *disk, int open_result)
{
	if (!bd->invalidated)
		return;
	if (!open_result)
		(void)disk_partitions_rescan(disk, bd);
	else if (open_result == -ENOMEDIUM)
		(void)disk_partitions_drop(disk, bd);
}

// The first open of a whole disk: 0, -ERESTARTSYS to start over, or an error.
int
first_open_whole(bdev *bd, gendisk *disk, u32 mode)
{
	bd->part = disk_get_part(disk, 0);
	if (!bd->part)
		return -ENXIO;
	const int ret = driver_open(bd, disk, mode);
	if (ret == -ERESTARTSYS)
		return ret;
	if (!ret) {
		bd_set_size(bd, s64(get_capacity(disk) << 9));
		bdev_inode_switch_bdi(bd->inode, queue_bdi_or_default(bd));
	}
	partitions_revalidate(bd, disk, ret);
	return ret;
}

int blkdev_open_locked(bdev *bd, u32 mode, bool for_part);

int
first_open_partition(bdev *bd, gendisk *disk, int partno, u32 mode, bool for_part)
{
	bdev *whole = bdget_disk(disk, 0);
	if (!whole)
		return -ENOMEM;
	if (for_part)
		panic("kernel BUG in fs/block_dev: partition opened as a whole disk");
	if (const int ret = blkdev_open_locked(whole, mode, true))
		return ret;
	bd->contains = whole;
	bdev_inode_switch_bdi(bd->inode, whole->inode->data.bdi);
	bd->part = disk_get_part(disk, partno);
	if (!(disk->flags & GENHD_FL_UP) || !bd->part || !bd->part->nr_sects)
		return -ENXIO;
	bd_set_size(bd, s64(bd->part->nr_sects << 9));
	return 0;
}

// Undoes a failed first open's binding.
void
first_open_undo(bdev *bd, u32 mode)
{
	part_put(bd->part);
	bd->disk = nullptr;
	bd->part = nullptr;
	bd->queue = nullptr;
	bdev_inode_switch_bdi(bd->inode, &default_backing_dev_info);
	if (bd->contains && bd->contains != bd)
		blkdev_close(bd->contains, mode, true);
	bd->contains = nullptr;
}

// Opens bd, binding it on the first open: 0 or an error, the caller's reference consumed
// on failure.
int
blkdev_open_locked(bdev *bd, u32 mode, bool for_part)
{
	for (;;) {
		int partno;
		gendisk *disk = get_gendisk(bd->dev, &partno);
		if (!disk) {
			bdput(bd);
			return -ENXIO;
		}
		mutex_lock(&bd->open_mutex);
		int ret = 0;
		if (!bd->openers) {
			bd->disk = disk;
			bd->queue = disk->queue;
			bd->contains = bd;
			ret = partno ? first_open_partition(bd, disk, partno, mode, for_part)
				     : first_open_whole(bd, disk, mode);
			if (ret)
				first_open_undo(bd, mode);
			if (ret == -ERESTARTSYS) {
				// The disk was being deleted: look it up again.
				mutex_unlock(&bd->open_mutex);
				put_disk(disk);
				continue;
			}
		} else {
			if (bd->contains == bd) {
				ret = driver_open(bd, disk, mode);
				partitions_revalidate(bd, disk, ret);
			}
			// Only the first opener keeps the disk reference.
			put_disk(disk);
			disk = nullptr;
		}
		if (ret) {
			mutex_unlock(&bd->open_mutex);
			if (disk)
				put_disk(disk);
			bdput(bd);
			return ret;
		}
		bd->openers++;
		if (for_part)
			bd->part_count++;
		mutex_unlock(&bd->open_mutex);
		return 0;
	}
}

void
blkdev_close(bdev *bd, u32 mode, bool for_part)
{
	static bool warned_holders;
	gendisk *disk = bd->disk;
	bdev *victim = nullptr;
	mutex_lock(&bd->open_mutex);
	if (for_part)
		bd->part_count--;
	if (!--bd->openers) {
		if (bd->holder_count)
			warn_once(&warned_holders, __LINE__);
		(void)sync_blockdev(bd);
		kill_bdev(bd);
		bdev_inode_switch_bdi(bd->inode, &default_backing_dev_info);
	}
	if (bd->contains == bd && disk->fops && disk->fops->release)
		disk->fops->release(disk, mode);
	if (!bd->openers) {
		part_put(bd->part);
		bd->part = nullptr;
		bd->disk = nullptr;
		bd->queue = nullptr;
		if (bd->contains != bd)
			victim = bd->contains;
		bd->contains = nullptr;
		put_disk(disk);
	}
	mutex_unlock(&bd->open_mutex);
	bdput(bd);
	if (victim)
		blkdev_close(victim, mode, true);
}

// ---- Exclusive claims ----

bool
claim_allowed(bdev *bd, bdev *whole, void *holder)
{
	if (bd->holder == holder)
		return true;
	if (bd->holder)
		return false;
	if (bd == whole)
		return true;
	if (whole->holder == &partition_held_marker)
		return true;
	return !whole->holder;
}

// The whole device with a reference and holder recorded as its claim in progress, or an
// error pointer.
bdev *
claim_start(bdev *bd, void *holder)
{
	int partno;
	gendisk *disk = get_gendisk(bd->dev, &partno);
	if (!disk)
		return ERR_PTR<bdev>(-ENXIO);
	bdev *whole = partno ? bdget_disk(disk, 0) : bdgrab(bd);
	put_disk(disk);
	if (!whole)
		return ERR_PTR<bdev>(-ENOMEM);
	for (;;) {
		spin_lock(&bdev_lock);
		if (!claim_allowed(bd, whole, holder)) {
			spin_unlock(&bdev_lock);
			bdput(whole);
			return ERR_PTR<bdev>(-EBUSY);
		}
		if (!whole->claiming) {
			whole->claiming = holder;
			spin_unlock(&bdev_lock);
			return whole;
		}
		spin_unlock(&bdev_lock);
		wait_event(&bdev_claim_wait, [whole] { return !whole->claiming; });
	}
}

void
claim_finish(bdev *bd, bdev *whole, void *holder, bool opened)
{
	mutex_lock(&bd->open_mutex);
	spin_lock(&bdev_lock);
	if (opened) {
		if (!claim_allowed(bd, whole, holder))
			panic("kernel BUG in fs/block_dev: claim lost while opening");
		whole->holder_count++;
		whole->holder = &partition_held_marker;
		bd->holder_count++;
		bd->holder = holder;
	}
	if (whole->claiming != holder)
		panic("kernel BUG in fs/block_dev: another claim finished");
	whole->claiming = nullptr;
	spin_unlock(&bdev_lock);
	mutex_unlock(&bd->open_mutex);
	wake_up_all(&bdev_claim_wait);
	bdput(whole);
}

} // namespace

int
blkdev_get(bdev *bd, u32 mode, void *holder)
{
	static bool warned_no_holder;
	if ((mode & BDEV_MODE_EXCL) && !holder) {
		warn_once(&warned_no_holder, __LINE__);
		mode &= ~BDEV_MODE_EXCL;
	}
	if (!(mode & BDEV_MODE_EXCL))
		return blkdev_open_locked(bd, mode, false);

	bdev *whole = claim_start(bd, holder);
	if (IS_ERR(whole)) {
		bdput(bd);
		return int(PTR_ERR(whole));
	}
	// No media check runs while the claim is made; an exclusive writer of a disk that
	// asks for it keeps polling off until its last exclusive close.
	int partno;
	gendisk *disk = get_gendisk(bd->dev, &partno);
	if (disk)
		disk_events_block(disk);
	// The open consumes a reference on failure; the claim still needs bd afterwards.
	bdgrab(bd);
	const int ret = blkdev_open_locked(bd, mode, false);
	claim_finish(bd, whole, holder, ret == 0);
	if (disk) {
		mutex_lock(&bd->open_mutex);
		const bool keep_blocked = !ret && (mode & BDEV_MODE_WRITE) && !bd->write_holder &&
					  (disk->flags & GENHD_FL_BLOCK_EVENTS_ON_EXCL_WRITE);
		if (keep_blocked)
			bd->write_holder = true;
		mutex_unlock(&bd->open_mutex);
		if (!keep_blocked)
			disk_events_unblock(disk);
		put_disk(disk);
	}
	bdput(bd);
	return ret;
}

bdev *
blkdev_get_by_path(const char *path, u32 mode, void *holder)
{
	bdev *bd = lookup_bdev(path);
	if (IS_ERR(bd))
		return bd;
	if (const int err = blkdev_get(bd, mode, holder))
		return ERR_PTR<bdev>(err);
	if ((mode & BDEV_MODE_WRITE) && bdev_read_only(bd)) {
		blkdev_put(bd, mode);
		return ERR_PTR<bdev>(-EACCES);
	}
	return bd;
}

bdev *
blkdev_get_by_dev(u32 dev, u32 mode, void *holder)
{
	bdev *bd = bdget(dev);
	if (!bd)
		return ERR_PTR<bdev>(-ENOMEM);
	if (const int err = blkdev_get(bd, mode, holder))
		return ERR_PTR<bdev>(err);
	return bd;
}

void
blkdev_put(bdev *bd, u32 mode)
{
	static bool warned_underflow;
	if (mode & BDEV_MODE_EXCL) {
		mutex_lock(&bd->open_mutex);
		spin_lock(&bdev_lock);
		bdev *whole = bd->contains;
		if (--bd->holder_count < 0)
			warn_once(&warned_underflow, __LINE__);
		if (--whole->holder_count < 0)
			warn_once(&warned_underflow, __LINE__);
		if (bd->holder_count <= 0)
			bd->holder = nullptr;
		if (whole->holder_count <= 0)
			whole->holder = nullptr;
		spin_unlock(&bdev_lock);
		const bool unblock = bd->holder_count <= 0 && bd->write_holder;
		if (unblock)
			bd->write_holder = false;
		mutex_unlock(&bd->open_mutex);
		if (unblock)
			disk_events_unblock(bd->disk);
	}
	// A close may follow an eject from user space: look at the medium now.
	disk_events_flush(bd->disk, DISK_EVENT_MEDIA_CHANGE);
	blkdev_close(bd, mode, false);
}

// ---- Holder links of stacked disks ----

namespace {

struct bd_holder_disk {
	list_link list;
	gendisk *disk;
	int refcnt;
};

bd_holder_disk *
holder_disk_find(bdev *bd, gendisk *disk)
{
	bd_holder_disk *holder;
	list_for_each_entry(holder, &bd->holder_disks, list) {
		if (holder->disk == disk)
			return holder;
	}
	return nullptr;
}

} // namespace

int
bd_link_disk_holder(bdev *bd, gendisk *disk)
{
	static bool warned_holder, warned_dirs;
	int ret = 0;
	mutex_guard guard(&bd->open_mutex);
	if (!bd->holder)
		warn_once(&warned_holder, __LINE__);
	if (!disk->slave_dir || !bd->part || !bd->part->holder_dir) {
		warn_once(&warned_dirs, __LINE__);
		return 0;
	}
	if (bd_holder_disk *holder = holder_disk_find(bd, disk)) {
		holder->refcnt++;
		return 0;
	}
	auto *holder = static_cast<bd_holder_disk *>(kzalloc(sizeof(bd_holder_disk), GFP_KERNEL));
	if (!holder)
		return -ENOMEM;
	list_init(&holder->list);
	holder->disk = disk;
	holder->refcnt = 1;
	device *part_dev = part_to_dev(bd->part);
	device *disk_dev = disk_to_dev(disk);
	ret = sysfs_create_link(disk->slave_dir, &part_dev->kobj, part_dev->kobj.name);
	if (!ret) {
		ret = sysfs_create_link(bd->part->holder_dir, &disk_dev->kobj, disk_dev->kobj.name);
		if (ret)
			sysfs_remove_link(disk->slave_dir, part_dev->kobj.name);
	}
	if (ret) {
		kfree(holder);
	} else {
		(void)kobject_get(bd->part->holder_dir);
		list_add(&holder->list, &bd->holder_disks);
	}
	return ret;
}

void
bd_unlink_disk_holder(bdev *bd, gendisk *disk)
{
	static bool warned_missing;
	mutex_lock(&bd->open_mutex);
	bd_holder_disk *holder = holder_disk_find(bd, disk);
	if (!holder) {
		warn_once(&warned_missing, __LINE__);
	} else if (!--holder->refcnt) {
		device *part_dev = part_to_dev(bd->part);
		device *disk_dev = disk_to_dev(disk);
		sysfs_remove_link(disk->slave_dir, part_dev->kobj.name);
		sysfs_remove_link(bd->part->holder_dir, disk_dev->kobj.name);
		kobject_put(bd->part->holder_dir);
		list_del_init(&holder->list);
		kfree(holder);
	}
	mutex_unlock(&bd->open_mutex);
}

} // namespace kernel

// Media and size changes of disks as the block-device layer sees them: a new capacity sets
// the device inode's size and drops what was cached, a changed medium flushes the file
// system on it, and either marks a partitionable disk for a partition re-read at its next
// open.
#include <kernel/block/block_device.h>
#include <kernel/block/genhd.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/super.h>
#include <kernel/printk/printk.h>

namespace kernel {

namespace {

void
flush_disk(bdev *bd, bool kill_dirty)
{
	if (__invalidate_device(bd, kill_dirty)) {
		char name[BDEVNAME_SIZE] = "";
		if (bd->disk)
			(void)disk_partition_name(bd->disk, 0, name);
		printk(KERN_WARNING "VFS: busy inodes on changed media or resized disk %s\n", name);
	}
	if (bd->disk && disk_part_scan_enabled(bd->disk))
		bd->invalidated = 1;
}

} // namespace

int
__invalidate_device(bdev *bd, bool kill_dirty)
{
	int busy = 0;
	if (superblock *sb = super_get_by_dev(bd->dev)) {
		shrink_dcache_sb(sb);
		busy = inode_invalidate_sb(sb, kill_dirty);
		drop_super(sb);
	}
	invalidate_bdev(bd);
	return busy;
}

void
check_disk_size_change(gendisk *disk, bdev *bd)
{
	const s64 disk_size = s64(get_capacity(disk) << 9);
	const s64 bdev_size = bd->inode->size;
	if (disk_size == bdev_size)
		return;
	char name[BDEVNAME_SIZE];
	printk(KERN_INFO "%s: detected capacity change from %lld to %lld\n",
	       disk_partition_name(disk, 0, name), (long long)bdev_size, (long long)disk_size);
	bd->inode->size = disk_size;
	flush_disk(bd, false);
}

int
revalidate_disk(gendisk *disk)
{
	int ret = 0;
	if (disk->fops && disk->fops->revalidate_disk)
		ret = disk->fops->revalidate_disk(disk);
	bdev *bd = bdget_disk(disk, 0);
	if (!bd)
		return ret;
	mutex_lock(&bd->open_mutex);
	check_disk_size_change(disk, bd);
	bd->invalidated = 0;
	mutex_unlock(&bd->open_mutex);
	bdput(bd);
	return ret;
}

int
check_disk_change(bdev *bd)
{
	gendisk *disk = bd->disk;
	const unsigned events = disk_events_clear(disk, DISK_EVENT_MEDIA_CHANGE | DISK_EVENT_EJECT_REQUEST);
	if (!(events & DISK_EVENT_MEDIA_CHANGE))
		return 0;
	flush_disk(bd, true);
	if (disk->fops && disk->fops->revalidate_disk)
		(void)disk->fops->revalidate_disk(disk);
	return 1;
}

} // namespace kernel

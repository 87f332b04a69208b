// The ioctl commands of block-device files: the generic ones are answered here (partitions,
// re-reading the table, flushing, the read-only flag, read-ahead, the queue's sizes and
// limits, the soft block size, discard and zero-out, geometry); every other command goes to
// the driver. Commands needing CAP_SYS_ADMIN test it before touching the device, except the
// read-only switch, which the driver may answer first.
#include <kernel/block/blkdev.h>
#include <kernel/block/block_device.h>
#include <kernel/block/genhd.h>
#include <kernel/cred/capability.h>
#include <kernel/errno.h>
#include <kernel/fs/inode.h>
#include <kernel/locking/mutex.h>
#include <kernel/pagecache/backing_dev.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/err.h>
#include <uapi/dev/blk_ioctl.h>
#include <uapi/capability.h>

namespace kernel {

namespace {

// Answers the generic block-device commands and hands the rest to the driver. blkdev_ioctl picks a
// handler by command number; what it does not name goes to query_ioctl, which reports through a
// flag whether the command was its own, and only then to the driver. The read-only and flush
// commands run the other way round: the driver is asked first and the generic action is the
// fallback. Adding, deleting, resizing and re-reading partitions change the disk's table under the
// whole disk's open_mutex, and where a partition's own open_mutex is needed too, it is taken
// first.
bool
driver_did_not_handle(int ret)
{
	// -EINVAL counts as unhandled, so a driver that refuses an argument with it still gets the
	// generic action after it.
	return ret == -EINVAL || ret == -ENOTTY || ret == -EIOCTL_UNKNOWN;
}

template <typename T>
int
put_value(unsigned long arg, T value)
{
	return put_user(value, user_ptr<T>(arg));
}

// Partition changes need this: a partition's bdev points to the disk's bdev in contains, the
// disk's own points to itself.
bool
is_whole_disk(const bdev *bdev)
{
	return bdev->contains == bdev;
}

// Both ranges are half-open, so neighbours do not meet: against a partition of sectors 100 to 199,
// a start of 200 is free, while start 199 with length 10 overlaps (199 < 200 and 209 > 100).
bool
ranges_overlap(u64 start, u64 length, const disk_part *part)
{
	return start < part->start_sect + part->nr_sects && start + length > part->start_sect;
}

// Whether [start, start + length) meets a partition of the disk other than except.
bool
disk_range_busy(gendisk *disk, u64 start, u64 length, const disk_part *except)
{
	bool busy = false;
	disk_part_iter piter;
	// Partitions of zero length are visited as well; one still makes a range busy when its start
	// lies strictly inside that range.
	disk_part_iter_init(&piter, disk, DISK_PITER_INCL_EMPTY);
	while (disk_part *part = disk_part_iter_next(&piter)) {
		if (part != except && ranges_overlap(start, length, part)) {
			busy = true;
			break;
		}
	}
	// Reached after the early break too, so the iterator is closed on both ways out of the loop.
	disk_part_iter_exit(&piter);
	return busy;
}

// The overlap test and part_add share one hold of the disk's open_mutex; otherwise two adds could
// both find the range free and then create overlapping partitions.
int
partition_add(bdev *bdev, const blkpg_partition &p, u64 start, u64 length)
{
	gendisk *disk = bdev->disk;
	mutex_lock(&bdev->open_mutex);
	int err = -EBUSY;
	if (!disk_range_busy(disk, start, length, nullptr)) {
		disk_part *part = part_add(disk, p.pno, start, length, 0, nullptr);
		err = IS_ERR(part) ? int(PTR_ERR(part)) : 0;
	}
	mutex_unlock(&bdev->open_mutex);
	return err;
}

// The bdev of an existing partition, or null with *err set.
bdev *
partition_bdev(gendisk *disk, int pno, disk_part **partp, int *err)
{
	disk_part *part = disk_get_part(disk, pno);
	if (!part) {
		*err = -ENXIO;
		return nullptr;
	}
	struct bdev *bdevp = bdget(part_devt(part));
	if (!bdevp) {
		put_device(part_to_dev(part));
		*err = -ENOMEM;
		return nullptr;
	}
	// A caller that passes partp takes over the reference from disk_get_part and must put it; for
	// others it is dropped here. The returned bdev needs a bdput in either case.
	if (partp)
		*partp = part;
	else
		put_device(part_to_dev(part));
	return bdevp;
}

int
partition_delete(bdev *bdev, const blkpg_partition &p)
{
	int err = 0;
	struct bdev *bdevp = partition_bdev(bdev->disk, p.pno, nullptr, &err);
	if (!bdevp)
		return err;
	// The partition's mutex is taken before the disk's, here and in partition_resize; reversing
	// the order in one of them could deadlock the two.
	mutex_lock(&bdevp->open_mutex);
	if (bdevp->openers) {
		mutex_unlock(&bdevp->open_mutex);
		bdput(bdevp);
		return -EBUSY;
	}
	(void)fsync_bdev(bdevp);
	// Cached pages are dropped only after fsync_bdev has written out the dirty ones, and both
	// happen while the partition still exists.
	invalidate_bdev(bdevp);
	mutex_lock(&bdev->open_mutex);
	part_delete(bdev->disk, p.pno);
	mutex_unlock(&bdev->open_mutex);
	mutex_unlock(&bdevp->open_mutex);
	bdput(bdevp);
	return 0;
}

// Only the end of a partition can move. The given start must equal the present one, and the new
// range may meet no partition but the one being resized, which is passed as the exception because
// it would overlap itself.
int
partition_resize(bdev *bdev, const blkpg_partition &p, u64 start, u64 length)
{
	int err = 0;
	disk_part *part = nullptr;
	struct bdev *bdevp = partition_bdev(bdev->disk, p.pno, &part, &err);
	if (!bdevp)
		return err;
	mutex_lock(&bdevp->open_mutex);
	mutex_lock(&bdev->open_mutex);
	if (start != part->start_sect) {
		err = -EINVAL;
	} else if (disk_range_busy(bdev->disk, start, length, part)) {
		err = -EBUSY;
	} else {
		// The sector count and the byte size of the bdev's inode must change together: 300 sectors
		// give a size of 153600 bytes.
		part->nr_sects = length;
		bdevp->inode->size = s64(length << 9);
	}
	mutex_unlock(&bdev->open_mutex);
	mutex_unlock(&bdevp->open_mutex);
	bdput(bdevp);
	put_device(part_to_dev(part));
	return err;
}

// The argument is read in two steps: the outer structure holds the operation and a user pointer to
// the partition description, which is copied separately. Start and length arrive in bytes, and a
// delete ignores both.
int
blkpg_ioctl(bdev *bdev, unsigned long arg)
{
	if (!capable(CAP_SYS_ADMIN))
		return -EACCES;
	blkpg_ioctl_arg a;
	if (copy_from_user(&a, user_ptr<const void>(arg), sizeof a))
		return -EFAULT;
	blkpg_partition p;
	if (copy_from_user(&p, user_ptr<const void>(a.data), sizeof p))
		return -EFAULT;
	if (!is_whole_disk(bdev) || p.pno <= 0)
		return -EINVAL;
	// A negative start or an empty or wrapping range would make a partition that lies
	// outside every disk.
	if (a.op != BLKPG_DEL_PARTITION &&
	    (p.start < 0 || p.length <= 0 || p.start + p.length < 0))
		return -EINVAL;
	// The shift to sectors comes after the sign checks, since a negative start converted to u64
	// would turn into a huge sector number.
	const u64 start = u64(p.start >> 9);
	const u64 length = u64(p.length >> 9);
	switch (a.op) {
	case BLKPG_ADD_PARTITION:
		return partition_add(bdev, p, start, length);
	case BLKPG_DEL_PARTITION:
		return partition_delete(bdev, p);
	case BLKPG_RESIZE_PARTITION:
		return partition_resize(bdev, p, start, length);
	default:
		return -EINVAL;
	}
}

int
reread_partitions(bdev *bdev)
{
	gendisk *disk = bdev->disk;
	if (!disk_part_scan_enabled(disk) || !is_whole_disk(bdev))
		return -EINVAL;
	if (!capable(CAP_SYS_ADMIN))
		return -EACCES;
	// A held open_mutex gives -EBUSY at once instead of making the caller wait.
	if (!mutex_trylock(&bdev->open_mutex))
		return -EBUSY;
	const int res = disk_partitions_rescan(disk, bdev);
	mutex_unlock(&bdev->open_mutex);
	return res;
}

int
set_soft_block_size(bdev *bdev, unsigned mode, unsigned long arg)
{
	if (!capable(CAP_SYS_ADMIN))
		return -EACCES;
	if (!arg)
		return -EINVAL;
	int size = 0;
	if (get_user(size, user_ptr<const int>(arg)))
		return -EFAULT;
	// Changing the block size needs an exclusive hold. A file already opened exclusively has one;
	// for others it is taken just for this call, with bdev itself as the holder, and fails with
	// -EBUSY when it cannot be had.
	const bool open_here = !(mode & BDEV_MODE_EXCL);
	if (open_here) {
		bdgrab(bdev);
		if (blkdev_get(bdev, mode | BDEV_MODE_EXCL, bdev) < 0)
			return -EBUSY;
	}
	const int ret = set_blocksize(bdev, size);
	if (open_here)
		blkdev_put(bdev, mode | BDEV_MODE_EXCL);
	return ret;
}

// Discard, secure discard and zero-out of a byte range given in 512-byte units.
int
range_ioctl(bdev *bdev, unsigned mode, unsigned cmd, unsigned long arg)
{
	if (!(mode & BDEV_MODE_WRITE))
		return -EBADF;
	blk_range range;
	if (copy_from_user(&range, user_ptr<const void>(arg), sizeof range))
		return -EFAULT;
	if ((range.start & 511) || (range.len & 511))
		return -EINVAL;
	const u64 start = range.start >> 9;
	const u64 len = range.len >> 9;
	const u64 sectors = u64(bdev_size(bdev)) >> 9;
	// The range must end within the device: on 1024 sectors, start 1023 with length 2 ends at 1025
	// and is refused, while start 1016 with length 8 ends exactly at 1024 and passes.
	if (start + len < start || start + len > sectors)
		return -EINVAL;
	if (cmd == BLOCK_ZERO_OUT)
		return blkdev_issue_zeroout(bdev, start, len, GFP_KERNEL);
	return blkdev_issue_discard(bdev, start, len, GFP_KERNEL,
				    cmd == BLOCK_SECURE_DISCARD ? BLKDEV_DISCARD_SECURE : 0);
}

int
get_geometry(bdev *bdev, unsigned long arg)
{
	gendisk *disk = bdev->disk;
	if (!arg)
		return -EINVAL;
	if (!disk->fops || !disk->fops->getgeo)
		return -ENOTTY;
	// Zeroed first, so that fields the driver leaves alone do not carry kernel stack contents to
	// the user. The start sector is filled in before the call, so getgeo sees it and may replace
	// it.
	hd_geometry geo = {};
	geo.start = u32(bdev->part->start_sect);
	const int ret = disk->fops->getgeo(bdev, &geo);
	if (ret)
		return ret;
	if (copy_to_user(user_ptr<void>(arg), &geo, sizeof geo))
		return -EFAULT;
	return 0;
}

// Gives -1 for a misaligned queue, whichever bdev asks; otherwise the whole disk reports the
// queue's offset and a partition its own.
int
alignment_offset(bdev *bdev, const block_queue *q)
{
	if (q->limits.misaligned)
		return -1;
	if (is_whole_disk(bdev))
		return int(q->limits.alignment_offset);
	return int(u32(bdev->part->alignment_offset));
}

// The commands that only read the queue's limits or the device's sizes.
int
query_ioctl(bdev *bdev, unsigned cmd, unsigned long arg, bool *handled)
{
	block_queue *q = bdev_get_queue(bdev);
	*handled = true;
	switch (cmd) {
	case BLOCK_GET_READONLY:
		return put_value<int>(arg, bdev_read_only(bdev) != 0);
	case BLOCK_GET_SIZE_SECTORS: {
		const u64 sectors = u64(bdev_size(bdev)) >> 9;
		// The answer is 32 bits wide, so a larger device gets -EFBIG rather than a truncated
		// count; BLOCK_GET_SIZE_BYTES has no such limit.
		if (sectors > 0xffffffffull)
			return -EFBIG;
		return put_value<u32>(arg, u32(sectors));
	}
	case BLOCK_GET_SIZE_BYTES:
		return put_value<u64>(arg, u64(bdev_size(bdev)));
	case BLOCK_GET_LOGICAL_BLOCK_SIZE:
		return put_value<int>(arg, int(bdev_logical_block_size(bdev)));
	case BLOCK_GET_SOFT_BLOCK_SIZE:
		return put_value<int>(arg, int(bdev->block_size));
	case BLOCK_GET_READAHEAD:
	case BLOCK_GET_FS_READAHEAD:
		if (!arg)
			return -EINVAL;
		// Pages of 4096 bytes become sectors of 512, eight to a page: 32 pages read back as 256.
		return put_value<u32>(arg, u32(blk_get_backing_dev_info(bdev)->ra_pages * 8));
	default:
		break;
	}
	// The commands above do not use q, those below read its limits or flags; without a queue they
	// are left to the driver.
	if (!q) {
		*handled = false;
		return 0;
	}
	const block_limits &lim = q->limits;
	switch (cmd) {
	case BLOCK_GET_MAX_SECTORS:
		// Clamped before narrowing: a limit of 65536 would otherwise come out as 0 in a u16.
		return put_value<u16>(arg, u16(lim.max_sectors < 65535 ? lim.max_sectors : 65535));
	case BLOCK_GET_IO_MIN:
		return put_value<u32>(arg, lim.minimum_io_size);
	case BLOCK_GET_IO_OPT:
		return put_value<u32>(arg, lim.optimal_io_size);
	case BLOCK_GET_PHYSICAL_BLOCK_SIZE:
		return put_value<u32>(arg, lim.physical_block_size);
	case BLOCK_GET_ALIGNMENT_OFFSET:
		return put_value<int>(arg, alignment_offset(bdev, q));
	case BLOCK_GET_DISCARD_ZEROES:
		return put_value<u32>(arg, lim.max_discard_sectors && lim.discard_zeroes_data == 1);
	case BLOCK_GET_ROTATIONAL:
		return put_value<u16>(arg, (q->flags & QUEUE_NONROT) ? 0 : 1);
	default:
		*handled = false;
		return 0;
	}
}

// A driver's answer, success or a real error, is final. The capability test guards only the
// generic fallback, so a driver that handles the command has to do its own checking.
int
set_readonly(bdev *bdev, unsigned mode, unsigned cmd, unsigned long arg)
{
	const int ret = __blkdev_driver_ioctl(bdev, mode, cmd, arg);
	if (!driver_did_not_handle(ret))
		return ret;
	if (!capable(CAP_SYS_ADMIN))
		return -EACCES;
	int flag = 0;
	if (get_user(flag, user_ptr<const int>(arg)))
		return -EFAULT;
	set_device_ro(bdev, flag);
	return 0;
}

int
flush_buffers(bdev *bdev, unsigned mode, unsigned cmd, unsigned long arg)
{
	if (!capable(CAP_SYS_ADMIN))
		return -EACCES;
	const int ret = __blkdev_driver_ioctl(bdev, mode, cmd, arg);
	if (!driver_did_not_handle(ret))
		return ret;
	(void)fsync_bdev(bdev);
	invalidate_bdev(bdev);
	return 0;
}

int
set_readahead(bdev *bdev, unsigned long arg)
{
	if (!capable(CAP_SYS_ADMIN))
		return -EACCES;
	// Sectors are turned into whole pages, rounding down: 256 sectors make 32 pages, and 7 sectors
	// make 0.
	blk_get_backing_dev_info(bdev)->ra_pages = u32(arg * 512) / 4096;
	return 0;
}

} // namespace

// The -ENOTTY for a driver without an ioctl method is one of the answers driver_did_not_handle
// accepts, so set_readonly and flush_buffers then go on with the generic action.
int
__blkdev_driver_ioctl(bdev *bdev, unsigned mode, unsigned cmd, unsigned long arg)
{
	gendisk *disk = bdev->disk;
	if (disk->fops && disk->fops->ioctl)
		return disk->fops->ioctl(bdev, mode, cmd, arg);
	return -ENOTTY;
}

int
blkdev_ioctl(bdev *bdev, unsigned mode, unsigned cmd, unsigned long arg)
{
	switch (cmd) {
	case BLOCK_SET_READONLY:
		return set_readonly(bdev, mode, cmd, arg);
	case BLOCK_FLUSH_BUFFERS:
		return flush_buffers(bdev, mode, cmd, arg);
	case BLOCK_REREAD_PARTITIONS:
		return reread_partitions(bdev);
	case BLOCK_PARTITION_OP:
		return blkpg_ioctl(bdev, arg);
	case BLOCK_SET_READAHEAD:
	case BLOCK_SET_FS_READAHEAD:
		return set_readahead(bdev, arg);
	case BLOCK_SET_SOFT_BLOCK_SIZE:
		return set_soft_block_size(bdev, mode, arg);
	// Refused here, so the trace commands do not reach the driver.
	case BLOCK_TRACE_SETUP:
	case BLOCK_TRACE_START:
	case BLOCK_TRACE_STOP:
	case BLOCK_TRACE_TEARDOWN:
		return -ENOTTY;
	case BLOCK_DISCARD:
	case BLOCK_SECURE_DISCARD:
	case BLOCK_ZERO_OUT:
		return range_ioctl(bdev, mode, cmd, arg);
	case DISK_GET_GEOMETRY:
		return get_geometry(bdev, arg);
	default:
		break;
	}
	bool handled = false;
	const int ret = query_ioctl(bdev, cmd, arg, &handled);
	return handled ? ret : __blkdev_driver_ioctl(bdev, mode, cmd, arg);
}

} // namespace kernel

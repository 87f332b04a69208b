// Superblocks of file systems on block devices: mounting opens the device exclusively for
// the file-system type and shares one superblock among all mounts of the device; the last
// unmount writes the device's cache out and closes it.
#include <kernel/block/blkdev.h>
#include <kernel/block/block_device.h>
#include <kernel/block/genhd.h>
#include <kernel/errno.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/super.h>
#include <kernel/printk/bug.h>
#include <lib/err.h>

namespace kernel {

namespace {

int
set_bdev_super(superblock *sb, void *data)
{
	auto *bd = static_cast<bdev *>(data);
	sb->bdev = bd;
	sb->dev = bd->dev;
	// The file system writes back through its device's queue.
	if (backing_dev_info *bdi = blk_get_backing_dev_info(bd))
		sb->bdi = bdi;
	return 0;
}

int
test_bdev_super(superblock *sb, void *data)
{
	return sb->bdev == data;
}

u32
open_mode_for(int flags)
{
	u32 mode = BDEV_MODE_READ | BDEV_MODE_EXCL;
	if (!(u32(flags) & SB_RDONLY))
		mode |= BDEV_MODE_WRITE;
	return mode;
}

// The superblock of the device, new or shared, with s_umount held for writing; a frozen
// device refuses a new mount.
superblock *
bdev_super_get(fs_type *type, int flags, bdev *bd)
{
	mutex_guard guard(&bd->freeze_mutex);
	if (bd->freeze_count > 0)
		return ERR_PTR<superblock>(-EBUSY);
	superblock *sb = sget(type, test_bdev_super, set_bdev_super, int(u32(flags) | SB_NOSEC), bd);
	return sb;
}

} // namespace

// Unchecked: the superblock found or made comes with its s_umount held.
dentry *
mount_bdev(fs_type *type, int flags, const char *dev_name, void *data, fill_super_fn fill)
	NO_THREAD_SAFETY_ANALYSIS
{
	const u32 mode = open_mode_for(flags);
	bdev *bd = blkdev_get_by_path(dev_name, mode, type);
	if (IS_ERR(bd))
		return ERR_PTR<dentry>(PTR_ERR(bd));

	superblock *sb = bdev_super_get(type, flags, bd);
	if (IS_ERR(sb)) {
		blkdev_put(bd, mode);
		return ERR_PTR<dentry>(PTR_ERR(sb));
	}
	if (sb->root) {
		if ((u32(flags) ^ sb->flags) & SB_RDONLY) {
			deactivate_locked_super(sb);
			blkdev_put(bd, mode);
			return ERR_PTR<dentry>(-EBUSY);
		}
		// The superblock keeps its own open; closing ours takes the device's open mutex,
		// which nests outside s_umount.
		up_write(&sb->s_umount);
		blkdev_put(bd, mode);
		down_write(&sb->s_umount);
		return dget(sb->root);
	}
	sb->open_mode = mode;
	(void)bdevname(bd, sb->id);
	(void)sb_set_blocksize(sb, int(bd->block_size));
	if (const int err = fill(sb, data, (u32(flags) & SB_SILENT) ? 1 : 0)) {
		deactivate_locked_super(sb);
		return ERR_PTR<dentry>(err);
	}
	sb->flags |= SB_ACTIVE;
	bd->super = sb;
	return dget(sb->root);
}

void
kill_block_super(superblock *sb)
{
	auto *bd = static_cast<bdev *>(sb->bdev);
	const u32 mode = sb->open_mode;
	bd->super = nullptr;
	generic_shutdown_super(sb);
	(void)sync_blockdev(bd);
	if (!(mode & BDEV_MODE_EXCL))
		warn_slowpath_null("fs/super_bdev", __LINE__);
	blkdev_put(bd, mode | BDEV_MODE_EXCL);
}

} // namespace kernel

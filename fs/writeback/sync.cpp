// Syncing: one file, one range, one file system, the whole system and the emergency sync.
// A file system is synced in two rounds, first starting its inodes' writeback, its sync_fs
// without waiting and its device's page cache, then the same waiting for each.
#include <kernel/block/block_device.h>
#include <kernel/errno.h>
#include <kernel/fs/fs_writeback.h>
#include <kernel/file/fdtable.h>
#include <kernel/file/file.h>
#include <kernel/fs/inode.h>
#include <kernel/pagecache/pagemap.h>
#include <kernel/printk/printk.h>
#include <kernel/locking/rwsem.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/fs/super.h>
#include <kernel/sync.h>
#include <kernel/workqueue/work_queue.h>
#include <kernel/pagecache/writeback.h>

namespace kernel {

namespace {

constexpr s64 S64_MAX = 0x7fffffffffffffffll;
// The page cache reaches 2^44 bytes: 32-bit page indices of 4 KiB pages.
constexpr s64 PAGE_CACHE_REACH = s64(1) << 44;
constexpr u32 SYNC_RANGE_FLAGS = 0x7;

void
sync_inodes_one_sb(superblock *sb, void *)
{
	if (!(sb->flags & SB_RDONLY))
		sync_inodes_sb(sb);
}

void
sync_fs_one_sb(superblock *sb, void *wait)
{
	if (!(sb->flags & SB_RDONLY) && sb->sops && sb->sops->sync_fs)
		(void)sb->sops->sync_fs(sb, *static_cast<int *>(wait));
}

void
fdatawrite_one_bdev(bdev *bd, void *)
{
	(void)sync_blockdev_nowait(bd);
}

void
fdatawait_one_bdev(bdev *bd, void *)
{
	(void)filemap_fdatawait(bd->inode->mapping);
}

void
emergency_sync_work(work_struct *work)
{
	int nowait = 0;
	for (int round = 0; round < 2; round++) {
		supers_iterate(sync_inodes_one_sb, nullptr);
		supers_iterate(sync_fs_one_sb, &nowait);
		bdev_for_each_cached(fdatawrite_one_bdev, nullptr);
	}
	printk("Emergency Sync complete\n");
	kfree(work);
}

// One round of sync_filesystem: the first starts everything, the second waits for it.
int
sync_filesystem_round(superblock *sb, int wait)
{
	if (wait)
		sync_inodes_sb(sb);
	else
		writeback_inodes_sb(sb, WB_REASON_SYNC);
	if (sb->sops && sb->sops->sync_fs)
		(void)sb->sops->sync_fs(sb, wait);
	auto *bd = static_cast<bdev *>(sb->bdev);
	return wait ? sync_blockdev(bd) : sync_blockdev_nowait(bd);
}

bool
sync_range_inode_ok(const inode *node)
{
	return S_ISREG(node->i_mode) || S_ISDIR(node->i_mode) || S_ISLNK(node->i_mode) ||
	       S_ISBLK(node->i_mode);
}

} // namespace

int
vfs_fsync_range(file *f, s64 start, s64 end, int datasync)
{
	if (!f->ops || !f->ops->fsync)
		return -EINVAL;
	return f->ops->fsync(f, start, end, datasync);
}

int
vfs_fsync(file *f, int datasync)
{
	return vfs_fsync_range(f, 0, S64_MAX, datasync);
}

int
sync_filesystem(superblock *sb)
{
	lock_assert_held(&sb->s_umount);
	if (sb->flags & SB_RDONLY)
		return 0;
	if (const int err = sync_filesystem_round(sb, 0); err < 0)
		return err;
	return sync_filesystem_round(sb, 1);
}

void
sync_all_emergency()
{
	auto *work = static_cast<work_struct *>(kmalloc(sizeof(work_struct), GFP_ATOMIC));
	if (!work)
		return;
	INIT_WORK(work, emergency_sync_work);
	(void)schedule_work(work);
}

long
sys_sync()
{
	int nowait = 0, wait = 1;
	writeback_flushers_wake(0, WB_REASON_SYNC);
	supers_iterate(sync_inodes_one_sb, nullptr);
	supers_iterate(sync_fs_one_sb, &nowait);
	supers_iterate(sync_fs_one_sb, &wait);
	bdev_for_each_cached(fdatawrite_one_bdev, nullptr);
	bdev_for_each_cached(fdatawait_one_bdev, nullptr);
	if (laptop_mode)
		bdi_laptop_timers_cancel();
	return 0;
}

long
sys_syncfs(unsigned fd)
{
	fd_ref ref = __fdget(fd);
	file *f = ref.get();
	if (!f)
		return -EBADF;
	superblock *sb = f->inode ? f->inode->sb : nullptr;
	int ret = 0;
	if (sb) {
		down_read(&sb->s_umount);
		ret = sync_filesystem(sb);
		up_read(&sb->s_umount);
	}
	fd_ref_release(ref);
	return ret;
}

long
sys_fsync(unsigned fd)
{
	fd_ref ref = __fdget(fd);
	if (!ref)
		return -EBADF;
	const int ret = vfs_fsync(ref.get(), 0);
	fd_ref_release(ref);
	return ret;
}

long
sys_fdatasync(unsigned fd)
{
	fd_ref ref = __fdget(fd);
	if (!ref)
		return -EBADF;
	const int ret = vfs_fsync(ref.get(), 1);
	fd_ref_release(ref);
	return ret;
}

long
sys_sync_file_range(unsigned fd, u32, u32 offset_low, u32 offset_high, u32 length_low,
		    u32 length_high, u32 flags)
{
	const s64 offset = s64((u64(offset_high) << 32) | offset_low);
	s64 length = s64((u64(length_high) << 32) | length_low);
	if (flags & ~SYNC_RANGE_FLAGS)
		return -EINVAL;
	const s64 end = s64(u64(offset) + u64(length));
	if (offset < 0 || end < 0 || end < offset)
		return -EINVAL;
	if (offset >= PAGE_CACHE_REACH)
		return 0;
	if (end >= PAGE_CACHE_REACH)
		length = 0;
	fd_ref ref = __fdget(fd);
	file *f = ref.get();
	if (!f)
		return -EBADF;
	long ret = 0;
	if (!f->inode || !sync_range_inode_ok(f->inode))
		ret = -ESPIPE;
	else if (!f->mapping)
		ret = -EINVAL;
	// The waits and the write-out of the range come with the page cache.
	fd_ref_release(ref);
	return ret;
}

} // namespace kernel

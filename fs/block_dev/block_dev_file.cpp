// Block-device node files and the page cache of every device: reads and writes through the
// device's cache bounded by its size, opening with the claim modes the open flags ask for,
// ioctls handed to the block layer, and the mapping operations that map every device block
// one to one. Also the disks' direct page operations.
#include <kernel/block/bio.h>
#include <kernel/block/blkdev.h>
#include <kernel/block/block_device.h>
#include <kernel/block/buffer_head.h>
#include <kernel/block/genhd.h>
#include <kernel/block/mpage.h>
#include <kernel/errno.h>
#include <kernel/file/file.h>
#include <kernel/file/read_write.h>
#include <kernel/fs/fs.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/super.h>
#include <kernel/uaccess/iov_iter.h>
#include <kernel/mm/page.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/pagecache/pagemap.h>
#include <kernel/pagecache/writeback.h>
#include <kernel/sync.h>
#include <lib/err.h>
#include <uapi/fs/fcntl.h>

#include "block_dev_internal.h"

namespace kernel {

namespace {

// Opening a node switches the file's mapping to the bdev inode's, and from then on the file
// operations reach the device through that mapping rather than the node. The claim bits gathered
// at open stay in the file's mode word, so release can give back exactly what was taken. Cached
// reads and writes go through the mapping operations, which rely on blkdev_get_block to place
// blocks. The rw_page helpers at the end hand a page straight to the disk's driver instead.
constexpr u32 BDEV_OPEN_MODES = BDEV_MODE_READ | BDEV_MODE_WRITE | BDEV_MODE_NDELAY |
				BDEV_MODE_EXCL | BDEV_MODE_WRITE_IOCTL;
// The claim bits stored in a device file's mode word lie where the file's own mode bits
// are unused.
static_assert(((BDEV_MODE_NDELAY | BDEV_MODE_EXCL | BDEV_MODE_WRITE_IOCTL) &
	       (mode_seek | mode_pread | mode_pwrite | mode_unsigned_offset | mode_path |
		mode_atomic_pos | mode_writer | mode_can_read | mode_can_write | mode_no_notify)) ==
	      0);

bdev *
file_bdev(file *f)
{
	// Valid only once blkdev_open has set the mapping: I_BDEV does container_of arithmetic, which
	// is meaningless on an inode of another file system.
	return I_BDEV(f->mapping->host);
}

// Every device block is mapped one to one.
int
blkdev_get_block(inode *node, u64 block, buffer_head *bh, int)
{
	// Block numbers count in the device's current block size: with 4096-byte blocks, block 3
	// starts at byte 12288.
	map_bh(bh, I_BDEV(node), block);
	return 0;
}

int
blkdev_writepage(page *pg, void *wbc)
{
	return block_write_full_page(pg, blkdev_get_block, static_cast<writeback_control *>(wbc));
}

int
blkdev_readpage(file *, page *pg)
{
	return block_read_full_page(pg, blkdev_get_block);
}

int
blkdev_readpages(file *, address_space *mapping, list_link *pages, unsigned count)
{
	return mpage_readpages(mapping, pages, count, blkdev_get_block);
}

int
blkdev_write_begin(file *, address_space *mapping, s64 pos, unsigned len, unsigned flags,
		   page **pagep, void **)
{
	return block_write_begin(mapping, pos, len, flags, pagep, blkdev_get_block);
}

// The device size never changes through a write.
int
blkdev_write_end(file *f, address_space *mapping, s64 pos, unsigned len, unsigned copied,
		 page *pg, void *fsdata)
{
	// write_begin left the page locked and referenced, and block_write_end drops neither, so both
	// are released here.
	const int ret = block_write_end(f, mapping, pos, len, copied, pg, fsdata);
	unlock_page(pg);
	put_page(pg);
	return ret;
}

int
blkdev_releasepage(page *pg, gfp_t gfp)
{
	// If a file system is recorded on the device and supplies the hook, its answer is final;
	// otherwise the buffers are simply tried.
	superblock *sb = I_BDEV(static_cast<address_space *>(pg->mapping)->host)->super;
	if (sb && sb->sops->bdev_try_to_free_page)
		return sb->sops->bdev_try_to_free_page(sb, pg, gfp);
	return try_to_free_buffers(pg);
}

ssize_t
blkdev_direct_io(int, kiocb *, iov_iter *, s64)
{
	return -EOPNOTSUPP;
}

int
blkdev_is_partially_uptodate(page *pg, unsigned long from, unsigned long count)
{
	return block_is_partially_uptodate(pg, from, count);
}

} // namespace

// The page cache has no default for these slots, so the buffer forms are named here.
const mapping_operations def_blk_aops = {
	.writepage = blkdev_writepage,
	.readpage = blkdev_readpage,
	.writepages = nullptr,
	.set_page_dirty = __set_page_dirty_buffers,
	.readpages = blkdev_readpages,
	.write_begin = blkdev_write_begin,
	.write_end = blkdev_write_end,
	.bmap = nullptr,
	.invalidatepage = block_invalidatepage,
	.releasepage = blkdev_releasepage,
	.freepage = nullptr,
	.direct_IO = blkdev_direct_io,
	.migratepage = nullptr,
	.launder_page = nullptr,
	.is_partially_uptodate = blkdev_is_partially_uptodate,
	.error_remove_page = nullptr,
};

// ---- Device-node files ----

namespace {

int
blkdev_open(inode *node, file *f)
{
	f->flags |= O_LARGEFILE;
	if (f->flags & O_NONBLOCK)
		f->mode |= BDEV_MODE_NDELAY;
	if (f->flags & O_EXCL)
		f->mode |= BDEV_MODE_EXCL;
	// Access mode 3 is none of read-only (0), write-only (1) or read-write (2).
	if ((f->flags & O_ACCMODE) == 3)
		f->mode |= BDEV_MODE_WRITE_IOCTL;
	bdev *bd = bdev_of_node(node);
	if (!bd)
		return -ENOMEM;
	f->mapping = bd->inode->mapping;
	// The file itself is the holder, so a second O_EXCL open of the device gets -EBUSY. A failed
	// blkdev_get has already dropped the reference from bdev_of_node, so no bdput belongs here.
	return blkdev_get(bd, f->mode & BDEV_OPEN_MODES, f);
}

int
blkdev_release(inode *, file *f)
{
	blkdev_put(file_bdev(f), f->mode & BDEV_OPEN_MODES);
	return 0;
}

s64
blkdev_llseek(file *f, s64 offset, int whence)
{
	inode *node = f->mapping->host;
	mutex_lock(&node->i_mutex);
	// bd_set_size stores the size under this same i_mutex.
	const s64 ret = fixed_size_llseek(f, offset, whence, node->size);
	mutex_unlock(&node->i_mutex);
	return ret;
}

ssize_t
blkdev_read_iter(kiocb *iocb, iov_iter *to)
{
	const s64 size = iocb->filp->mapping->host->size;
	const s64 pos = iocb->pos;
	// Returning early also keeps size - pos positive before the cast to size_t. With size 10240
	// and pos 8192, a 4096-byte request is cut to 2048.
	if (pos >= size)
		return 0;
	iov_iter_truncate(to, size_t(size - pos));
	return generic_file_read_iter(iocb, to);
}

int
blkdev_fsync(file *f, s64 start, s64 end, int)
{
	bdev *bd = file_bdev(f);
	if (const int err = filemap_write_and_wait_range(f->mapping, start, end))
		return err;
	// The flush must follow the page writes, or it would not cover them. A device without flush
	// support counts as success.
	const int err = blkdev_issue_flush(bd, GFP_KERNEL, nullptr);
	return err == -EOPNOTSUPP ? 0 : err;
}

ssize_t
blkdev_write_iter(kiocb *iocb, iov_iter *from)
{
	file *f = iocb->filp;
	blk_plug plug;
	blk_start_plug(&plug);
	ssize_t ret = __generic_file_write_iter(iocb, from);
	if (ret > 0 && ((f->flags & O_DSYNC) || inode_needs_sync(f->mapping->host))) {
		// pos has already advanced past the data: a 512-byte write at 4096 leaves it at 4608, so
		// the inclusive range is 4096 to 4607.
		const int err = blkdev_fsync(f, iocb->pos - ret, iocb->pos - 1, 0);
		if (err < 0)
			ret = err;
	}
	blk_finish_plug(&plug);
	return ret;
}

long
blkdev_unlocked_ioctl(file *f, unsigned cmd, unsigned long arg)
{
	// O_NONBLOCK can be changed by fcntl after the open, so NDELAY follows the current flags, not
	// the stored bit.
	u32 mode = f->mode & BDEV_OPEN_MODES;
	if (f->flags & O_NONBLOCK)
		mode |= BDEV_MODE_NDELAY;
	else
		mode &= ~BDEV_MODE_NDELAY;
	return blkdev_ioctl(file_bdev(f), mode, cmd, arg);
}

} // namespace

const file_operations def_blk_fops = {
	.llseek = blkdev_llseek,
	.read_iter = blkdev_read_iter,
	.write_iter = blkdev_write_iter,
	.unlocked_ioctl = blkdev_unlocked_ioctl,
	.mmap = generic_file_mmap,
	.open = blkdev_open,
	.release = blkdev_release,
	.fsync = blkdev_fsync,
};

int
ioctl_by_bdev(bdev *bd, unsigned cmd, unsigned long arg)
{
	return blkdev_ioctl(bd, 0, cmd, arg);
}

// ---- Direct page operations of disks ----

int
bdev_read_page(bdev *bd, u64 sector, page *pg)
{
	const block_driver_operations *ops = bd->disk->fops;
	if (!ops || !ops->rw_page)
		return -EOPNOTSUPP;
	// The driver expects disk sectors: sector 8 of a partition starting at 2048 becomes 2056. The
	// device must be open, since disk and part are bound only then.
	return ops->rw_page(bd, sector + bd->part->start_sect, pg, READ);
}

int
bdev_write_page(bdev *bd, u64 sector, page *pg, writeback_control *wbc)
{
	const block_driver_operations *ops = bd->disk->fops;
	if (!ops || !ops->rw_page)
		return -EOPNOTSUPP;
	const int rw = wbc->sync_mode == WB_SYNC_ALL ? int(CMD_SYNC_WRITE) : int(WRITE);
	(void)test_set_page_writeback(pg);
	const int ret = ops->rw_page(bd, sector + bd->part->start_sect, pg, rw);
	// On failure the page stays locked, with writeback ended, so the caller still owns it; on
	// success it is unlocked here.
	if (ret)
		end_page_writeback(pg);
	else
		unlock_page(pg);
	return ret;
}

} // namespace kernel

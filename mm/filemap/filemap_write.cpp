// The buffered write: the checks that bound a write, then chunk by chunk (never past a
// page) through the mapping's write_begin and write_end, copying from the iterator with
// page faults disabled while the page is locked. A chunk whose source faults is retried
// with the source faulted in, then cut to one segment, so a bad user page ends the write
// after the bytes before it.
#include <kernel/block/block_device.h>
#include <kernel/block/genhd.h>
#include <kernel/fs/attr.h>
#include <kernel/sched/cond_resched.h>
#include <kernel/errno.h>
#include <kernel/fs/fs.h>
#include <kernel/fs/inode.h>
#include <kernel/uaccess/iov_iter.h>
#include <kernel/pagecache/pagemap.h>
#include <kernel/file/read_write.h>
#include <kernel/sched/sched.h>
#include <kernel/signal/signal.h>
#include <kernel/signal/signal_pending.h>
#include <kernel/fs/super.h>
#include <kernel/sync.h>
#include <asm/mm/cacheflush.h>
#include <asm/thread_info.h>
#include <kernel/pagecache/writeback.h>
#include <uapi/fs/fcntl.h>
#include <uapi/signal.h>

namespace kernel {

namespace {

constexpr s64 MAX_NON_LFS = 0x7fffffff;
constexpr u32 RLIM_INFINITY_32 = 0x7fffffff;
constexpr u32 INODE_FLAG_SYNC = 1;

bool
inode_is_sync(const inode *node)
{
	return (node->sb && (node->sb->flags & SB_SYNCHRONOUS)) || (node->flags & INODE_FLAG_SYNC);
}

} // namespace

int
generic_write_checks(file *f, s64 *pos, size_t *count, int is_block_device)
{
	inode *node = f->mapping->host;
	if (*pos < 0)
		return -EINVAL;
	if (!is_block_device) {
		if (f->flags & O_APPEND)
			*pos = node->size;
		const u32 limit = current_rlimit(RLIMIT_FSIZE);
		if (limit != RLIM_INFINITY_32) {
			if (*pos >= s64(limit)) {
				(void)send_sig(SIGXFSZ, get_current(), 0);
				return -EFBIG;
			}
			if (u64(*count) > u64(s64(limit) - *pos))
				*count = size_t(s64(limit) - *pos);
		}
	}
	if (!(f->flags & O_LARGEFILE) && *pos + s64(*count) > MAX_NON_LFS) {
		if (*pos >= MAX_NON_LFS)
			return -EFBIG;
		*count = size_t(MAX_NON_LFS - *pos);
	}
	if (!is_block_device) {
		const s64 max = node->sb ? node->sb->s_maxbytes : MAX_NON_LFS;
		if (*pos >= max) {
			if (*count || *pos > max)
				return -EFBIG;
			return 0;
		}
		if (u64(*count) > u64(max - *pos))
			*count = size_t(max - *pos);
		return 0;
	}
	// Block devices: their size is the inode's, and a partition set read-only takes no
	// writes.
	if (bdev_read_only(I_BDEV(node)))
		return -EPERM;
	const s64 size = node->size;
	if (*pos >= size) {
		if (*count || *pos > size)
			return -ENOSPC;
		return 0;
	}
	if (u64(*count) > u64(size - *pos))
		*count = size_t(size - *pos);
	return 0;
}

ssize_t
generic_perform_write(file *f, iov_iter *iter, s64 pos)
{
	address_space *mapping = f->mapping;
	const mapping_operations *ops = mapping->a_ops;
	if (!ops->write_begin || !ops->write_end)
		return -EINVAL;
	const unsigned flags = current_thread_info()->addr_limit == 0 ? AOP_FLAG_UNINTERRUPTIBLE : 0;
	ssize_t written = 0;
	int status = 0;
	do {
		const unsigned long offset = unsigned(pos & (PAGE_CACHE_SIZE - 1));
		unsigned long bytes = PAGE_CACHE_SIZE - offset;
		if (bytes > iov_iter_count(iter))
			bytes = iov_iter_count(iter);
	again:
		if (iov_iter_fault_in_readable(iter, bytes)) {
			status = -EFAULT;
			break;
		}
		if (fatal_signal_pending(get_current())) {
			status = -EINTR;
			break;
		}
		page *pg = nullptr;
		void *fsdata = nullptr;
		status = ops->write_begin(f, mapping, pos, unsigned(bytes), flags, &pg, &fsdata);
		if (status < 0)
			break;
		if (mapping_writably_mapped(mapping))
			flush_dcache_page(pg);
		const size_t copied = iov_iter_copy_from_user_atomic(pg, iter, offset, bytes);
		flush_dcache_page(pg);
		status = ops->write_end(f, mapping, pos, unsigned(bytes), unsigned(copied), pg, fsdata);
		if (status < 0)
			break;
		const size_t accepted = size_t(status);
		(void)_cond_resched();
		iov_iter_advance(iter, accepted);
		if (!accepted) {
			// The source faulted mid-chunk: fault in what one segment holds and retry.
			const size_t single = iov_iter_single_seg_count(iter);
			bytes = single < bytes ? single : bytes;
			goto again;
		}
		pos += s64(accepted);
		written += ssize_t(accepted);
		balance_dirty_pages_ratelimited(mapping);
	} while (iov_iter_count(iter));
	return written ? written : status;
}

ssize_t
generic_file_direct_write(kiocb *iocb, iov_iter *iter, s64 pos)
{
	file *f = iocb->filp;
	address_space *mapping = f->mapping;
	inode *node = mapping->host;
	const size_t count = iov_iter_count(iter);
	const s64 end = pos + s64(count) - 1;
	ssize_t ret = filemap_write_and_wait_range(mapping, pos, end);
	if (ret)
		return ret;
	const unsigned long first = static_cast<unsigned long>(u64(pos) >> 12);
	const unsigned long last = static_cast<unsigned long>(u64(end) >> 12);
	if (mapping->nrpages) {
		ret = invalidate_inode_pages2_range(mapping, first, last);
		if (ret == -EBUSY)
			return 0;
		if (ret)
			return ret;
	}
	if (!mapping->a_ops->direct_IO)
		return -EINVAL;
	iov_iter data = *iter;
	ret = mapping->a_ops->direct_IO(1, iocb, &data, pos);
	if (mapping->nrpages)
		(void)invalidate_inode_pages2_range(mapping, first, last);
	if (ret > 0) {
		pos += ret;
		iov_iter_advance(iter, size_t(ret));
		if (!S_ISBLK(node->i_mode) && pos > node->size) {
			node->size = pos;
			mark_inode_dirty(node);
		}
		iocb->pos = pos;
	}
	return ret;
}

ssize_t
__generic_file_write_iter(kiocb *iocb, iov_iter *iter)
{
	file *f = iocb->filp;
	address_space *mapping = f->mapping;
	inode *node = mapping->host;
	size_t count = iov_iter_count(iter);
	s64 pos = iocb->pos;
	int err = generic_write_checks(f, &pos, &count, S_ISBLK(node->i_mode));
	if (err)
		return err;
	if (!count)
		return 0;
	iov_iter_truncate(iter, count);
	err = file_remove_suid(f);
	if (err)
		return err;
	err = file_update_time(f);
	if (err)
		return err;

	if (!(f->flags & O_DIRECT)) {
		const ssize_t written = generic_perform_write(f, iter, pos);
		if (written > 0)
			iocb->pos = pos + written;
		return written;
	}
	ssize_t direct = generic_file_direct_write(iocb, iter, pos);
	if (direct < 0 || !iov_iter_count(iter))
		return direct;
	pos += direct;
	const ssize_t buffered = generic_perform_write(f, iter, pos);
	if (buffered < 0)
		return direct ? direct : buffered;
	const s64 end = pos + buffered - 1;
	iocb->pos = pos + buffered;
	if (buffered && !filemap_write_and_wait_range(mapping, pos, end)) {
		(void)invalidate_mapping_pages(mapping, static_cast<unsigned long>(u64(pos) >> 12),
					       static_cast<unsigned long>(u64(end) >> 12));
		return direct + buffered;
	}
	return direct ? direct : buffered;
}

ssize_t
generic_file_write_iter(kiocb *iocb, iov_iter *iter)
{
	file *f = iocb->filp;
	inode *node = f->mapping->host;
	mutex_lock(&node->i_mutex);
	ssize_t ret = __generic_file_write_iter(iocb, iter);
	mutex_unlock(&node->i_mutex);
	if (ret > 0 && ((f->flags & O_DSYNC) || inode_is_sync(node))) {
		const int err = vfs_fsync_range(f, iocb->pos - ret, iocb->pos - 1,
						(f->flags & O_SYNC_BIT) ? 0 : 1);
		if (err < 0)
			ret = err;
	}
	return ret;
}

} // namespace kernel

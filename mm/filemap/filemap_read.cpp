// The buffered read: page by page through the page cache, reading missing or invalid pages
// with the mapping's readpage, copying the valid bytes below the file size into the
// iterator. Direct reads go to the mapping's direct_IO first and finish buffered.
#include <kernel/fs/attr.h>
#include <kernel/sched/cond_resched.h>
#include <kernel/errno.h>
#include <kernel/fs/fs.h>
#include <kernel/fs/inode.h>
#include <kernel/uaccess/iov_iter.h>
#include <kernel/mm/mmzone.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/pagecache/pagemap.h>
#include <kernel/file/read_write.h>
#include <kernel/pagecache/readahead.h>
#include <kernel/fs/super.h>
#include <kernel/mm/reclaim/swap.h>
#include <asm/mm/cacheflush.h>
#include <uapi/fs/fcntl.h>

namespace kernel {

namespace {

constexpr gfp_t KERNEL_ALLOC_MASK = 0xd0;

void
read_access_time(file *f)
{
	if (!(f->flags & O_NOATIME))
		touch_atime(&f->f_path);
}

struct read_state {
	unsigned long last_index;	// one past the request's last page
	unsigned long index;
	unsigned long offset;		// in the page
	unsigned long prev_index;
	unsigned long prev_offset;
	ssize_t written;
	int error;
};

enum class page_step { copy, retry, stop };

// Brings a locked, not yet valid page up to date through readpage; the step to take.
page_step
page_read_locked(file *f, page *pg, read_state *st)
{
	address_space *mapping = f->mapping;
	page_flag_clear(pg, PG_error);
	const int err = mapping->a_ops->readpage(f, pg);
	if (err) {
		put_page(pg);
		if (err == PAGE_TRUNCATED_RETRY)
			return page_step::retry;
		st->error = err;
		return page_step::stop;
	}
	if (!page_flag_test(pg, PG_uptodate)) {
		if (lock_page_killable(pg)) {
			put_page(pg);
			st->error = -EINTR;
			return page_step::stop;
		}
		if (!page_flag_test(pg, PG_uptodate)) {
			if (!pg->mapping) {
				unlock_page(pg);
				put_page(pg);
				return page_step::retry;
			}
			unlock_page(pg);
			put_page(pg);
			f->ra.ra_max /= 4;
			st->error = -EIO;
			return page_step::stop;
		}
		unlock_page(pg);
	}
	return page_step::copy;
}

// Makes a cached page valid; the step to take (the page is released unless copy).
page_step
page_make_valid(file *f, page *pg, read_state *st)
{
	if (page_flag_test(pg, PG_uptodate))
		return page_step::copy;
	if (lock_page_killable(pg)) {
		put_page(pg);
		st->error = -EINTR;
		return page_step::stop;
	}
	if (!pg->mapping) {
		unlock_page(pg);
		put_page(pg);
		return page_step::retry;
	}
	if (page_flag_test(pg, PG_uptodate)) {
		unlock_page(pg);
		return page_step::copy;
	}
	return page_read_locked(f, pg, st);
}

// A page for index: found, or newly read; null with st->error set, or null for retry.
page *
page_for_read(file *f, read_state *st, page_step *step)
{
	address_space *mapping = f->mapping;
	page *pg = find_get_page(mapping, st->index);
	if (!pg) {
		page_cache_sync_readahead(mapping, &f->ra, f, st->index, st->last_index - st->index);
		pg = find_get_page(mapping, st->index);
	}
	if (pg) {
		if (page_flag_test(pg, PG_reclaim))
			page_cache_async_readahead(mapping, &f->ra, f, pg, st->index,
						   st->last_index - st->index);
		*step = page_make_valid(f, pg, st);
		return *step == page_step::copy ? pg : nullptr;
	}
	pg = __alloc_pages_nodemask(mapping_gfp_mask(mapping) | __GFP_COLD, 0, node_zonelist(),
				    nullptr);
	if (!pg) {
		st->error = -ENOMEM;
		*step = page_step::stop;
		return nullptr;
	}
	const int err = add_to_page_cache_lru(pg, mapping, st->index, KERNEL_ALLOC_MASK);
	if (err) {
		put_page(pg);
		if (err == -EEXIST) {
			*step = page_step::retry;
		} else {
			st->error = err;
			*step = page_step::stop;
		}
		return nullptr;
	}
	*step = page_read_locked(f, pg, st);
	return *step == page_step::copy ? pg : nullptr;
}

// Copies the valid part of the page; false when the read ends here.
bool
page_copy_out(file *f, page *pg, iov_iter *iter, read_state *st)
{
	address_space *mapping = f->mapping;
	const s64 isize = mapping->host->size;
	const unsigned long end_index = isize > 0 ? u64(isize - 1) >> 12 : 0;
	if (isize <= 0 || st->index > end_index) {
		put_page(pg);
		return false;
	}
	unsigned long nr = PAGE_CACHE_SIZE;
	if (st->index == end_index) {
		nr = (u64(isize - 1) & (PAGE_CACHE_SIZE - 1)) + 1;
		if (nr <= st->offset) {
			put_page(pg);
			return false;
		}
	}
	nr -= st->offset;
	if (mapping_writably_mapped(mapping))
		flush_dcache_page(pg);
	if (st->prev_index != st->index || st->offset != st->prev_offset)
		mark_page_accessed(pg);
	st->prev_index = st->index;
	const size_t copied = copy_page_to_iter(pg, st->offset, nr, iter);
	st->offset += copied;
	st->index += st->offset >> 12;
	st->offset &= PAGE_CACHE_SIZE - 1;
	st->prev_offset = st->offset;
	put_page(pg);
	st->written += ssize_t(copied);
	if (!iov_iter_count(iter))
		return false;
	if (copied < nr) {
		st->error = -EFAULT;
		return false;
	}
	return true;
}

ssize_t
buffered_read(file *f, s64 *ppos, iov_iter *iter, ssize_t already)
{
	read_state st = {};
	st.index = static_cast<unsigned long>(u64(*ppos) >> 12);
	st.offset = static_cast<unsigned long>(*ppos & (PAGE_CACHE_SIZE - 1));
	st.last_index = static_cast<unsigned long>((u64(*ppos) + iov_iter_count(iter) + PAGE_CACHE_SIZE - 1) >> 12);
	const s64 last_pos = f->ra.last_pos;
	st.prev_index = last_pos < 0 ? ~0ul : static_cast<unsigned long>(u64(last_pos) >> 12);
	st.prev_offset = last_pos < 0 ? 0 : static_cast<unsigned long>(last_pos & (PAGE_CACHE_SIZE - 1));
	for (;;) {
		(void)_cond_resched();
		// Nothing lies at or past the end of file: stop before a page is made for it,
		// or every read past the end would leave a zeroed page in the cache.
		const s64 isize = f->mapping->host->size;
		if ((s64(st.index) << 12) + s64(st.offset) >= isize)
			break;
		page_step step;
		page *pg = page_for_read(f, &st, &step);
		if (step == page_step::retry)
			continue;
		if (step == page_step::stop)
			break;
		if (!page_copy_out(f, pg, iter, &st))
			break;
	}
	if (st.prev_index != ~0ul)
		f->ra.last_pos = s64(u64(st.prev_index) << 12) + s64(st.prev_offset);
	*ppos = s64(u64(st.index) << 12) + s64(st.offset);
	read_access_time(f);
	const ssize_t total = already + st.written;
	return total ? total : st.error;
}

// The end of what a read may reach: the file system's largest file, and never past the
// last page index (2^32 pages), where the index arithmetic would wrap to the file's start.
s64
read_limit(const file *f)
{
	constexpr s64 index_limit = s64(1) << 44;
	const inode *host = f->mapping->host;
	const s64 max = host->sb ? host->sb->s_maxbytes : index_limit;
	return max < index_limit ? max : index_limit;
}

} // namespace

ssize_t
generic_file_read_iter(kiocb *iocb, iov_iter *iter)
{
	file *f = iocb->filp;
	ssize_t done = 0;
	const s64 limit = read_limit(f);
	if (iocb->pos >= limit)
		return 0;
	if (u64(limit - iocb->pos) < u64(iov_iter_count(iter)))
		iov_iter_truncate(iter, size_t(limit - iocb->pos));
	if (f->flags & O_DIRECT) {
		const size_t count = iov_iter_count(iter);
		if (!count)
			return 0;
		address_space *mapping = f->mapping;
		const s64 pos = iocb->pos;
		ssize_t ret = filemap_write_and_wait_range(mapping, pos, pos + s64(count) - 1);
		if (!ret && mapping->a_ops->direct_IO) {
			iov_iter copy = *iter;
			ret = mapping->a_ops->direct_IO(0, iocb, &copy, pos);
		} else if (!ret) {
			ret = -EINVAL;
		}
		if (ret > 0) {
			iocb->pos = pos + ret;
			iov_iter_advance(iter, size_t(ret));
			done = ret;
		}
		if (ret < 0 || !iov_iter_count(iter) || iocb->pos >= mapping->host->size) {
			read_access_time(f);
			return ret;
		}
	}
	return buffered_read(f, &iocb->pos, iter, done);
}

} // namespace kernel

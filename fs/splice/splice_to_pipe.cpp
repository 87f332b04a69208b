// Filling a pipe from a file: the page-cache read that puts the file's own cached pages into
// the ring (their buffer operations keep them honest when the file is truncated under the
// reader), the default read that copies through the file's read into fresh pages, and the
// checks every file-to-pipe splice passes.
#include <asm/thread_info.h>
#include <kernel/errno.h>
#include <kernel/file/file.h>
#include <kernel/file/read_write.h>
#include <kernel/fs/attr.h>
#include <kernel/fs/fs.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/splice.h>
#include <kernel/mm/mm_types.h>
#include <kernel/mm/page.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/pagecache/address_space.h>
#include <kernel/pagecache/pagemap.h>
#include <kernel/pagecache/readahead.h>
#include <kernel/pagecache/writeback.h>
#include <lib/err.h>
#include <uapi/fs/fcntl.h>

#include "splice_batch.h"

namespace kernel {

namespace {

// Collects pages and their offset and length parts in a splice_batch sized to the ring, then hands
// the batch to splice_pages_into_pipe. splice_file_to_pipe checks mode and range before calling
// the file's own splice_read or the copying default; generic_file_splice_read uses cached pages
// when the mapping has a readpage and falls back to the default otherwise. Every exit after a
// successful splice_batch_grow must pass through splice_batch_shrink, and each page in the batch
// carries one reference that goes with it.
constexpr unsigned page_bytes = 4096;
constexpr unsigned page_shift = 12;

// ---- Buffer operations of page-cache pages ----

int
splice_cache_buf_confirm(pipe *, pipe_buf *buf)
{
	page *pg = buf->pg;
	// An up-to-date page passes without its lock. Otherwise lock_page waits out a read still in
	// progress, and the state is judged again under the lock.
	if (page_flag_test(pg, PG_uptodate))
		return 0;
	lock_page(pg);
	int err = 0;
	if (!pg->mapping)
		err = -ENODATA;		// truncated away while in the pipe
	else if (!page_flag_test(pg, PG_uptodate))
		err = -EIO;
	unlock_page(pg);
	return err;
}

void
splice_cache_buf_release(pipe *, pipe_buf *buf)
{
	put_page(buf->pg);
	// Clears the flag a steal may have set, so it does not outlive the page in this descriptor.
	buf->flags &= ~PIPE_BUF_FLAG_LRU;
}

// Takes the page out of its file so that the taker owns it: 0 with the page locked, or 1.
int
splice_cache_buf_steal(pipe *, pipe_buf *buf)
{
	page *pg = buf->pg;
	lock_page(pg);
	if (pg->mapping) {
		// Writeback still reads the page on the file's behalf, so it must finish before the page
		// changes owner.
		wait_on_page_writeback(pg);
		// Filesystem data attached to the page must go before the page leaves the cache. If the
		// filesystem keeps it, the steal fails and the buffer stays usable as a shared one.
		if (page_flag_test(pg, PG_private) && !try_to_release_page(pg, GFP_KERNEL)) {
			unlock_page(pg);
			return 1;
		}
		delete_from_page_cache(pg);
		// Tells the taker that the page may already be on an LRU list, so it must not be added a
		// second time.
		buf->flags |= PIPE_BUF_FLAG_LRU;
		return 0;
	}
	unlock_page(pg);
	return 1;
}

// Merging is off because these pages are the file's own cache: bytes appended by a pipe writer
// would show up as file contents.
const pipe_buf_operations splice_cache_buf_ops = {
	.can_merge = 0,
	.confirm = splice_cache_buf_confirm,
	.release = splice_cache_buf_release,
	.steal = splice_cache_buf_steal,
	.get = generic_pipe_buf_get,
};

const pipe_buf_operations splice_default_buf_ops = {
	.can_merge = 0,
	.confirm = generic_pipe_buf_confirm,
	.release = generic_pipe_buf_release,
	.steal = generic_pipe_buf_steal,
	.get = generic_pipe_buf_get,
};

// ---- The page-cache read ----

int
splice_readpage_fill(void *data, page *pg)
{
	auto *f = static_cast<file *>(data);
	return f->mapping->a_ops->readpage(f, pg);
}

// The up-to-date cached page at index, referenced, or an error pointer.
page *
splice_cache_page_get(file *f, unsigned long index, unsigned long wanted)
{
	address_space *mapping = f->mapping;
	page *pg = find_get_page(mapping, index);
	// A miss starts readahead for the rest of the request and looks again. A page that is still
	// not up to date is put back, and read_cache_page then finds or reads it with a reference of
	// its own.
	if (!pg) {
		page_cache_sync_readahead(mapping, &f->ra, f, index, wanted);
		pg = find_get_page(mapping, index);
	}
	if (pg && page_flag_test(pg, PG_uptodate))
		return pg;
	if (pg)
		put_page(pg);
	return read_cache_page(mapping, index, splice_readpage_fill, f);
}

ssize_t
splice_page_cache_read(file *f, s64 pos, pipe *p, size_t len, unsigned flags)
{
	splice_batch b;
	if (const int err = splice_batch_grow(&b, p))
		return err;
	b.spd.nr_pages = 0;
	b.spd.flags = flags;
	b.spd.ops = &splice_cache_buf_ops;
	b.spd.release = splice_batch_page_put;

	const unsigned long first = static_cast<unsigned long>(pos >> page_shift);
	unsigned offset = unsigned(pos) & (page_bytes - 1);
	// Counts the pages touched, not just len / 4096: pos 5000 and len 5000 give offset 904 and
	// (5000 + 904 + 4095) >> 12 = 2 pages, holding 3192 and 1808 bytes.
	unsigned long wanted = (len + offset + page_bytes - 1) >> page_shift;
	if (wanted > b.maximum)
		wanted = b.maximum;
	size_t left = len;
	ssize_t err = 0;
	for (unsigned long i = 0; i < wanted && left; i++) {
		page *pg = splice_cache_page_get(f, first + i, wanted - i);
		if (IS_ERR(pg)) {
			err = PTR_ERR(pg);
			break;
		}
		// The size may have changed while the page was read.
		const s64 size = f->inode->size;
		// Using size - 1 keeps an exact multiple on its last real page: size 8192 gives last 1 and
		// end 4096, size 12388 gives last 3 and end 100. An empty file has no last page, hence the
		// separate test of size.
		const unsigned long last = static_cast<unsigned long>((size - 1) >> page_shift);
		if (!size || first + i > last) {
			put_page(pg);
			break;
		}
		size_t share = left < page_bytes - offset ? left : page_bytes - offset;
		if (first + i == last) {
			const unsigned end = unsigned((size - 1) & (page_bytes - 1)) + 1;
			if (end <= offset) {
				put_page(pg);
				break;
			}
			if (share > end - offset)
				share = end - offset;
			// Makes the subtraction below reach zero, which ends the loop at the end of the file.
			left = share;
		}
		b.spd.pages[b.spd.nr_pages] = pg;
		b.spd.partial[b.spd.nr_pages] = {offset, unsigned(share), 0};
		b.spd.nr_pages++;
		left -= share;
		offset = 0;
	}
	// An error after some pages were gathered is not reported now; the gathered pages go out
	// first. With no pages and no error the result is 0, the end of the file.
	ssize_t ret = b.spd.nr_pages ? splice_pages_into_pipe(p, &b.spd) : err;
	splice_batch_shrink(&b);
	return ret;
}

// ---- The default read ----

// A vectored read of the pages under the kernel's address limit.
ssize_t
splice_kernel_readv(file *f, const user_iovec *vec, unsigned long segs, s64 *pos)
{
	thread_info *ti = current_thread_info();
	const u32 saved_limit = ti->addr_limit;
	// The vector holds kernel addresses, which the user-access checks would refuse under the
	// normal limit. The saved limit must come back on every path, or later user pointers of this
	// thread would be checked against the wrong one.
	ti->addr_limit = 0;
	const ssize_t ret = vfs_readv(f, user_ptr<const user_iovec>(reinterpret_cast<uintptr_t>(vec)),
				      segs, pos);
	ti->addr_limit = saved_limit;
	return ret;
}

// Frees the half-open range [from, to): all pages after a failed or empty read, or the unused tail
// after a short one.
void
splice_fresh_pages_free(page **pages, unsigned from, unsigned to)
{
	for (unsigned i = from; i < to; i++)
		__free_page(pages[i]);
}

} // namespace

void
splice_batch_page_put(splice_pipe_desc *spd, unsigned i)
{
	put_page(spd->pages[i]);
}

int
splice_batch_grow(splice_batch *b, const pipe *p)
{
	b->spd = {};
	b->spd.pages = b->pages;
	b->spd.partial = b->parts;
	b->maximum = PIPE_DEF_BUFFERS;
	// Small rings use the arrays inside the batch. maximum is raised only once both allocations
	// succeeded, because splice_batch_shrink reads it to tell whether there is heap memory to
	// free.
	if (p->ring_size <= PIPE_DEF_BUFFERS)
		return 0;
	b->spd.pages = static_cast<page **>(kmalloc(p->ring_size * sizeof(page *), GFP_KERNEL));
	b->spd.partial = static_cast<splice_partial_page *>(
		kmalloc(p->ring_size * sizeof(splice_partial_page), GFP_KERNEL));
	if (!b->spd.pages || !b->spd.partial) {
		kfree(b->spd.pages);
		kfree(b->spd.partial);
		return -ENOMEM;
	}
	b->maximum = p->ring_size;
	return 0;
}

void
splice_batch_shrink(splice_batch *b)
{
	if (b->maximum <= PIPE_DEF_BUFFERS)
		return;
	kfree(b->spd.pages);
	kfree(b->spd.partial);
}

ssize_t
default_file_splice_read(file *f, s64 *pos, pipe *p, size_t len, unsigned flags)
{
	splice_batch b;
	if (const int err = splice_batch_grow(&b, p))
		return err;
	user_iovec stack_vec[PIPE_DEF_BUFFERS];
	user_iovec *vec = stack_vec;
	if (b.maximum > PIPE_DEF_BUFFERS) {
		vec = static_cast<user_iovec *>(kmalloc(b.maximum * sizeof(user_iovec), GFP_KERNEL));
		if (!vec) {
			splice_batch_shrink(&b);
			return -ENOMEM;
		}
	}
	const unsigned offset = unsigned(*pos) & (page_bytes - 1);
	unsigned long count = (len + offset + page_bytes - 1) >> page_shift;
	if (count > b.maximum)
		count = b.maximum;
	ssize_t ret = 0;
	unsigned n = 0;
	size_t asked = 0;
	for (; n < count && asked < len; n++) {
		// On failure n still counts just the pages already allocated, so the cleanup below frees
		// exactly those and the read is skipped.
		page *pg = kernel_pages_alloc(GFP_USER, 0);
		if (!pg) {
			ret = -ENOMEM;
			break;
		}
		// The first page ends where the file's page does, so later reads stay aligned.
		size_t share = n ? page_bytes : page_bytes - offset;
		if (share > len - asked)
			share = len - asked;
		b.spd.pages[n] = pg;
		vec[n] = {u32(reinterpret_cast<uintptr_t>(page_address(pg))), u32(share)};
		asked += share;
	}
	if (!ret)
		ret = splice_kernel_readv(f, vec, n, pos);
	if (ret <= 0) {
		splice_fresh_pages_free(b.spd.pages, 0, n);
	} else {
		// Spreads the bytes read over the pages in order: with 3192 and 1808 asked and 4000 read,
		// the parts are 3192 and 808. Had 3000 been read, the second page would be freed unused.
		// Parts start at 0 because fresh pages are filled from their beginning, whatever the file
		// offset.
		size_t got = size_t(ret);
		unsigned used = 0;
		for (; used < n && got; used++) {
			const unsigned take = vec[used].len < got ? vec[used].len : unsigned(got);
			b.spd.partial[used] = {0, take, 0};
			got -= take;
		}
		splice_fresh_pages_free(b.spd.pages, used, n);
		b.spd.nr_pages = used;
		b.spd.flags = flags;
		b.spd.ops = &splice_default_buf_ops;
		b.spd.release = splice_batch_page_put;
		// The position moved by what was read; it must say what reached the pipe.
		*pos -= ret;
		ret = splice_pages_into_pipe(p, &b.spd);
		if (ret > 0)
			*pos += ret;
	}
	if (vec != stack_vec)
		kfree(vec);
	splice_batch_shrink(&b);
	return ret;
}

ssize_t
generic_file_splice_read(file *f, s64 *pos, pipe *p, size_t len, unsigned flags)
{
	if (!f->mapping || !f->mapping->a_ops || !f->mapping->a_ops->readpage)
		return default_file_splice_read(f, pos, p, len, flags);
	const s64 size = f->inode->size;
	if (*pos >= size)
		return 0;
	// Trims the request to the file: size 10000 at position 9000 leaves 1000 bytes.
	if (s64(len) > size - *pos)
		len = size_t(size - *pos);
	const ssize_t ret = splice_page_cache_read(f, *pos, p, len, flags);
	// splice_page_cache_read got the position by value, so it advances here, by what reached the
	// pipe.
	if (ret > 0) {
		*pos += ret;
		if (!(f->flags & O_NOATIME))
			touch_atime(&f->f_path);
	}
	return ret;
}

ssize_t
splice_file_to_pipe(file *f, s64 *pos, pipe *p, size_t len, unsigned flags)
{
	if (!(f->mode & mode_read))
		return -EBADF;
	const ssize_t checked = rw_check_area(RW_READ, f, pos, len);
	if (checked < 0)
		return checked;
	// The range check may allow less than was asked, and the rest of the path must use that
	// length.
	len = size_t(checked);
	if (f->ops->splice_read)
		return f->ops->splice_read(f, pos, p, len, flags);
	return default_file_splice_read(f, pos, p, len, flags);
}

} // namespace kernel

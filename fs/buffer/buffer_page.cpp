// Page I/O for file systems that map file blocks to device blocks with a get_block callback:
// reading a whole page, preparing and finishing a buffered write into a page, writing a
// dirty page back, zeroing the tail of a truncated block, making a mapped page writable and
// mapping one block for bmap. Every function runs with the page locked; buffers are locked
// for their I/O as buffer_io.cpp describes.
//
// A write goes begin (buffers mapped, partial blocks read or zeroed) -> the caller's copy ->
// end (buffers dirty, page up to date) -> writeback (page under writeback, buffers async).
// A buffer stays new from get_block's allocation until its commit; one a failed write leaves
// behind is zeroed and dirtied, so stale device contents never become visible.
#include <asm/mm/cacheflush.h>
#include <kernel/block/bio.h>
#include <kernel/block/buffer_head.h>
#include <kernel/errno.h>
#include <kernel/fs/attr.h>
#include <kernel/fs/fs.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/super.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/mm_fault.h>
#include <kernel/mm/page.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/pagecache/pagemap.h>
#include <kernel/pagecache/writeback.h>
#include <kernel/printk/bug.h>
#include <kernel/sched/sched.h>
#include <kernel/signal/signal_pending.h>
#include <lib/string.h>

#include "buffer_internal.h"

namespace kernel {

using namespace buffer_internal;

namespace buffer_internal {

void
zero_page_range(page *pg, unsigned from, unsigned to)
{
	if (to > from)
		memset(static_cast<char *>(page_address(pg)) + from, 0, to - from);
}

} // namespace buffer_internal

namespace {

constexpr u32 BLOCK_BUFFERS_MAX = PAGE_SIZE / 512;
// A write_begin flag: a zero-length write that only grows the file.
constexpr unsigned AOP_FLAG_CONT_EXPAND = 0x2;

void
zero_page_ranges(page *pg, unsigned from1, unsigned to1, unsigned from2, unsigned to2)
{
	zero_page_range(pg, from1, to1);
	zero_page_range(pg, from2, to2);
	flush_dcache_page(pg);
}

inode *
page_host(page *pg)
{
	return page_mapping_of(pg)->host;
}

u64
page_first_block(page *pg, unsigned blkbits)
{
	return u64(pg->index) << (PAGE_CACHE_SHIFT - blkbits);
}

void
warn_size_mismatch(const buffer_head *bh, unsigned blocksize)
{
	if (bh->size != blocksize)
		warn_slowpath_null("fs/buffer", __LINE__);
}

void
invalidate_whole_page(page *pg)
{
	address_space *mapping = page_mapping_of(pg);
	if (mapping && mapping->a_ops && mapping->a_ops->invalidatepage)
		mapping->a_ops->invalidatepage(pg, 0, PAGE_CACHE_SIZE);
	else
		block_invalidatepage(pg, 0, PAGE_CACHE_SIZE);
}

} // namespace

// ---- Reading ----

int
block_read_full_page(page *pg, get_block_t get_block)
{
	inode *node = page_host(pg);
	buffer_head *head = page_buffers_ensure(pg, node, 0);
	const unsigned blocksize = head->size;
	const unsigned bbits = unsigned(__builtin_ctz(blocksize));
	u64 block = page_first_block(pg, bbits);
	const u64 last_block = u64(node->size + blocksize - 1) >> bbits;
	buffer_head *to_read[BLOCK_BUFFERS_MAX];
	unsigned nr = 0;
	bool fully_mapped = true;
	buffer_head *bh = head;
	unsigned k = 0;
	do {
		if (buffer_uptodate(bh))
			continue;
		if (!buffer_mapped(bh)) {
			int err = 0;
			fully_mapped = false;
			if (block < last_block) {
				warn_size_mismatch(bh, blocksize);
				err = get_block(node, block, bh, 0);
				if (err)
					page_flag_set_atomic(pg, PG_error);
			}
			if (!buffer_mapped(bh)) {
				zero_page_range(pg, k * blocksize, (k + 1) * blocksize);
				flush_dcache_page(pg);
				if (!err)
					set_buffer_uptodate(bh);
				continue;
			}
			// get_block may have filled the block itself.
			if (buffer_uptodate(bh))
				continue;
		}
		to_read[nr++] = bh;
	} while (k++, block++, (bh = bh->this_page) != head);

	if (fully_mapped)
		page_flag_set_atomic(pg, PG_mappedtodisk);
	if (!nr) {
		if (!page_flag_test(pg, PG_error))
			page_flag_set_atomic(pg, PG_uptodate);
		unlock_page(pg);
		return 0;
	}
	for (unsigned i = 0; i < nr; i++) {
		lock_buffer(to_read[i]);
		to_read[i]->end_io = buffer_async_read_done;
		bh_set(to_read[i], BH_async_read);
	}
	// The last completion unlocks the page, so nothing of it is touched after a submit.
	for (unsigned i = 0; i < nr; i++) {
		if (buffer_uptodate(to_read[i]))
			buffer_async_read_done(to_read[i], 1);
		else
			(void)submit_bh(READ, to_read[i]);
	}
	return 0;
}

// ---- Buffered writes ----

void
page_zero_new_buffers(page *pg, unsigned from, unsigned to)
{
	buffer_assert(page_flag_test(pg, PG_locked), "zeroing buffers of an unlocked page");
	if (!page_has_buffers(pg))
		return;
	buffer_head *head = page_buffers(pg);
	buffer_head *bh = head;
	unsigned block_start = 0;
	do {
		const unsigned block_end = block_start + bh->size;
		if (buffer_new(bh) && block_end > from && block_start < to) {
			if (!page_flag_test(pg, PG_uptodate)) {
				const unsigned start = from > block_start ? from : block_start;
				const unsigned end = to < block_end ? to : block_end;
				zero_page_range(pg, start, end);
				flush_dcache_page(pg);
				set_buffer_uptodate(bh);
			}
			bh_clear(bh, BH_new);
			mark_buffer_dirty(bh);
		}
		block_start = block_end;
		bh = bh->this_page;
	} while (bh != head);
}

int
__block_write_begin(page *pg, s64 pos, unsigned len, get_block_t get_block)
{
	const unsigned from = unsigned(pos & (PAGE_CACHE_SIZE - 1));
	const unsigned to = from + len;
	buffer_assert(page_flag_test(pg, PG_locked), "write into an unlocked page");
	buffer_assert(to <= PAGE_CACHE_SIZE && from <= to, "write range outside the page");
	inode *node = page_host(pg);
	buffer_head *head = page_buffers_ensure(pg, node, 0);
	const unsigned blocksize = head->size;
	const unsigned bbits = unsigned(__builtin_ctz(blocksize));
	const bool page_uptodate = page_flag_test(pg, PG_uptodate);
	u64 block = page_first_block(pg, bbits);
	buffer_head *wait[2];
	unsigned nr_wait = 0;
	int err = 0;
	buffer_head *bh = head;
	unsigned block_start = 0;
	do {
		const unsigned block_end = block_start + blocksize;
		if (block_end <= from || block_start >= to) {
			if (page_uptodate)
				set_buffer_uptodate(bh);
			continue;
		}
		bh_clear(bh, BH_new);
		if (!buffer_mapped(bh)) {
			warn_size_mismatch(bh, blocksize);
			err = get_block(node, block, bh, 1);
			if (err)
				break;
			if (buffer_new(bh)) {
				unmap_underlying_metadata(bh->bdev, bh->blocknr);
				if (page_uptodate) {
					bh_clear(bh, BH_new);
					set_buffer_uptodate(bh);
					mark_buffer_dirty(bh);
					continue;
				}
				if (block_end > to || block_start < from)
					zero_page_ranges(pg, to, block_end, block_start, from);
				continue;
			}
		}
		if (page_uptodate) {
			set_buffer_uptodate(bh);
			continue;
		}
		if (!buffer_uptodate(bh) && !bh_test(bh, BH_delay) && !bh_test(bh, BH_unwritten) &&
		    (block_start < from || block_end > to)) {
			buffer_head *one[] = {bh};
			ll_rw_block(READ, 1, one);
			wait[nr_wait++] = bh;
		}
	} while (block++, block_start += blocksize, (bh = bh->this_page) != head);

	while (nr_wait--) {
		wait_on_buffer(wait[nr_wait]);
		if (!buffer_uptodate(wait[nr_wait]))
			err = -EIO;
	}
	if (err)
		page_zero_new_buffers(pg, from, to);
	return err;
}

int
block_write_begin(address_space *mapping, s64 pos, unsigned len, unsigned flags, page **pagep,
		  get_block_t get_block)
{
	page *pg = grab_cache_page_write_begin(mapping, static_cast<unsigned long>(pos >> PAGE_CACHE_SHIFT),
					       flags);
	if (!pg)
		return -ENOMEM;
	const int err = __block_write_begin(pg, pos, len, get_block);
	if (err) {
		unlock_page(pg);
		put_page(pg);
		pg = nullptr;
	}
	*pagep = pg;
	return err;
}

namespace {

// Dirties the buffers of [from, to), clears every new bit, and makes the page up to date
// when no buffer outside the range is stale.
void
commit_range(page *pg, unsigned from, unsigned to)
{
	bool partial = false;
	buffer_head *head = page_buffers(pg);
	buffer_head *bh = head;
	unsigned block_start = 0;
	do {
		const unsigned block_end = block_start + bh->size;
		if (block_end <= from || block_start >= to) {
			if (!buffer_uptodate(bh))
				partial = true;
		} else {
			set_buffer_uptodate(bh);
			mark_buffer_dirty(bh);
		}
		bh_clear(bh, BH_new);
		block_start = block_end;
		bh = bh->this_page;
	} while (bh != head);
	if (!partial)
		page_flag_set_atomic(pg, PG_uptodate);
}

} // namespace

int
block_commit_write(page *pg, unsigned from, unsigned to)
{
	commit_range(pg, from, to);
	return 0;
}

int
block_write_end(file *, address_space *, s64 pos, unsigned len, unsigned copied, page *pg, void *)
{
	const unsigned start = unsigned(pos & (PAGE_CACHE_SIZE - 1));
	if (copied < len) {
		// A short copy into a stale page cannot be committed: the caller retries.
		if (!page_flag_test(pg, PG_uptodate))
			copied = 0;
		page_zero_new_buffers(pg, start + copied, start + len);
	}
	flush_dcache_page(pg);
	commit_range(pg, start, start + copied);
	return int(copied);
}

int
generic_write_end(file *f, address_space *mapping, s64 pos, unsigned len, unsigned copied,
		  page *pg, void *fsdata)
{
	inode *node = mapping->host;
	const s64 old_size = node->size;
	bool size_changed = false;
	copied = unsigned(block_write_end(f, mapping, pos, len, copied, pg, fsdata));
	if (pos + copied > node->size) {
		node->size = pos + copied;
		size_changed = true;
	}
	unlock_page(pg);
	put_page(pg);
	if (old_size < pos)
		pagecache_isize_extended(node, old_size, pos);
	if (size_changed)
		mark_inode_dirty(node);
	return int(copied);
}

namespace {

// Zeroes [from, from + len) of the file through the mapping's own write calls.
int
write_zeroes(address_space *mapping, s64 from, unsigned len)
{
	page *pg;
	void *fsdata = nullptr;
	int err = pagecache_write_begin(nullptr, mapping, from, len, AOP_FLAG_UNINTERRUPTIBLE, &pg,
					&fsdata);
	if (err)
		return err;
	const unsigned offset = unsigned(from & (PAGE_CACHE_SIZE - 1));
	zero_page_range(pg, offset, offset + len);
	flush_dcache_page(pg);
	err = pagecache_write_end(nullptr, mapping, from, len, len, pg, fsdata);
	if (err < 0)
		return err;
	buffer_assert(unsigned(err) == len, "zero fill not accepted whole");
	return 0;
}

s64
round_up_to_block(s64 bytes, unsigned blocksize)
{
	const unsigned in_page = unsigned(bytes & (PAGE_CACHE_SIZE - 1));
	if (in_page & (blocksize - 1))
		bytes += blocksize - (in_page & (blocksize - 1));
	return bytes;
}

} // namespace

int
cont_write_begin(file *f, address_space *mapping, s64 pos, unsigned len, unsigned flags,
		 page **pagep, void **fsdata, get_block_t get_block, s64 *bytes)
{
	const unsigned blocksize = 1u << mapping->host->blkbits;
	const unsigned long index = static_cast<unsigned long>(pos >> PAGE_CACHE_SHIFT);
	while (index > static_cast<unsigned long>(*bytes >> PAGE_CACHE_SHIFT)) {
		const s64 zerofrom = *bytes & (PAGE_CACHE_SIZE - 1);
		const s64 start = *bytes;
		*bytes = round_up_to_block(*bytes, blocksize);
		if (const int err = write_zeroes(mapping, start, unsigned(PAGE_CACHE_SIZE - zerofrom)))
			return err;
		balance_dirty_pages_ratelimited(mapping);
		if (fatal_signal_pending(get_current()))
			return -EINTR;
	}
	if (index == static_cast<unsigned long>(*bytes >> PAGE_CACHE_SHIFT)) {
		const unsigned zerofrom = unsigned(*bytes & (PAGE_CACHE_SIZE - 1));
		const unsigned offset = unsigned(pos & (PAGE_CACHE_SIZE - 1));
		if (offset > zerofrom) {
			const s64 start = *bytes;
			*bytes = round_up_to_block(*bytes, blocksize);
			if (const int err = write_zeroes(mapping, start, offset - zerofrom))
				return err;
		}
	}
	if (pos + len > *bytes && (*bytes & (blocksize - 1)))
		*bytes = round_up_to_block(*bytes, blocksize);
	(void)f;
	(void)fsdata;
	return block_write_begin(mapping, pos, len, flags, pagep, get_block);
}

int
generic_cont_expand_simple(inode *node, s64 size)
{
	address_space *mapping = node->mapping;
	page *pg;
	void *fsdata = nullptr;
	int err = pagecache_write_begin(nullptr, mapping, size, 0,
					AOP_FLAG_UNINTERRUPTIBLE | AOP_FLAG_CONT_EXPAND, &pg, &fsdata);
	if (err)
		return err;
	err = pagecache_write_end(nullptr, mapping, size, 0, 0, pg, fsdata);
	return err < 0 ? err : 0;
}

// ---- Writeback ----

namespace {

// Puts the page under writeback, submits its async-write buffers (clean by now) and
// unlocks it; the last completion, or this call when nothing went out, ends the writeback.
void
submit_page_async_writes(page *pg, buffer_head *head, int rw)
{
	buffer_assert(!page_flag_test(pg, PG_writeback), "page already under writeback");
	(void)test_set_page_writeback(pg);
	int submitted = 0;
	buffer_head *bh = head;
	do {
		buffer_head *next = bh->this_page;
		if (bh_test(bh, BH_async_write)) {
			clear_buffer_dirty(bh);
			(void)submit_bh(rw, bh);
			submitted++;
		}
		bh = next;
	} while (bh != head);
	unlock_page(pg);
	if (!submitted)
		end_page_writeback(pg);
}

// A get_block failure during writeback: what was already mapped is still written, the
// rest cleaned; the error is recorded on the page and the mapping.
int
write_full_page_recover(page *pg, buffer_head *head, int err, writeback_control *wbc)
{
	const int rw = wbc->sync_mode == WB_SYNC_ALL ? int(CMD_SYNC_WRITE) : int(WRITE);
	buffer_head *bh = head;
	do {
		if (buffer_mapped(bh) && buffer_dirty(bh) && !bh_test(bh, BH_delay)) {
			lock_buffer(bh);
			mark_buffer_async_write(bh);
		} else {
			clear_buffer_dirty(bh);
		}
		bh = bh->this_page;
	} while (bh != head);
	page_flag_set_atomic(pg, PG_error);
	mapping_set_error(page_mapping_of(pg), err);
	submit_page_async_writes(pg, head, rw);
	return err;
}

} // namespace

namespace buffer_internal {

int
write_page_buffers(page *pg, get_block_t get_block, writeback_control *wbc)
{
	inode *node = page_host(pg);
	const int rw = wbc->sync_mode == WB_SYNC_ALL ? int(CMD_SYNC_WRITE) : int(WRITE);
	buffer_head *head =
		page_buffers_ensure(pg, node, (1u << BH_dirty) | (1u << BH_uptodate));
	const unsigned blocksize = head->size;
	const unsigned bbits = unsigned(__builtin_ctz(blocksize));
	u64 block = page_first_block(pg, bbits);
	const u64 last_block = u64(node->size - 1) >> bbits;

	buffer_head *bh = head;
	do {
		if (block > last_block) {
			// Past the end of file: nothing to write, and the bytes are zero.
			clear_buffer_dirty(bh);
			set_buffer_uptodate(bh);
		} else if ((!buffer_mapped(bh) || bh_test(bh, BH_delay)) && buffer_dirty(bh)) {
			warn_size_mismatch(bh, blocksize);
			if (const int err = get_block(node, block, bh, 1))
				return write_full_page_recover(pg, head, err, wbc);
			bh_clear(bh, BH_delay);
			if (bh_test_and_clear(bh, BH_new))
				unmap_underlying_metadata(bh->bdev, bh->blocknr);
		}
		bh = bh->this_page;
		block++;
	} while (bh != head);

	do {
		if (!buffer_mapped(bh))
			continue;
		if (wbc->sync_mode != WB_SYNC_NONE) {
			lock_buffer(bh);
		} else if (!trylock_buffer(bh)) {
			(void)redirty_page_for_writepage(wbc, pg);
			continue;
		}
		if (bh_test_and_clear(bh, BH_dirty))
			mark_buffer_async_write(bh);
		else
			unlock_buffer(bh);
	} while ((bh = bh->this_page) != head);

	submit_page_async_writes(pg, head, rw);
	return 0;
}

} // namespace buffer_internal

int
block_write_full_page(page *pg, get_block_t get_block, writeback_control *wbc)
{
	inode *node = page_host(pg);
	const unsigned long end_index = static_cast<unsigned long>(node->size >> PAGE_CACHE_SHIFT);
	if (pg->index < end_index)
		return write_page_buffers(pg, get_block, wbc);
	const unsigned offset = unsigned(node->size & (PAGE_CACHE_SIZE - 1));
	if (pg->index >= end_index + 1 || !offset) {
		// Wholly past the end of file (truncated meanwhile): nothing to write.
		invalidate_whole_page(pg);
		unlock_page(pg);
		return 0;
	}
	// The page straddles the end of file: what lies beyond must reach the disk as zeros.
	zero_page_range(pg, offset, PAGE_CACHE_SIZE);
	flush_dcache_page(pg);
	return write_page_buffers(pg, get_block, wbc);
}

// ---- Truncation ----

namespace {

// The buffer of a locked page holding byte offset of the page, readied for partial zeroing:
// 1 when it is a hole (nothing to zero), 0 when it is up to date, or an error.
int
truncate_block_prepare(page *pg, inode *node, unsigned offset, unsigned blocksize,
		       get_block_t get_block, buffer_head **result)
{
	if (!page_has_buffers(pg))
		create_empty_buffers(pg, blocksize, 0);
	const unsigned bbits = unsigned(__builtin_ctz(blocksize));
	u64 block = page_first_block(pg, bbits);
	buffer_head *bh = page_buffers(pg);
	for (unsigned pos = blocksize; offset >= pos; pos += blocksize) {
		bh = bh->this_page;
		block++;
	}
	if (!buffer_mapped(bh)) {
		warn_size_mismatch(bh, blocksize);
		if (const int err = get_block(node, block, bh, 0))
			return err;
		if (!buffer_mapped(bh))
			return 1;
	}
	if (page_flag_test(pg, PG_uptodate))
		set_buffer_uptodate(bh);
	if (!buffer_uptodate(bh) && !bh_test(bh, BH_delay) && !bh_test(bh, BH_unwritten)) {
		buffer_head *one[] = {bh};
		ll_rw_block(READ, 1, one);
		wait_on_buffer(bh);
		if (!buffer_uptodate(bh))
			return -EIO;
	}
	*result = bh;
	return 0;
}

} // namespace

int
block_truncate_page(address_space *mapping, s64 from, get_block_t get_block)
{
	inode *node = mapping->host;
	const unsigned blocksize = 1u << node->blkbits;
	unsigned length = unsigned(from & (blocksize - 1));
	if (!length)
		return 0;
	length = blocksize - length;
	page *pg = grab_cache_page_write_begin(mapping, static_cast<unsigned long>(from >> PAGE_CACHE_SHIFT), 0);
	if (!pg)
		return -ENOMEM;
	const unsigned offset = unsigned(from & (PAGE_CACHE_SIZE - 1));
	buffer_head *bh = nullptr;
	int err = truncate_block_prepare(pg, node, offset, blocksize, get_block, &bh);
	if (err == 0) {
		zero_page_range(pg, offset, offset + length);
		flush_dcache_page(pg);
		mark_buffer_dirty(bh);
	}
	unlock_page(pg);
	put_page(pg);
	return err < 0 ? err : 0;
}

// ---- Write faults on mapped pages ----

int
__block_page_mkwrite(vm_area_struct *vma, vma_fault_request *vmf, get_block_t get_block)
{
	page *pg = vmf->page;
	inode *node = vma->vm_file->mapping->host;
	lock_page(pg);
	const s64 size = node->size;
	if (pg->mapping != node->mapping || s64(pg->index) << PAGE_CACHE_SHIFT > size) {
		unlock_page(pg);
		return -EFAULT;
	}
	unsigned end = PAGE_CACHE_SIZE;
	if ((s64(pg->index) + 1) << PAGE_CACHE_SHIFT > size)
		end = unsigned(size & (PAGE_CACHE_SIZE - 1));
	int err = __block_write_begin(pg, 0, end, get_block);
	if (!err)
		err = block_commit_write(pg, 0, end);
	if (err < 0) {
		unlock_page(pg);
		return err;
	}
	(void)set_page_dirty(pg);
	wait_for_stable_page(pg);
	return 0;
}

int
block_page_mkwrite(vm_area_struct *vma, vma_fault_request *vmf, get_block_t get_block)
{
	superblock *sb = vma->vm_file->mapping->host->sb;
	(void)__sb_start_write(sb, SB_FREEZE_PAGEFAULT, true);
	(void)file_update_time(vma->vm_file);
	const int ret = __block_page_mkwrite(vma, vmf, get_block);
	__sb_end_write(sb, SB_FREEZE_PAGEFAULT);
	switch (ret) {
	case 0:
		return int(FAULT_RES_LOCKED);
	case -EFAULT:
		return int(FAULT_RES_NOPAGE);
	case -ENOMEM:
		return int(FAULT_RES_OOM);
	case -EAGAIN:
		return int(FAULT_RES_RETRY);
	default:
		return int(FAULT_RES_SIGBUS);
	}
}

// ---- bmap ----

u64
generic_block_bmap(address_space *mapping, u64 block, get_block_t get_block)
{
	inode *node = mapping->host;
	buffer_head scratch = {};
	list_init(&scratch.assoc_buffers);
	scratch.size = 1u << node->blkbits;
	(void)get_block(node, block, &scratch, 0);
	return scratch.blocknr;
}

} // namespace kernel

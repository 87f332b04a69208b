// Buffered writes that keep buffer heads off the page when they can: the blocks of a page
// are mapped with a temporary chain of buffer heads that the end of the write frees again,
// writeback goes through the multi-page writer, and only a page that already has buffers,
// or a write that failed half way, keeps a ring.
#include <asm/mm/cacheflush.h>
#include <kernel/block/bio.h>
#include <kernel/block/buffer_head.h>
#include <kernel/block/mpage.h>
#include <kernel/errno.h>
#include <kernel/fs/inode.h>
#include <kernel/mm/page.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/pagecache/pagemap.h>
#include <kernel/pagecache/writeback.h>

#include "buffer_internal.h"

namespace kernel {

using namespace buffer_internal;

namespace {

// Makes the temporary chain the page's ring, taking the page's dirty state.
void
attach_nobh_buffers(page *pg, buffer_head *head)
{
	buffer_assert(page_flag_test(pg, PG_locked), "buffers for an unlocked page");
	spin_guard guard(&private_lock);
	buffer_head *bh = head;
	do {
		if (page_flag_test(pg, PG_dirty))
			bh_set(bh, BH_dirty);
		if (!bh->this_page)
			bh->this_page = head;
		bh = bh->this_page;
	} while (bh != head);
	attach_page_buffers(pg, head);
}

void
free_chain(buffer_head *head)
{
	while (head) {
		buffer_head *next = head->this_page;
		free_buffer_head(head);
		head = next;
	}
}

// Maps every block of the page with the chain, zeroing what a new or unmapped block of
// the write range does not cover and reading partly covered blocks: 0 or an error, with
// *fully_mapped telling whether every block lies on disk.
int
nobh_map_blocks(page *pg, buffer_head *head, unsigned from, unsigned to, get_block_t get_block,
		bool *fully_mapped)
{
	inode *node = page_mapping_of(pg)->host;
	const unsigned blkbits = node->blkbits;
	const unsigned blocksize = 1u << blkbits;
	const u64 first = u64(pg->index) << (PAGE_CACHE_SHIFT - blkbits);
	u32 read_mask = 0;	// the buffers read, by position
	unsigned block_start = 0;
	unsigned nr = 0;
	u64 block = first;
	for (buffer_head *bh = head; bh; bh = bh->this_page, block++, nr++, block_start += blocksize) {
		const unsigned block_end = block_start + blocksize;
		bh->state = 0;
		if (const int err = get_block(node, block, bh, block_start < to ? 1 : 0))
			return err;
		if (!buffer_mapped(bh))
			*fully_mapped = false;
		if (buffer_new(bh))
			unmap_underlying_metadata(bh->bdev, bh->blocknr);
		if (page_flag_test(pg, PG_uptodate)) {
			set_buffer_uptodate(bh);
			continue;
		}
		if (buffer_new(bh) || !buffer_mapped(bh)) {
			// Only this block's bytes outside the write range.
			zero_page_range(pg, block_start, from < block_end ? from : block_end);
			zero_page_range(pg, to > block_start ? to : block_start, block_end);
			flush_dcache_page(pg);
			continue;
		}
		if (buffer_uptodate(bh))
			continue;
		if (block_start < from || block_end > to) {
			lock_buffer(bh);
			bh->end_io = buffer_nobh_read_done;
			(void)submit_bh(READ, bh);
			read_mask |= 1u << nr;
		}
	}
	int err = 0;
	nr = 0;
	for (buffer_head *bh = head; bh && read_mask; bh = bh->this_page, nr++) {
		if (!(read_mask & (1u << nr)))
			continue;
		wait_on_buffer(bh);
		if (!buffer_uptodate(bh))
			err = -EIO;
	}
	return err;
}

} // namespace

int
nobh_write_begin(address_space *mapping, s64 pos, unsigned len, unsigned flags, page **pagep,
		 void **fsdata, get_block_t get_block)
{
	inode *node = mapping->host;
	const unsigned from = unsigned(pos & (PAGE_CACHE_SIZE - 1));
	const unsigned to = from + len;
	page *pg = grab_cache_page_write_begin(mapping, static_cast<unsigned long>(pos >> PAGE_CACHE_SHIFT),
					       flags);
	if (!pg)
		return -ENOMEM;
	*pagep = pg;
	*fsdata = nullptr;
	if (page_has_buffers(pg)) {
		const int err = __block_write_begin(pg, pos, len, get_block);
		if (err) {
			unlock_page(pg);
			put_page(pg);
			*pagep = nullptr;
		}
		return err;
	}
	if (page_flag_test(pg, PG_mappedtodisk))
		return 0;
	buffer_head *head = alloc_page_buffers(pg, 1ul << node->blkbits, 0);
	int err = -ENOMEM;
	if (head) {
		bool fully_mapped = true;
		err = nobh_map_blocks(pg, head, from, to, get_block, &fully_mapped);
		if (!err) {
			if (fully_mapped)
				page_flag_set_atomic(pg, PG_mappedtodisk);
			*fsdata = head;
			return 0;
		}
		// The new blocks of the range must not show stale disk contents.
		attach_nobh_buffers(pg, head);
		page_zero_new_buffers(pg, from, to);
	}
	unlock_page(pg);
	put_page(pg);
	*pagep = nullptr;
	return err;
}

int
nobh_write_end(file *f, address_space *mapping, s64 pos, unsigned len, unsigned copied, page *pg,
	       void *fsdata)
{
	inode *node = mapping->host;
	auto *head = static_cast<buffer_head *>(fsdata);
	buffer_assert(!head || !page_has_buffers(pg), "a chain for a page with buffers");
	if (copied < len && head) {
		attach_nobh_buffers(pg, head);
		head = nullptr;
	}
	if (page_has_buffers(pg))
		return generic_write_end(f, mapping, pos, len, copied, pg, fsdata);
	page_flag_set_atomic(pg, PG_uptodate);
	(void)set_page_dirty(pg);
	if (pos + copied > node->size) {
		node->size = pos + copied;
		mark_inode_dirty(node);
	}
	unlock_page(pg);
	put_page(pg);
	free_chain(head);
	return int(copied);
}

int
nobh_writepage(page *pg, get_block_t get_block, writeback_control *wbc)
{
	inode *node = page_mapping_of(pg)->host;
	const unsigned long end_index = static_cast<unsigned long>(node->size >> PAGE_CACHE_SHIFT);
	if (pg->index >= end_index) {
		const unsigned offset = unsigned(node->size & (PAGE_CACHE_SIZE - 1));
		if (pg->index >= end_index + 1 || !offset) {
			unlock_page(pg);
			return 0;
		}
		zero_page_range(pg, offset, PAGE_CACHE_SIZE);
		flush_dcache_page(pg);
	}
	const int ret = mpage_writepage(pg, get_block, wbc);
	return ret == -EAGAIN ? write_page_buffers(pg, get_block, wbc) : ret;
}

int
nobh_truncate_page(address_space *mapping, s64 from, get_block_t get_block)
{
	inode *node = mapping->host;
	const unsigned blocksize = 1u << node->blkbits;
	const unsigned offset = unsigned(from & (PAGE_CACHE_SIZE - 1));
	unsigned length = offset & (blocksize - 1);
	if (!length)
		return 0;
	length = blocksize - length;
	page *pg = find_or_create_page(mapping, static_cast<unsigned long>(from >> PAGE_CACHE_SHIFT),
				       mapping_gfp_mask(mapping));
	if (!pg)
		return -ENOMEM;
	int err = 0;
	if (!page_has_buffers(pg)) {
		buffer_head scratch = {};
		list_init(&scratch.assoc_buffers);
		scratch.size = blocksize;
		err = get_block(node, u64(from) >> node->blkbits, &scratch, 0);
		if (err || !buffer_mapped(&scratch))
			goto unlock;
		if (!page_flag_test(pg, PG_uptodate)) {
			err = mapping->a_ops->readpage(nullptr, pg);
			if (err) {
				put_page(pg);
				return err;
			}
			lock_page(pg);
			if (!page_flag_test(pg, PG_uptodate)) {
				err = -EIO;
				goto unlock;
			}
		}
	}
	if (page_has_buffers(pg)) {
		unlock_page(pg);
		put_page(pg);
		return block_truncate_page(mapping, from, get_block);
	}
	zero_page_range(pg, offset, offset + length);
	flush_dcache_page(pg);
	(void)set_page_dirty(pg);
unlock:
	unlock_page(pg);
	put_page(pg);
	return err;
}

} // namespace kernel

// Reading regular files into the page cache. A file is a run of blocks of the image's block
// size, each compressed on its own, and optionally a tail kept in a fragment block shared
// with other files. One decode fills every page a block covers: straight into the page
// cache when all of them can be had, else through the "data" cache. Pages are taken
// without waiting, so two readers of one block never wait on each other's page locks.
#include <asm/mm/cacheflush.h>
#include <kernel/errno.h>
#include <kernel/file/read_write.h>
#include <kernel/mm/page.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/pagecache/pagemap.h>
#include <kernel/printk/printk.h>
#include <lib/string.h>

#include "squashfs.h"

namespace kernel {

namespace {

inode *
page_inode(page *pg)
{
	return static_cast<address_space *>(pg->mapping)->host;
}

// Another page of the target's mapping, locked and created when absent, or null when it
// cannot be had at once.
page *
page_take_nowait(page *target, unsigned long index)
{
	auto *mapping = static_cast<address_space *>(target->mapping);
	return pagecache_get_page(mapping, index, PCG_LOCK | PCG_CREATE | PCG_NOWAIT,
				  mapping_gfp_mask(mapping) & ~__GFP_FS);
}

void
page_done(page *pg, page *target)
{
	unlock_page(pg);
	if (pg != target)
		put_page(pg);
}

// Writes avail bytes of slot (none without one) from offset into the page, zeroes the rest
// and makes the page valid.
void
page_fill(page *pg, squashfs_cache_slot *slot, int offset, int avail)
{
	char *pageaddr = static_cast<char *>(page_address(pg));
	int copied = slot ? squashfs_cache_copy_out(pageaddr, slot, offset, avail) : 0;
	if (copied < 0)
		copied = 0;
	memset(pageaddr + copied, 0, SQUASHFS_PAGE_SIZE - size_t(copied));
	flush_dcache_page(pg);
	page_flag_set(pg, PG_uptodate);
}

int
block_page_mask(const squashfs_sb_info *msblk)
{
	return (1 << (msblk->block_log - SQUASHFS_PAGE_SHIFT)) - 1;
}

// Reads a whole block into the held pages through the "data" cache: 0 or the slot's error.
// Pages past the decoded bytes read as zeros.
int
block_read_through_cache(page *target, u64 block, int bsize, int pages, page **held)
{
	superblock *sb = page_inode(target)->sb;
	squashfs_cache_slot *slot = squashfs_datablock_fetch(sb, block, bsize);
	int res = slot->error;
	if (res) {
		printk(KERN_ERR "SQUASHFS error: Unable to read page, block %llx, size %x\n",
		       (unsigned long long)block, unsigned(bsize));
	} else {
		int bytes = slot->length;
		for (int n = 0; n < pages; n++, bytes -= int(SQUASHFS_PAGE_SIZE)) {
			if (!held[n])
				continue;
			page_fill(held[n], slot, n * int(SQUASHFS_PAGE_SIZE),
				  bytes > 0 ? squashfs_min(bytes, int(SQUASHFS_PAGE_SIZE)) : 0);
			page_done(held[n], target);
			held[n] = nullptr;
		}
	}
	squashfs_cache_release(slot);
	return res;
}

// Zeroes the held pages from byte `from` of the run to its end: a block decoding short of
// the file's pages must not leave old memory in them.
void
pages_zero_from(page **held, int pages, int from)
{
	for (int n = from / int(SQUASHFS_PAGE_SIZE); n < pages; n++) {
		int start = n == from / int(SQUASHFS_PAGE_SIZE) ? from % int(SQUASHFS_PAGE_SIZE) : 0;
		memset(static_cast<char *>(page_address(held[n])) + start, 0, SQUASHFS_PAGE_SIZE - size_t(start));
	}
}

} // namespace

void
squashfs_fill_pages_from_cache(page *target, squashfs_cache_slot *slot, int bytes, int offset)
{
	squashfs_sb_info *msblk = squashfs_sb(page_inode(target)->sb);
	const unsigned long mask = static_cast<unsigned long>(block_page_mask(msblk));
	const unsigned long start_index = target->index & ~mask;
	const unsigned long end_index = start_index | mask;

	for (unsigned long i = start_index; i <= end_index && bytes > 0;
	     i++, bytes -= int(SQUASHFS_PAGE_SIZE), offset += int(SQUASHFS_PAGE_SIZE)) {
		page *pg = i == target->index ? target : page_take_nowait(target, i);
		if (!pg)
			continue;
		if (!page_flag_test(pg, PG_uptodate))
			page_fill(pg, slot, offset, slot ? squashfs_min(bytes, int(SQUASHFS_PAGE_SIZE)) : 0);
		page_done(pg, target);
	}
}

int
squashfs_block_readpages(page *target, u64 block, int bsize)
{
	inode *node = page_inode(target);
	squashfs_sb_info *msblk = squashfs_sb(node->sb);
	const unsigned long mask = static_cast<unsigned long>(block_page_mask(msblk));
	const unsigned long file_end = static_cast<unsigned long>((node->size - 1) >> SQUASHFS_PAGE_SHIFT);
	const unsigned long first = target->index & ~mask;
	const unsigned long last = (first | mask) < file_end ? (first | mask) : file_end;
	const int pages = int(last - first + 1);
	int missing = 0, res = -ENOMEM;

	auto **held = static_cast<page **>(kzalloc(size_t(pages) * sizeof(page *), GFP_KERNEL));
	squashfs_output_actor *actor = held ? squashfs_page_actor_create(held, pages, 0) : nullptr;
	if (!actor)
		goto out;

	for (int i = 0; i < pages; i++) {
		unsigned long n = first + static_cast<unsigned long>(i);
		held[i] = n == target->index ? target : page_take_nowait(target, n);
		if (!held[i]) {
			missing++;
		} else if (page_flag_test(held[i], PG_uptodate)) {
			page_done(held[i], target);
			held[i] = nullptr;
			missing++;
		}
	}

	if (missing) {
		res = block_read_through_cache(target, block, bsize, pages, held);
		if (res < 0)
			goto mark_errored;
		goto out;
	}

	res = squashfs_read_data(node->sb, block, bsize, nullptr, actor);
	if (res < 0)
		goto mark_errored;
	pages_zero_from(held, pages, res);
	for (int i = 0; i < pages; i++) {
		flush_dcache_page(held[i]);
		page_flag_set(held[i], PG_uptodate);
		page_done(held[i], target);
	}
	res = 0;
	goto out;

mark_errored:
	for (int i = 0; i < pages; i++) {
		if (!held[i] || held[i] == target)
			continue;
		flush_dcache_page(held[i]);
		page_flag_set(held[i], PG_error);
		page_done(held[i], target);
	}
out:
	squashfs_actor_free(actor);
	kfree(held);
	return res;
}

namespace {

// The tail of a file, from its fragment block: 0 or the slot's error.
int
fragment_page_read(page *target)
{
	inode *node = page_inode(target);
	squashfs_sb_info *msblk = squashfs_sb(node->sb);
	squashfs_inode_ext *ext = squashfs_i(node);
	squashfs_cache_slot *slot = squashfs_fragment_fetch(node->sb, ext->fragment_block,
							    ext->fragment_size);
	int res = slot->error;
	if (res)
		printk(KERN_ERR "SQUASHFS error: Unable to read page, block %llx, size %x\n",
		       (unsigned long long)ext->fragment_block, unsigned(ext->fragment_size));
	else
		squashfs_fill_pages_from_cache(target, slot, int(node->size & (msblk->block_size - 1)),
					       ext->fragment_offset);
	squashfs_cache_release(slot);
	return res;
}

// A block of the block list: stored, or sparse (word 0) and read as zeros.
int
data_page_read(page *target, int index, int file_end)
{
	inode *node = page_inode(target);
	squashfs_sb_info *msblk = squashfs_sb(node->sb);
	u64 block = 0;
	int bsize = squashfs_block_locate(node, index, &block);
	if (bsize < 0)
		return bsize;
	if (bsize == 0) {
		int bytes = index == file_end ? int(node->size & (msblk->block_size - 1))
					      : int(msblk->block_size);
		squashfs_fill_pages_from_cache(target, nullptr, bytes, 0);
		return 0;
	}
	return squashfs_block_readpages(target, block, bsize);
}

} // namespace

int
squashfs_file_readpage(file *, page *pg)
{
	inode *node = page_inode(pg);
	squashfs_sb_info *msblk = squashfs_sb(node->sb);
	squashfs_inode_ext *ext = squashfs_i(node);
	const int index = int(pg->index >> (msblk->block_log - SQUASHFS_PAGE_SHIFT));
	const int file_end = int(node->size >> msblk->block_log);

	if (pg->index < static_cast<unsigned long>((node->size + SQUASHFS_PAGE_SIZE - 1) >> SQUASHFS_PAGE_SHIFT)) {
		int res = index < file_end || ext->fragment_block == SQUASHFS_INVALID_BLK
				  ? data_page_read(pg, index, file_end)
				  : fragment_page_read(pg);
		if (res == 0)
			return 0;
		page_flag_set(pg, PG_error);
	}
	memset(page_address(pg), 0, SQUASHFS_PAGE_SIZE);
	flush_dcache_page(pg);
	if (!page_flag_test(pg, PG_error))
		page_flag_set(pg, PG_uptodate);
	unlock_page(pg);
	return 0;
}

const mapping_operations squashfs_aops = {
	.readpage = squashfs_file_readpage,
};

// Read-only files served from the page cache.
const file_operations squashfs_file_ops = {
	.llseek = generic_file_llseek,
	.read_iter = generic_file_read_iter,
	.mmap = generic_file_readonly_mmap,
};

} // namespace kernel

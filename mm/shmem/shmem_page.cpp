// tmpfs pages: finding, allocating and zeroing the pages of a file, charging them against
// the mount's block limit and the committed-memory count, and removing ranges. Pages that
// reclaim moved to swap leave a swap entry in their place (shmem_swap.cpp), which a lookup
// turns back into a page. The page counts say allocated = in the cache + in swap.
#include <asm/mm/cacheflush.h>
#include <kernel/errno.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/mmzone.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/pagecache/pagemap.h>
#include <kernel/pagecache/writeback.h>
#include <kernel/printk/bug.h>
#include <kernel/sched/cond_resched.h>
#include <kernel/sched/sched.h>
#include <lib/err.h>
#include <lib/string.h>

#include "shmem_internal.h"

namespace kernel {

namespace {

// An index with the top bit set lies beyond the largest file the page cache can index.
constexpr unsigned long SHMEM_INDEX_LIMIT = 1ul << 31;

unsigned long
size_to_pages(s64 size)
{
	return (unsigned long)((u64(size) + SHMEM_PAGE_SIZE - 1) >> SHMEM_PAGE_SHIFT);
}

bool
index_past_eof(inode *node, unsigned long index)
{
	return index >= size_to_pages(node->size);
}

void
page_zero_and_mark_uptodate(page *pg)
{
	memset(page_address(pg), 0, SHMEM_PAGE_SIZE);
	flush_dcache_page(pg);
	page_flag_set(pg, PG_uptodate);
}

// Takes the page out of the file again (it was allocated by this lookup and is not
// mapped): the cache's reference goes, the caller's stays.
void
page_remove_new(inode *node, page *pg)
{
	page_flag_clear(pg, PG_dirty);
	delete_from_page_cache(pg);
	shmem_inode_record *rec = SHMEM_I(node);
	rec->allocated_pages--;
	node->blocks -= 8;
	shmem_block_uncharge(node, 1);
}

// A new page at index: charged, allocated, locked, in the cache and on the LRU.
int
page_new(inode *node, unsigned long index, shmem_get_mode mode, gfp_t gfp, page **pagep)
{
	int err = shmem_block_charge(node);
	if (err)
		return err;
	page *pg = kernel_pages_alloc(gfp, 0);
	if (!pg) {
		shmem_block_uncharge(node, 1);
		return -ENOMEM;
	}
	page_flag_set(pg, PG_swapbacked);
	page_flag_set(pg, PG_locked);
	if (mode == SHMEM_GET_WRITE)
		page_flag_set(pg, PG_referenced);
	err = add_to_page_cache_locked(pg, node->mapping, index, gfp & MAPPING_GFP_MASK);
	if (err) {
		page_flag_clear(pg, PG_locked);
		put_page(pg);
		shmem_block_uncharge(node, 1);
		return err;
	}
	// The cache counts it as a file page; shared memory counts it on top (the removal
	// from the cache takes both back).
	inc_zone_page_state(pg, NR_SHMEM);
	lru_cache_add_anon_page(pg);
	SHMEM_I(node)->allocated_pages++;
	node->blocks += 8;
	*pagep = pg;
	return 0;
}

int
page_get_once(inode *node, unsigned long index, page **pagep, shmem_get_mode mode, gfp_t gfp,
	      u32 *fault_result)
{
	address_space *mapping = node->mapping;
	const bool may_pass_eof = mode == SHMEM_GET_WRITE || mode == SHMEM_GET_FALLOC;
	*pagep = nullptr;

	void *entry = find_lock_entry(mapping, index);
	const bool swapped = radix_tree_exceptional_entry(entry);
	page *pg = swapped ? nullptr : static_cast<page *>(entry);
	if (!may_pass_eof && index_past_eof(node, index)) {
		if (pg) {
			unlock_page(pg);
			put_page(pg);
		}
		return -EINVAL;
	}
	if (swapped) {
		int err = shmem_swapin(node, index, entry, gfp, fault_result, &pg);
		if (err)
			return err;
		if (mode == SHMEM_GET_WRITE)
			mark_page_accessed(pg);
		if (!may_pass_eof && index_past_eof(node, index)) {
			unlock_page(pg);
			put_page(pg);
			return -EINVAL;
		}
		*pagep = pg;
		return 0;
	}
	if (pg && mode == SHMEM_GET_WRITE)
		mark_page_accessed(pg);
	if (pg && !page_flag_test(pg, PG_uptodate) && mode == SHMEM_GET_READ) {
		// Preallocated and never written: a hole to readers.
		unlock_page(pg);
		put_page(pg);
		pg = nullptr;
	}
	if (pg && page_flag_test(pg, PG_uptodate)) {
		*pagep = pg;
		return 0;
	}
	if (!pg && mode == SHMEM_GET_READ)
		return 0;

	bool allocated = false;
	if (!pg) {
		int err = page_new(node, index, mode, gfp, &pg);
		if (err)
			return err;
		allocated = true;
		if (may_pass_eof) {
			*pagep = pg;
			return 0;	// not up to date: the writer fills it
		}
	}
	if (!page_flag_test(pg, PG_uptodate)) {
		if (may_pass_eof) {
			*pagep = pg;
			return 0;
		}
		page_zero_and_mark_uptodate(pg);
		if (mode == SHMEM_GET_DIRTY)
			(void)set_page_dirty(pg);
	}
	// The file may have shrunk while the page was allocated.
	if (index_past_eof(node, index)) {
		if (allocated)
			page_remove_new(node, pg);
		unlock_page(pg);
		put_page(pg);
		return -EINVAL;
	}
	*pagep = pg;
	return 0;
}

} // namespace

int
shmem_size_charge(u32 flags, s64 size)
{
	if (flags & SHMEM_NORESERVE)
		return 0;
	return vm_commit_charge_current(get_current()->mm, long(size_to_pages(size)));
}

void
shmem_size_uncharge(u32 flags, s64 size)
{
	if (!(flags & SHMEM_NORESERVE))
		vm_commit_uncharge(long(size_to_pages(size)));
}

int
shmem_block_charge(inode *node)
{
	shmem_inode_record *rec = SHMEM_I(node);
	if ((rec->flags & SHMEM_NORESERVE) &&
	    vm_commit_charge_current(get_current()->mm, 1))
		return -ENOSPC;
	shmem_mount_record *mrec = shmem_sb(node->sb);
	if (mrec->block_limit) {
		if (mrec->used_blocks >= mrec->block_limit) {
			if (rec->flags & SHMEM_NORESERVE)
				vm_commit_uncharge(1);
			return -ENOSPC;
		}
		mrec->used_blocks++;
	}
	return 0;
}

void
shmem_block_uncharge(inode *node, long pages)
{
	shmem_mount_record *mrec = shmem_sb(node->sb);
	if (mrec->block_limit)
		mrec->used_blocks -= u64(pages);
	if (SHMEM_I(node)->flags & SHMEM_NORESERVE)
		vm_commit_uncharge(pages);
}

void
shmem_inode_recount(inode *node)
{
	shmem_inode_record *rec = SHMEM_I(node);
	long freed = long(rec->allocated_pages) - long(rec->swapped_pages) -
		     long(node->mapping->nrpages);
	if (freed <= 0)
		return;
	rec->allocated_pages -= (unsigned long)freed;
	node->blocks -= 8 * u64(freed);
	shmem_block_uncharge(node, freed);
}

int
shmem_page_get(inode *node, unsigned long index, page **pagep, shmem_get_mode mode, gfp_t gfp,
	       u32 *fault_result)
{
	if (index >= SHMEM_INDEX_LIMIT)
		return -EFBIG;
	bool recounted = false;
	for (;;) {
		int err = page_get_once(node, index, pagep, mode, gfp, fault_result);
		// A swap-in that raced with another user of the entry looks again.
		if (err == -EEXIST) {
			(void)_cond_resched();
			continue;
		}
		if (err == -ENOSPC && !recounted) {
			// Pages truncated meanwhile may still be charged: count again, retry once.
			shmem_inode_recount(node);
			recounted = true;
			continue;
		}
		return err;
	}
}

page *
shmem_read_mapping_page_gfp(address_space *mapping, unsigned long index, gfp_t gfp)
{
	page *pg = nullptr;
	int err = shmem_page_get(mapping->host, index, &pg, SHMEM_GET_CACHE, gfp, nullptr);
	if (err)
		return ERR_PTR<page>(err);
	unlock_page(pg);
	return pg;
}

// Removes the pages and swap entries of [lstart, lend]: the slots of the range first, then
// the page cache's own truncation with its partial edge pages zeroed, then the slots of
// pages that reclaim moved out meanwhile. A preallocation rollback (only_new) takes away
// only the pages that were never written.
void
shmem_range_remove(inode *node, s64 lstart, s64 lend, bool only_new)
{
	address_space *mapping = node->mapping;
	if (!only_new) {
		const unsigned long first = (unsigned long)(u64(lstart + SHMEM_PAGE_SIZE - 1) >>
							    SHMEM_PAGE_SHIFT);
		const unsigned long end = lend < 0 ? ~0ul
						   : (unsigned long)(u64(lend + 1) >> SHMEM_PAGE_SHIFT);
		(void)shmem_swap_entries_free(node, first, end);
		truncate_inode_pages_range(mapping, lstart, lend);
		(void)shmem_swap_entries_free(node, first, end);
		shmem_inode_recount(node);
		return;
	}
	unsigned long index = (unsigned long)(u64(lstart + SHMEM_PAGE_SIZE - 1) >> SHMEM_PAGE_SHIFT);
	const unsigned long end = lend < 0 ? ~0ul : (unsigned long)(u64(lend + 1) >> SHMEM_PAGE_SHIFT);
	void *entries[PAGEVEC_SIZE];
	unsigned long indices[PAGEVEC_SIZE];
	while (index < end) {
		unsigned n = page_cache_gather_entries(mapping, index, PAGEVEC_SIZE, entries,
						       indices);
		if (!n)
			break;
		for (unsigned i = 0; i < n; i++) {
			if (radix_tree_exceptional_entry(entries[i]))
				continue;
			page *pg = static_cast<page *>(entries[i]);
			if (indices[i] < end) {
				lock_page(pg);
				if (pg->mapping == mapping && !page_flag_test(pg, PG_uptodate)) {
					page_flag_clear(pg, PG_dirty);
					delete_from_page_cache(pg);
				}
				unlock_page(pg);
			}
			put_page(pg);
		}
		if (indices[n - 1] >= end - 1)
			break;
		index = indices[n - 1] + 1;
		(void)_cond_resched();
	}
	shmem_inode_recount(node);
}

void
shmem_truncate_range(inode *node, s64 lstart, s64 lend)
{
	shmem_range_remove(node, lstart, lend, false);
	timespec now = current_fs_time(node->sb);
	node->ctime = node->mtime = now;
}

} // namespace kernel

// Services of parts of the kernel that writeback and readahead call and that may not be
// linked yet: the page cache and LRU lists, the inode flusher threads, buffer heads and page
// invalidation. Each is referenced weakly and tested before the call; the wrappers say what
// happens without it. None pretends a missing service ran. (Block plugging around a batch
// of page I/O waits for the block layer.)
#pragma once

#include <kernel/gfp.h>
#include <kernel/mm_types.h>
#include <kernel/page_alloc.h>
#include <kernel/types.h>
#include <kernel/work_queue.h>
#include <lib/list.h>

namespace kernel {

struct address_space;
struct backing_dev_info;
struct superblock;

// The page cache and the LRU lists.
[[gnu::weak]] void put_page(page *pg);
[[gnu::weak]] void put_pages_list(list_link *pages);
[[gnu::weak]] void page_rotate_reclaimable(page *pg);
[[gnu::weak]] void __lock_page(page *pg);
[[gnu::weak]] void unlock_page(page *pg);
[[gnu::weak]] int add_to_page_cache_lru(page *pg, address_space *mapping, unsigned long index,
					gfp_t gfp_mask);
// Truncation: drops the private data of a page being discarded.
[[gnu::weak]] void page_range_invalidate(page *pg, unsigned offset, unsigned length);

// Buffer heads: a mapping without its own set_page_dirty dirties its buffers too.
[[gnu::weak]] int __set_page_dirty_buffers(page *pg);

// The inode flusher threads (inode writeback): without them a device's dirty inodes are
// written only by those who write them directly (fsync, sync, write_one_page).
[[gnu::weak]] void bdi_writeback_workfn(work_struct *work);
[[gnu::weak]] void bdi_background_writeback_start(backing_dev_info *bdi);
[[gnu::weak]] void bdi_writeback_start(backing_dev_info *bdi, long nr_pages, int range_cyclic,
				       int reason);
[[gnu::weak]] bool writeback_in_progress(backing_dev_info *bdi);

namespace writeback_services {

// Drops a page-cache reference.
inline void
page_release(page *pg)
{
	if (put_page)
		put_page(pg);
	else
		__free_pages(pg, 0);
}

inline void
pages_list_release(list_link *pages)
{
	if (put_pages_list) {
		put_pages_list(pages);
		return;
	}
	while (!list_empty(pages)) {
		page *pg = list_entry(pages->prev, page, lru);
		list_del(&pg->lru);
		page_release(pg);
	}
}

// The page lock is the "locked" flag; without the page cache's sleeping lock only the
// uncontended case can be had, which is all a page nobody else knows of needs.
void page_lock(page *pg);
void page_unlock(page *pg);

inline void
reclaim_rotate(page *pg)
{
	if (page_rotate_reclaimable)
		page_rotate_reclaimable(pg);
}

// Whether anything will ever write a device's dirty pages in the background.
inline bool
flusher_linked()
{
	return bdi_background_writeback_start != nullptr;
}

inline bool
flusher_running(backing_dev_info *bdi)
{
	return writeback_in_progress && writeback_in_progress(bdi);
}

inline void
background_writeback_start(backing_dev_info *bdi)
{
	if (bdi_background_writeback_start)
		bdi_background_writeback_start(bdi);
}

inline void
writeback_start(backing_dev_info *bdi, long nr_pages, int range_cyclic, int reason)
{
	if (bdi_writeback_start)
		bdi_writeback_start(bdi, nr_pages, range_cyclic, reason);
}

} // namespace writeback_services

} // namespace kernel

// Services of parts of the kernel that writeback and readahead call and that are not built
// yet: the inode flusher threads and buffer heads. Each is referenced weakly and tested
// before the call; the wrappers say what happens without it. None pretends a missing
// service ran. (Block plugging around a batch of page I/O waits for the block layer.) The
// page cache, its page lock and the LRU lists are always linked and called through their
// headers.
#pragma once

#include <kernel/gfp.h>
#include <kernel/mm_types.h>
#include <kernel/page_alloc.h>
#include <kernel/pagemap.h>
#include <kernel/swap.h>
#include <kernel/types.h>
#include <kernel/work_queue.h>
#include <lib/list.h>

namespace kernel {

struct address_space;
struct backing_dev_info;
struct superblock;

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

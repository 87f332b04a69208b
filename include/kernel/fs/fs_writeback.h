// Inode writeback: each backing device's lists of dirty inodes in first-dirtied order, the
// work items its flusher runs (write N pages, sync a superblock, background and periodic
// writeback), the writing of single inodes on request, and the drop_caches control.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct backing_dev_info;
struct inode;
struct superblock;
struct work_struct;
struct writeback_control;

// Why a writeback work item exists.
enum writeback_reason : int {
	WB_REASON_BACKGROUND = 0,
	WB_REASON_TRY_TO_FREE_PAGES = 1,
	WB_REASON_SYNC = 2,
	WB_REASON_PERIODIC = 3,
	WB_REASON_LAPTOP_TIMER = 4,
	WB_REASON_FREE_MORE_MEM = 5,
	WB_REASON_FORKER_THREAD = 7,
};

// Marks the inode dirty with the given state bits and queues it on its device's dirty list.
void __mark_inode_dirty(inode *node, int flags);

// Asynchronous work for a device's flusher; the work function of its queue.
void bdi_writeback_workfn(work_struct *work);
void bdi_writeback_start(backing_dev_info *bdi, long nr_pages, int range_cyclic, int reason);
void bdi_writeback_start_cyclic(backing_dev_info *bdi, long nr_pages, int reason);
void bdi_background_writeback_start(backing_dev_info *bdi);
[[nodiscard]] bool writeback_in_progress(backing_dev_info *bdi);
// Every registered device with dirty inodes writes nr_pages (0: all dirty pages).
void writeback_flushers_wake(long nr_pages, int reason);

// Superblock writeback; the caller holds s_umount. Sleeps.
void writeback_inodes_sb_nr(superblock *sb, unsigned long nr, int reason);
void writeback_inodes_sb(superblock *sb, int reason);
// 1 when writeback runs already or was done, 0 when s_umount was busy.
[[nodiscard]] int try_to_writeback_inodes_sb_nr(superblock *sb, unsigned long nr, int reason);
[[nodiscard]] int try_to_writeback_inodes_sb(superblock *sb, int reason);
// Writes every dirty inode for data integrity and waits for their pages.
void sync_inodes_sb(superblock *sb);
// f(node, arg) for every inode of sb whose page cache holds pages (not new or being
// freed), each held while f runs. Sleeps.
void sb_cached_inodes_walk(superblock *sb, void (*f)(inode *node, void *arg), void *arg);

// Single inodes: 0 or an error. Sleep.
[[nodiscard]] int write_inode_now(inode *node, int sync);
[[nodiscard]] int sync_inode(inode *node, writeback_control *wbc);
[[nodiscard]] int sync_inode_metadata(inode *node, int wait);
// Sleeps while the inode is being written.
void inode_wait_for_writeback(inode *node);

} // namespace kernel

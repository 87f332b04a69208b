// Inode writeback: each backing device keeps its dirty inodes on three lists ordered newest
// at the head, oldest at the tail (dirty: waiting; io: picked for the current pass;
// more_io: retried in a later pass), accepts work items (write N pages, sync a superblock)
// and runs them with background and periodic writeback in its flusher, a delayed work item
// on the "writeback" queue. Single inodes are also written on request (iput, fsync, sync).
//
// Locks: wb_list_lock guards the three lists and every inode's wb_link; the work lists are
// changed with bottom halves disabled because timers schedule the flusher too. An inode's
// sync bit marks it being written: only its owner writes it; others skip it (no wait) or
// sleep on the bit (data integrity).
#include <kernel/block/blkdev.h>
#include <kernel/block/block_device.h>
#include <kernel/errno.h>
#include <kernel/fs/dcache/dentry.h>
#include <kernel/fs/fs_writeback.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/super.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/locking/rwsem.h>
#include <kernel/locking/spinlock.h>
#include <kernel/mm/mmzone.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/pagecache/backing_dev.h>
#include <kernel/pagecache/pagemap.h>
#include <kernel/pagecache/writeback.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/completion.h>
#include <kernel/sched/cond_resched.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/task_state.h>
#include <kernel/sched/wait_bit.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/time.h>
#include <kernel/workqueue/work_queue.h>

#include "../super/super_internal.h"

namespace kernel {

namespace {

constexpr int BDI_WRITEBACK_RUNNING = 3;
constexpr int INODE_SYNC_BIT = 7;
// Waiters name the bit by number while state tests use the mask, so both must agree: 1 << 7 is
// 0x80. If they differed, a sleeper would wait on a bit nobody clears.
static_assert(inode_state::sync == 1u << INODE_SYNC_BIT);
constexpr long LONG_MAX_PAGES = 0x7fffffffl;
constexpr unsigned long WRITEBACK_SLICE = HZ / 10;	// a pass gives up after a tenth of a second
constexpr long MIN_WRITEBACK_PAGES = 1024;

spinlock wb_list_lock;

// One request to the flusher. nr_pages is the budget still left and is counted down as pages are
// written. done settles ownership of a queued item: when set, the item lives on the waiter's
// stack; when null, it came from the heap and wb_do_writeback frees it.
struct writeback_work {
	long nr_pages;
	superblock *sb;
	// A pointer, so that wb_writeback can move the cutoff between rounds and move_expired_inodes
	// sees the new value.
	unsigned long *older_than_this;
	writeback_sync_modes sync_mode;
	bool tagged_writepages;
	bool for_kupdate;
	bool range_cyclic;
	bool for_background;
	bool for_sync;
	int reason;
	list_link list;
	completion *done;
};

writeback_work
work_of(long nr_pages, writeback_sync_modes sync_mode, int reason)
{
	writeback_work work = {};
	list_init(&work.list);
	work.nr_pages = nr_pages;
	work.sync_mode = sync_mode;
	work.reason = reason;
	return work;
}

inode *
wb_inode(list_link *link)
{
	return container_of(link, inode, wb_link);
}

// The device an inode's dirty state is listed on: a block device's own for the inodes of
// the "bdev" file system; nothing stands behind a superblock that names no device.
backing_dev_info *
inode_bdi(inode *node)
{
	backing_dev_info *bdi = superblock_is_bdev_pseudo(node->sb) ? node->data.bdi : node->sb->bdi;
	return bdi ? bdi : &noop_backing_dev_info;
}

// Whether the device's lists were set up (bdi_init ran).
bool
bdi_lists_ready(const backing_dev_info *bdi)
{
	// An initialised list head points at itself even when empty, so a null next means the head was
	// never set up.
	return bdi->wb.b_dirty.next != nullptr;
}

void
inode_sync_complete(inode *node)
{
	// The bit is cleared before the wake-up; a waiter woken earlier would find it still set and go
	// back to sleep.
	node->state &= ~inode_state::sync;
	wake_up_bit(&node->state, INODE_SYNC_BIT);
}

void
inode_sleep_on_writeback(inode *node)
{
	(void)out_of_line_wait_on_bit(&node->state, INODE_SYNC_BIT, bit_wait,
				      unsigned(TASK_UNINTERRUPTIBLE));
}

long
dirty_pages_global()
{
	// An estimate for sizing requests: the in-use inodes are added, dirty or not, because each may
	// need a write of its own. The counters can make the sum zero or less, which
	// wb_check_old_data_flush tests for.
	return long(global_page_state(NR_FILE_DIRTY) + global_page_state(NR_UNSTABLE_NFS)) +
	       (inodes_existing() - inodes_unused());
}

// ---- Queueing work ----

void
bdi_queue_work(backing_dev_info *bdi, writeback_work *work)
{
	local_bh_disable();
	if (!bdi_registered(bdi)) {
		// No flusher will run this item, so the waiter is released here instead of sleeping
		// forever in bdi_queue_work_and_wait.
		if (work->done)
			complete(work->done);
		local_bh_enable();
		return;
	}
	list_add_tail(&work->list, &bdi->work_list);
	local_bh_enable();
	bdi_writeback_work_schedule_in(bdi, 0);
}

writeback_work *
next_work_item(backing_dev_info *bdi)
{
	local_bh_disable();
	writeback_work *work = nullptr;
	if (!list_empty(&bdi->work_list)) {
		work = container_of(bdi->work_list.next, writeback_work, list);
		// Items run in the order queued. Each is unlinked before it runs, so the work_list test in
		// wb_writeback sees only items still waiting.
		list_del_init(&work->list);
	}
	local_bh_enable();
	return work;
}

// ---- The inode lists ----

// Back to the dirty list, keeping its order: an inode stamped before the newest dirty one
// is stamped now.
void
redirty_tail(inode *node, bdi_writeback *wb)
{
	if (!list_empty(&wb->b_dirty)) {
		// b_dirty.next is the head of the list, its newest inode. With the head stamped 150, an
		// inode stamped 100 is restamped with the current time before it goes in front; otherwise
		// move_expired_inodes, which stops at the first young inode, could miss old ones.
		inode *tail = wb_inode(wb->b_dirty.next);
		if (time_before(node->dirtied_when, tail->dirtied_when))
			node->dirtied_when = u32(jiffies);
	}
	list_del_init(&node->wb_link);
	list_add(&node->wb_link, &wb->b_dirty);
}

// For an inode to be retried soon: its stamp is kept, and queue_io moves it back to the io list
// whatever its age.
void
requeue_io(inode *node, bdi_writeback *wb)
{
	list_del_init(&node->wb_link);
	list_add(&node->wb_link, &wb->b_more_io);
}

// With t at 1000 and jiffies at 1500, a stamp of 1200 gives true, while 900 gives false and so
// does 1600, which lies in the future.
bool
inode_dirtied_after(inode *node, unsigned long t)
{
	// A stamp in the future has wrapped around: it counts as old.
	return time_after(node->dirtied_when, t) && !time_after(node->dirtied_when, jiffies);
}

// Moves inodes from the tail of delaying, the oldest first, until one is younger than the cutoff.
// Adding each at the head of tmp keeps the oldest at the tail, where writers pick.
void
move_expired_inodes(list_link *delaying, list_link *dispatch, writeback_work *work)
{
	list_link tmp;
	list_init(&tmp);
	superblock *sb = nullptr;
	bool several_sbs = false;
	while (!list_empty(delaying)) {
		inode *node = wb_inode(delaying->prev);
		// The list is ordered by age, so the first inode that is too young ends the search.
		// Without a cutoff the whole list moves.
		if (work->older_than_this && inode_dirtied_after(node, *work->older_than_this))
			break;
		list_del_init(&node->wb_link);
		list_add(&node->wb_link, &tmp);
		// Block device inodes do not count as another superblock here, so one file system mixed
		// with them still takes the short path below.
		if (superblock_is_bdev_pseudo(node->sb))
			continue;
		if (sb && sb != node->sb)
			several_sbs = true;
		sb = node->sb;
	}
	if (!several_sbs) {
		list_splice_init(&tmp, dispatch);
		return;
	}
	// Inodes of one superblock end up next to each other, so each is pinned once.
	while (!list_empty(&tmp)) {
		superblock *batch = wb_inode(tmp.prev)->sb;
		// Read from the tail, A1 B1 A2 becomes A1 A2 B1: each round gathers the superblock of the
		// oldest inode left. prev is saved first because unlinking makes p point at itself.
		for (list_link *p = tmp.prev, *prev; p != &tmp; p = prev) {
			prev = p->prev;
			inode *node = wb_inode(p);
			if (node->sb == batch) {
				list_del_init(&node->wb_link);
				list_add(&node->wb_link, dispatch);
			}
		}
	}
}

void
queue_io(bdi_writeback *wb, writeback_work *work)
{
	// Called with the io list empty. Retried inodes go in first and the expired ones are put in
	// front of them, so a pass working from the tail reaches the retried inodes first.
	list_splice_init(&wb->b_more_io, &wb->b_io);
	move_expired_inodes(&wb->b_dirty, &wb->b_io, work);
}

// ---- Writing one inode ----

int
write_inode(inode *node, writeback_control *wbc)
{
	if (node->sb->sops->write_inode && !is_bad_inode(node))
		return node->sb->sops->write_inode(node, wbc);
	// A file system without the method, or a bad inode, counts as success.
	return 0;
}

// Writes the data pages, then the inode itself. The caller must already hold the inode's sync bit
// and must clear it afterwards. The first error is the one returned, but a page error does not
// stop the inode from being written.
int
__writeback_single_inode(inode *node, writeback_control *wbc)
{
	static bool warned;
	if (!(node->state & inode_state::sync) && !warned) {
		warned = true;
		warn_slowpath_null("fs/fs-writeback", __LINE__);
	}
	address_space *mapping = node->mapping;
	int ret = do_writepages(mapping, wbc);
	// Data integrity waits for the pages before the inode is written. Work for a whole-superblock
	// sync skips this wait, because sync_inodes_sb waits for all pages in one go at the end.
	if (wbc->sync_mode == WB_SYNC_ALL && !(wbc->mode & WBC_FOR_SYNC)) {
		const int err = filemap_fdatawait(mapping);
		if (!ret)
			ret = err;
	}
	// The dirty flags are taken and cleared before write_inode, so a change made during that write
	// sets them again and is not lost. Doing it after do_writepages also picks up flags set by
	// writing the pages.
	const u32 dirty = node->state & inode_state::dirty_all;
	node->state &= ~inode_state::dirty_all;
	// Pages may remain when the budget ran out or some were skipped; the flag keeps the inode
	// dirty so that requeue_inode lists it again.
	if (mapping_tagged(mapping, PAGECACHE_TAG_DIRTY))
		node->state |= inode_state::dirty_pages;
	// An inode dirty only through its pages needs no write of its own.
	if (dirty & (inode_state::dirty_sync | inode_state::dirty_datasync)) {
		const int err = write_inode(node, wbc);
		if (!ret)
			ret = err;
	}
	return ret;
}

// Chooses the list for an inode just written. Runs under wb_list_lock with the sync bit still set,
// so nobody else starts writing the inode before it is in place.
void
requeue_inode(inode *node, bdi_writeback *wb, writeback_control *wbc)
{
	if (node->state & inode_state::freeing)
		return;
	const bool dirty = node->state & inode_state::dirty_all;
	// A fresh stamp puts the inode past the cutoff fixed when the pass began, once the clock has
	// moved on. A sync then does not chase an inode that is dirtied again and again.
	if (dirty && (wbc->sync_mode == WB_SYNC_ALL || (wbc->mode & WBC_TAGGED_WRITEPAGES)))
		node->dirtied_when = u32(jiffies);
	// Retrying skipped pages at once would probably meet the same obstacle, so the inode waits on
	// the dirty list.
	if (wbc->pages_skipped) {
		redirty_tail(node, wb);
		return;
	}
	if (mapping_tagged(node->mapping, PAGECACHE_TAG_DIRTY)) {
		// A used-up budget means there is simply more to write, so the inode is retried soon.
		// Budget left over with pages still dirty means something held them back, so it waits its
		// turn.
		if (wbc->nr_to_write <= 0)
			requeue_io(node, wb);
		else
			redirty_tail(node, wb);
	} else if (dirty) {
		redirty_tail(node, wb);
	} else {
		// Fully clean: it leaves the lists until __mark_inode_dirty adds it again.
		list_del_init(&node->wb_link);
	}
}

long
writeback_chunk_size(backing_dev_info *bdi, writeback_work *work)
{
	// Integrity and tagged passes must cover an inode in one go, so they are not cut into slices.
	if (work->sync_mode == WB_SYNC_ALL || work->tagged_writepages)
		return LONG_MAX_PAGES;
	unsigned long background, dirty;
	dirty_thresholds_compute(&background, &dirty);
	long pages = long(bdi->write_bw_avg / 2);
	if (pages > long(dirty / 8))
		pages = long(dirty / 8);
	if (pages > work->nr_pages)
		pages = work->nr_pages;
	// Rounds to a multiple of 1024 that is always above the limit: 3000 becomes 4024 and then
	// 3072, 1024 becomes 2048, and 0 becomes 1024. The result may therefore exceed work->nr_pages.
	pages += MIN_WRITEBACK_PAGES;
	return pages - pages % MIN_WRITEBACK_PAGES;
}

// nr_to_write and pages_skipped stay zero here; writeback_sb_inodes sets them anew for each inode.
writeback_control
request_of(writeback_work *work)
{
	writeback_control wbc = {};
	wbc.sync_mode = work->sync_mode;
	wbc.range_start = 0;
	wbc.range_end = WBC_RANGE_END_MAX;
	wbc.mode = (work->for_kupdate ? WBC_FOR_KUPDATE : 0) |
		   (work->for_background ? WBC_FOR_BACKGROUND : 0) |
		   (work->tagged_writepages ? WBC_TAGGED_WRITEPAGES : 0) |
		   (work->range_cyclic ? WBC_RANGE_CYCLIC : 0) | (work->for_sync ? WBC_FOR_SYNC : 0);
	return wbc;
}

// The superblock pass: inodes of sb from the tail of the io list. The pages written.
long
writeback_sb_inodes(superblock *sb, bdi_writeback *wb, writeback_work *work) REQUIRES(wb_list_lock)
{
	writeback_control wbc = request_of(work);
	const unsigned long start = jiffies;
	long wrote = 0;
	while (!list_empty(&wb->b_io)) {
		inode *node = wb_inode(wb->b_io.prev);
		if (node->sb != sb) {
			// Work for one superblock puts strangers back on the dirty list and goes on. General
			// work stops, so that writeback_inodes_wb can pin the next superblock.
			if (work->sb) {
				redirty_tail(node, wb);
				continue;
			}
			break;
		}
		if (node->state & (inode_state::new_ | inode_state::freeing | inode_state::will_free)) {
			redirty_tail(node, wb);
			continue;
		}
		if (node->state & inode_state::sync) {
			if (wbc.sync_mode != WB_SYNC_ALL) {
				requeue_io(node, wb);
				continue;
			}
			// Sleeping is not allowed under a spinlock. The lists may change meanwhile, so the
			// loop starts over from the tail.
			spin_unlock(&wb_list_lock);
			inode_sleep_on_writeback(node);
			spin_lock(&wb_list_lock);
			continue;
		}
		// Set before the lock is dropped, so other writers skip this inode or wait for it.
		node->state |= inode_state::sync;
		const long chunk = writeback_chunk_size(wb->bdi, work);
		wbc.nr_to_write = chunk;
		wbc.pages_skipped = 0;
		spin_unlock(&wb_list_lock);
		(void)__writeback_single_inode(node, &wbc);
		// nr_to_write comes back as the unused part: a chunk of 2048 with 48 left counts as 2000
		// pages.
		work->nr_pages -= chunk - wbc.nr_to_write;
		wrote += chunk - wbc.nr_to_write;
		(void)_cond_resched();
		spin_lock(&wb_list_lock);
		// An inode that ended up clean counts as one unit even without pages, so that writing only
		// inodes still shows as progress to wb_writeback.
		if (!(node->state & inode_state::dirty_all))
			wrote++;
		requeue_inode(node, wb, &wbc);
		inode_sync_complete(node);
		// The time and budget limits apply only once something was written, so a pass cannot end
		// on them without progress.
		if (wrote && (time_after(jiffies, start + WRITEBACK_SLICE) || work->nr_pages <= 0))
			break;
	}
	return wrote;
}

// A superblock being unmounted (or whose s_umount is held) is passed over.
bool
super_trylock_shared(superblock *sb) TRY_ACQUIRE_SHARED(true, sb->s_umount)
{
	// The passive reference keeps the structure while the lock is tried. On success the caller
	// owes both up_read and put_super; on failure both are undone here.
	sb->passive_count++;
	// Only a try: the wait would be under a spinlock, and a holder of s_umount may itself be
	// waiting in bdi_queue_work_and_wait for this flusher.
	if (down_read_trylock(&sb->s_umount)) {
		if (sb->root && (sb->flags & SB_BORN))
			return true;
		up_read(&sb->s_umount);
	}
	put_super(sb);
	return false;
}

long
writeback_inodes_wb(bdi_writeback *wb, writeback_work *work) REQUIRES(wb_list_lock)
{
	const unsigned long start = jiffies;
	long wrote = 0;
	while (!list_empty(&wb->b_io)) {
		inode *node = wb_inode(wb->b_io.prev);
		superblock *sb = node->sb;
		if (!super_trylock_shared(sb)) {
			redirty_tail(node, wb);
			continue;
		}
		// The io list groups inodes by superblock where it can, so one pin usually serves a whole
		// run of them.
		wrote += writeback_sb_inodes(sb, wb, work);
		up_read(&sb->s_umount);
		put_super(sb);
		if (wrote && (time_after(jiffies, start + WRITEBACK_SLICE) || work->nr_pages <= 0))
			break;
	}
	return wrote;
}

bool
over_bground_thresh(backing_dev_info *bdi)
{
	unsigned long background, dirty;
	dirty_thresholds_compute(&background, &dirty);
	if (static_cast<unsigned long>(global_page_state(NR_FILE_DIRTY) +
				       global_page_state(NR_UNSTABLE_NFS)) > background)
		return true;
	// A device over its own share of the threshold counts too, even while the system as a whole is
	// below it.
	return u64(bdi_stat_read(bdi, BDI_RECLAIMABLE)) > bdi_dirty_share(bdi, background);
}

// Runs one work item in rounds: refill the io list when it is empty, write a slice, repeat. It
// ends when the budget is spent, nothing is left to retry, or background or periodic work should
// yield. Returns the pages written.
long
wb_writeback(bdi_writeback *wb, writeback_work *work)
{
	backing_dev_info *bdi = wb->bdi;
	const long nr_pages = work->nr_pages;
	// For work that is neither periodic nor background the cutoff stays at the start time, so
	// inodes dirtied later are left for another pass.
	unsigned long oldest_jif = jiffies;
	work->older_than_this = &oldest_jif;
	spin_lock(&wb_list_lock);
	for (;;) {
		if (work->nr_pages <= 0)
			break;
		// Background and periodic work yield to anything queued.
		if ((work->for_background || work->for_kupdate) && !list_empty(&bdi->work_list))
			break;
		if (work->for_background && !over_bground_thresh(bdi))
			break;
		// The interval times 10 gives milliseconds: a setting of 3000 picks inodes dirtied at
		// least 30 seconds ago. The cutoff moves forward with each round.
		if (work->for_kupdate)
			oldest_jif = jiffies - msecs_to_jiffies(unsigned(dirty_expire_interval) * 10);
		else if (work->for_background)
			oldest_jif = jiffies;
		if (list_empty(&wb->b_io))
			queue_io(wb, work);
		// Work that names a superblock does not pin it here, because its requester holds s_umount
		// and waits for completion.
		const long progress = work->sb ? writeback_sb_inodes(work->sb, wb, work)
					       : writeback_inodes_wb(wb, work);
		if (progress)
			continue;
		if (list_empty(&wb->b_more_io))
			break;
		// Nothing could be written, yet inodes wait for a retry; sleeping until the oldest is no
		// longer being written avoids spinning.
		inode *node = wb_inode(wb->b_more_io.prev);
		spin_unlock(&wb_list_lock);
		inode_sleep_on_writeback(node);
		spin_lock(&wb_list_lock);
	}
	spin_unlock(&wb_list_lock);
	// Can exceed the request because chunks round up: a budget of 10 with 1024 pages written
	// leaves -1014 and returns 1024.
	return nr_pages - work->nr_pages;
}

long
wb_check_old_data_flush(bdi_writeback *wb)
{
	// An interval of zero turns periodic writeback off.
	if (!dirty_writeback_interval)
		return 0;
	const unsigned long expired =
		wb->last_old_flush + msecs_to_jiffies(unsigned(dirty_writeback_interval) * 10);
	if (time_before(jiffies, expired))
		return 0;
	// Stamped even if nothing proves dirty, so the next check waits a full interval.
	wb->last_old_flush = jiffies;
	const long nr_pages = dirty_pages_global();
	if (nr_pages <= 0)
		return 0;
	writeback_work work = work_of(nr_pages, WB_SYNC_NONE, WB_REASON_PERIODIC);
	work.for_kupdate = true;
	work.range_cyclic = true;
	return wb_writeback(wb, &work);
}

long
wb_check_background_flush(bdi_writeback *wb)
{
	if (!over_bground_thresh(wb->bdi))
		return 0;
	// The budget is practically unlimited; what ends this work is the threshold test in
	// wb_writeback.
	writeback_work work = work_of(LONG_MAX_PAGES, WB_SYNC_NONE, WB_REASON_BACKGROUND);
	work.for_background = true;
	work.range_cyclic = true;
	return wb_writeback(wb, &work);
}

// One flusher run: queued items first, then periodic and background writeback. The running bit is
// changed atomically because it shares its word with other state bits.
long
wb_do_writeback(bdi_writeback *wb)
{
	backing_dev_info *bdi = wb->bdi;
	__atomic_fetch_or(&bdi->state, 1ul << BDI_WRITEBACK_RUNNING, __ATOMIC_SEQ_CST);
	long wrote = 0;
	while (writeback_work *work = next_work_item(bdi)) {
		wrote += wb_writeback(wb, work);
		// Once complete is called the waiter may return and its stack item is gone, so work must
		// not be touched after that.
		if (work->done)
			complete(work->done);
		else
			kfree(work);
	}
	wrote += wb_check_old_data_flush(wb);
	wrote += wb_check_background_flush(wb);
	__atomic_fetch_and(&bdi->state, ~(1ul << BDI_WRITEBACK_RUNNING), __ATOMIC_SEQ_CST);
	return wrote;
}

// The wait of a queued on-stack item until the flusher has run it.
void
bdi_queue_work_and_wait(backing_dev_info *bdi, writeback_work *work)
{
	// Both the item and the completion live on this stack, so the function must not return before
	// the flusher has completed them.
	completion done;
	init_completion(&done);
	work->done = &done;
	bdi_queue_work(bdi, work);
	wait_for_completion(&done);
}

void
warn_umount_unlocked(superblock *sb)
{
	if (!rwsem_is_locked(&sb->s_umount))
		warn_slowpath_null("fs/fs-writeback", __LINE__);
}

} // namespace

// The flusher: one run per schedule of the device's delayed work.
void
bdi_writeback_workfn(work_struct *work)
{
	auto *dwork = container_of(work, delayed_work, work);
	bdi_writeback *wb = container_of(dwork, bdi_writeback, dwork);
	backing_dev_info *bdi = wb->bdi;
	do {
		(void)wb_do_writeback(wb);
	} while (!list_empty(&bdi->work_list));
	// An item that arrived after the loop's last test gets another run at once. Otherwise
	// remaining dirty inodes wait for the next delayed run, unless periodic writeback is off.
	if (!list_empty(&bdi->work_list))
		bdi_writeback_work_schedule_in(bdi, 0);
	else if (bdi_dirty_lists_nonempty(bdi) && dirty_writeback_interval)
		bdi_writeback_work_schedule(bdi);
}

void
bdi_writeback_start(backing_dev_info *bdi, long nr_pages, int range_cyclic, int reason)
{
	// An atomic allocation, so callers that cannot sleep may use this. The zeroed done marks the
	// item as one that wb_do_writeback frees.
	auto *work = static_cast<writeback_work *>(kzalloc(sizeof(writeback_work), GFP_ATOMIC));
	if (!work) {
		// The flusher still does background and periodic writeback.
		bdi_writeback_work_schedule_in(bdi, 0);
		return;
	}
	list_init(&work->list);
	work->sync_mode = WB_SYNC_NONE;
	work->nr_pages = nr_pages;
	work->range_cyclic = range_cyclic;
	work->reason = reason;
	bdi_queue_work(bdi, work);
}

void
bdi_writeback_start_cyclic(backing_dev_info *bdi, long nr_pages, int reason)
{
	bdi_writeback_start(bdi, nr_pages, 1, reason);
}

void
bdi_background_writeback_start(backing_dev_info *bdi)
{
	// No item is queued: the run itself checks the thresholds and may find nothing to do.
	bdi_writeback_work_schedule_in(bdi, 0);
}

bool
writeback_in_progress(backing_dev_info *bdi)
{
	return __atomic_load_n(&bdi->state, __ATOMIC_RELAXED) & (1ul << BDI_WRITEBACK_RUNNING);
}

// Zero pages means about everything dirty. Each device with dirty inodes is asked for the full
// number, not a share of it.
void
writeback_flushers_wake(long nr_pages, int reason)
{
	if (!nr_pages)
		nr_pages = dirty_pages_global();
	backing_dev_info *bdi;
	list_for_each_entry(bdi, &backing_dev_list, bdi_list) {
		if (bdi_registered(bdi) && bdi_dirty_lists_nonempty(bdi))
			bdi_writeback_start(bdi, nr_pages, 0, reason);
	}
}

// ---- Dirtying inodes ----

void
__mark_inode_dirty(inode *node, int flags)
{
	superblock *sb = node->sb;
	const u32 dirty = u32(flags) & inode_state::dirty_all;
	// The file system is told even when the flags are already set, so this comes before the early
	// return.
	if ((dirty & (inode_state::dirty_sync | inode_state::dirty_datasync)) &&
	    sb->sops->dirty_inode)
		sb->sops->dirty_inode(node, flags);
	if ((node->state & dirty) == dirty)
		return;
	if (block_dump && !(node->ino == 0 && superblock_is_bdev_pseudo(sb))) {
		const char *name = "?";
		if (!hlist_empty(&node->aliases))
			name = container_of(node->aliases.first, dentry, alias)->d_name.name;
		printk(KERN_DEBUG "%s(%d): dirtied inode %lu (%s) on %s\n", get_current()->comm,
		       int(get_current()->pid_nr), (unsigned long)node->ino, name, sb->id);
	}
	const bool was_dirty = node->state & inode_state::dirty_all;
	node->state |= dirty;
	// Whoever is writing it requeues it; unhashed and dying inodes are never queued.
	if (node->state & inode_state::sync)
		return;
	// Block device inodes are exempt from the hash test and are queued even when unhashed.
	if (!S_ISBLK(node->i_mode) && hlist_unhashed(&node->hash_link))
		return;
	if (node->state & inode_state::freeing)
		return;
	// An inode that was already dirty keeps its list place and its first stamp, so constant
	// dirtying cannot postpone its periodic write.
	if (was_dirty)
		return;

	backing_dev_info *bdi = inode_bdi(node);
	if (!bdi_lists_ready(bdi))
		return;
	bool wakeup = false;
	spin_lock(&wb_list_lock);
	if (bdi_cap_writeback_dirty(bdi)) {
		if (!bdi_registered(bdi))
			printk(KERN_WARNING "bdi-%s not registered\n", bdi->name);
		// Tested before the inode is added: only the first dirty inode needs to start the delayed
		// run, since the flusher reschedules itself while any remain.
		wakeup = !bdi_dirty_lists_nonempty(bdi);
	}
	node->dirtied_when = u32(jiffies);
	list_del_init(&node->wb_link);
	list_add(&node->wb_link, &bdi->wb.b_dirty);
	spin_unlock(&wb_list_lock);
	if (wakeup)
		bdi_writeback_work_schedule(bdi);
}

// ---- Superblocks ----

void
writeback_inodes_sb_nr(superblock *sb, unsigned long nr, int reason)
{
	// The caller holds s_umount throughout, which keeps the superblock mounted while the flusher
	// works. On return the writes were started, but without waiting for the pages to finish.
	lock_assert_held(&sb->s_umount);
	if (sb->bdi == &noop_backing_dev_info || !sb->bdi)
		return;
	warn_umount_unlocked(sb);
	writeback_work work = work_of(long(nr), WB_SYNC_NONE, reason);
	work.sb = sb;
	work.tagged_writepages = true;
	bdi_queue_work_and_wait(sb->bdi, &work);
}

void
writeback_inodes_sb(superblock *sb, int reason)
{
	writeback_inodes_sb_nr(sb, static_cast<unsigned long>(dirty_pages_global()), reason);
}

// Returns 1 if writeback was already running on the device or was done here, and 0 if s_umount was
// busy.
int
try_to_writeback_inodes_sb_nr(superblock *sb, unsigned long nr, int reason)
{
	if (sb->bdi && writeback_in_progress(sb->bdi))
		return 1;
	if (!down_read_trylock(&sb->s_umount))
		return 0;
	writeback_inodes_sb_nr(sb, nr, reason);
	up_read(&sb->s_umount);
	return 1;
}

int
try_to_writeback_inodes_sb(superblock *sb, int reason)
{
	return try_to_writeback_inodes_sb_nr(sb, static_cast<unsigned long>(dirty_pages_global()), reason);
}

void
sb_cached_inodes_walk(superblock *sb, void (*f)(inode *node, void *arg), void *arg)
{
	// Each inode stays held until the next one is, so the list link walked on stays valid.
	inode *old = nullptr;
	inode *node;
	list_for_each_entry(node, &sb->inodes, sb_link) {
		// Inodes being set up or torn down are passed over, as are those without cached pages,
		// which give the callbacks nothing to do.
		if ((node->state & (inode_state::new_ | inode_state::freeing |
				    inode_state::will_free)) ||
		    !node->mapping->nrpages)
			continue;
		if (!igrab(node))
			continue;
		// The previous inode is released only now that the next one is held.
		iput(old);
		old = node;
		f(node, arg);
		(void)_cond_resched();
	}
	iput(old);
}

void
sync_inodes_sb(superblock *sb)
{
	if (sb->bdi == &noop_backing_dev_info || !sb->bdi)
		return;
	warn_umount_unlocked(sb);
	writeback_work work = work_of(LONG_MAX_PAGES, WB_SYNC_ALL, WB_REASON_SYNC);
	work.sb = sb;
	work.for_sync = true;
	bdi_queue_work_and_wait(sb->bdi, &work);
	// Then the data: every page still under writeback.
	warn_umount_unlocked(sb);
	// This walks all cached inodes, not the dirty lists, because an inode can be clean already
	// while its pages are still on their way to disk.
	sb_cached_inodes_walk(sb, [](inode *node, void *) { (void)filemap_fdatawait(node->mapping); },
			      nullptr);
}

// ---- Single inodes ----

namespace {

// Writes one inode outside the flusher, under the same sync bit protocol. The caller must hold a
// reference, or the inode must be on its way to being freed; anything else warns once.
int
writeback_single_inode(inode *node, writeback_control *wbc)
{
	static bool warned;
	if ((!atomic_read(&node->count) && !(node->state & inode_state::freeing)) ||
	    (atomic_read(&node->count) && (node->state & inode_state::will_free))) {
		if (!warned) {
			warned = true;
			warn_slowpath_null("fs/fs-writeback", __LINE__);
		}
	}
	if (node->state & inode_state::sync) {
		// Without data integrity, someone else writing the inode is good enough, and 0 is returned
		// without waiting.
		if (wbc->sync_mode != WB_SYNC_ALL)
			return 0;
		inode_wait_for_writeback(node);
	}
	// A clean inode still goes on for data integrity if pages are under writeback, so that
	// __writeback_single_inode waits for them.
	if (!(node->state & inode_state::dirty_all) &&
	    (wbc->sync_mode != WB_SYNC_ALL || !mapping_tagged(node->mapping, PAGECACHE_TAG_WRITEBACK)))
		return 0;
	node->state |= inode_state::sync;
	const int ret = __writeback_single_inode(node, wbc);
	spin_lock(&wb_list_lock);
	// A still dirty inode keeps its place on whatever list it is on, for the flusher to find.
	if (!(node->state & inode_state::dirty_all))
		list_del_init(&node->wb_link);
	spin_unlock(&wb_list_lock);
	inode_sync_complete(node);
	return ret;
}

} // namespace

int
write_inode_now(inode *node, int sync)
{
	writeback_control wbc = {};
	wbc.nr_to_write = LONG_MAX_PAGES;
	wbc.sync_mode = sync ? WB_SYNC_ALL : WB_SYNC_NONE;
	wbc.range_start = 0;
	wbc.range_end = WBC_RANGE_END_MAX;
	// A mapping that does not take part in dirty writeback gets a page budget of zero, leaving
	// just the inode to write.
	if (!mapping_cap_writeback_dirty(node->mapping))
		wbc.nr_to_write = 0;
	return writeback_single_inode(node, &wbc);
}

int
sync_inode(inode *node, writeback_control *wbc)
{
	return writeback_single_inode(node, wbc);
}

int
sync_inode_metadata(inode *node, int wait)
{
	writeback_control wbc = {};
	wbc.sync_mode = wait ? WB_SYNC_ALL : WB_SYNC_NONE;
	// No page budget: the request is for the inode itself, not its data.
	wbc.nr_to_write = 0;
	return sync_inode(node, &wbc);
}

void
inode_wait_for_writeback(inode *node)
{
	// A loop, because another writer may set the bit again before this task runs.
	while (node->state & inode_state::sync)
		inode_sleep_on_writeback(node);
}

} // namespace kernel

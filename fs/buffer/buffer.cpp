// Buffer heads and their page rings: the "buffer_head" cache and its in-use limit, building
// the ring of one page, taking it down again when nothing holds it (try_to_free_buffers)
// and invalidating part of it, the buffer lock and reference drops, and the old interfaces
// (the emergency thaw and bdflush).
//
// Locks: a ring is attached, detached and walked for freeing under the private lock with
// its page locked; buffer state changes by atomic bit operations only.
#include <kernel/block/block_device.h>
#include <kernel/block/buffer_head.h>
#include <kernel/block/genhd.h>
#include <kernel/cred/capability.h>
#include <kernel/errno.h>
#include <kernel/fs/fs_writeback.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/super.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/mm/mm_init.h>
#include <kernel/mm/page.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/pagecache/pagemap.h>
#include <kernel/pagecache/writeback.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/cond_resched.h>
#include <kernel/sched/exit.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/task_state.h>
#include <kernel/sched/wait_bit.h>
#include <kernel/workqueue/work_queue.h>
#include <lib/compiler.h>
#include <lib/string.h>

#include "buffer_internal.h"

namespace kernel {

using namespace buffer_internal;

// Recomputed by buffer_count_change only once in thousands of calls, so it can lag behind the true
// count.
bool buffer_heads_exceed_limit;

namespace buffer_internal {

// Besides attaching and detaching, find_get_block_slow walks rings under this lock and takes its
// reference there, so a ring cannot be detached between the match and get_bh.
spinlock private_lock;

void
buffer_bug(const char *what)
{
	panic("kernel BUG in fs/buffer: %s", what);
}

} // namespace buffer_internal

namespace {

constexpr int BUFFER_HEADS_PER_PAGE = 4096 / 64;
constexpr int LIMIT_RECHECK_RATE = 4096;

kmem_cache *bh_cache;
int buffer_heads_in_use;
int buffer_heads_rate;
// Counted in heads, not bytes, and set once at start-up: 100000 buffer pages give 10000 * 64 =
// 640000 heads.
int buffer_heads_limit;

void
buffer_warn(int line)
{
	warn_slowpath_null("fs/buffer", line);
}

} // namespace

namespace buffer_internal {

// The limit flag is recomputed only every 4096 allocations and frees, so counting stays a
// pair of additions.
void
buffer_count_change(int delta)
{
	buffer_heads_in_use += delta;
	if (buffer_heads_rate++ < LIMIT_RECHECK_RATE)
		return;
	buffer_heads_rate = 0;
	buffer_heads_exceed_limit = buffer_heads_in_use > buffer_heads_limit;
}

// Only wakes the flushers and yields; nothing is guaranteed to be free afterwards, so callers loop
// and try again.
void
free_more_memory()
{
	writeback_flushers_wake(1024, WB_REASON_FREE_MORE_MEM);
	yield();
}

void
attach_page_buffers(page *pg, buffer_head *head)
{
	// The ring holds a page reference of its own, which detach_page_buffers drops.
	get_page(pg);
	page_flag_set_atomic(pg, PG_private);
	pg->private_ = reinterpret_cast<unsigned long>(head);
}

} // namespace buffer_internal

namespace {

void
detach_page_buffers(page *pg)
{
	page_flag_clear_atomic(pg, PG_private);
	pg->private_ = 0;
	put_page(pg);
}

} // namespace

unsigned long
bh_offset(const buffer_head *bh)
{
	return reinterpret_cast<uintptr_t>(bh->data) & (PAGE_SIZE - 1);
}

// ---- Allocation ----

buffer_head *
alloc_buffer_head(gfp_t gfp)
{
	auto *bh = static_cast<buffer_head *>(kmem_cache_alloc(bh_cache, gfp));
	if (!bh)
		return nullptr;
	memset(bh, 0, sizeof(*bh));
	// free_buffer_head asserts that this list is empty, and a zeroed list head would not count as
	// an empty list.
	list_init(&bh->assoc_buffers);
	buffer_count_change(1);
	return bh;
}

void
free_buffer_head(buffer_head *bh)
{
	buffer_assert(list_empty(&bh->assoc_buffers), "freeing a buffer still on an inode list");
	kmem_cache_free(bh_cache, bh);
	buffer_count_change(-1);
}

void
set_bh_page(buffer_head *bh, page *pg, unsigned long offset)
{
	buffer_assert(offset < PAGE_SIZE, "buffer offset outside its page");
	bh->page = pg;
	bh->data = static_cast<char *>(page_address(pg)) + offset;
}

void
init_buffer(buffer_head *bh, bh_end_io_t end_io, void *private_data)
{
	bh->end_io = end_io;
	bh->private_data = private_data;
}

void
touch_buffer(buffer_head *bh)
{
	mark_page_accessed(bh->page);
}

// Builds the chain from the page's end so that the head describes offset 0: size 1024 allocates
// 3072, 2048, 1024, 0. The chain ends in null, and the caller must close it into a ring. With
// retry set it loops until it succeeds; otherwise a failed allocation returns null.
buffer_head *
alloc_page_buffers(page *pg, unsigned long size, int retry)
{
	for (;;) {
		buffer_head *head = nullptr;
		long offset = long(PAGE_SIZE);
		while ((offset -= long(size)) >= 0) {
			buffer_head *bh = alloc_buffer_head(GFP_NOFS);
			if (!bh)
				break;
			bh->this_page = head;
			bh->blocknr = ~0ull;
			head = bh;
			bh->size = u32(size);
			set_bh_page(bh, pg, unsigned(offset));
		}
		// A negative offset means that every buffer was made; a failed allocation leaves the loop
		// with offset still at 0 or above, and the partial chain is freed below.
		if (offset < 0)
			return head;
		while (head) {
			buffer_head *next = head->this_page;
			free_buffer_head(head);
			head = next;
		}
		if (!retry)
			return nullptr;
		free_more_memory();
	}
}

void
create_empty_buffers(page *pg, unsigned long blocksize, u32 extra_state)
{
	buffer_head *head = alloc_page_buffers(pg, blocksize, 1);
	buffer_head *tail = head;
	for (buffer_head *bh = head; bh; bh = bh->this_page) {
		// A plain OR is enough while the buffers are not yet attached to the page.
		bh->state |= extra_state;
		tail = bh;
	}
	tail->this_page = head;

	spin_guard guard(&private_lock);
	// New buffers inherit the page's state. If a dirty page got clean buffers, try_to_free_buffers
	// would find none of them busy and cancel the page's dirty state, losing the data.
	const bool uptodate = page_flag_test(pg, PG_uptodate);
	const bool dirty = page_flag_test(pg, PG_dirty);
	buffer_head *bh = head;
	do {
		if (dirty)
			bh_set(bh, BH_dirty);
		if (uptodate)
			bh_set(bh, BH_uptodate);
		bh = bh->this_page;
	} while (bh != head);
	attach_page_buffers(pg, head);
}

buffer_head *
page_buffers_ensure(page *pg, inode *node, u32 extra_state)
{
	// The page lock keeps two callers from both seeing no buffers and each attaching a ring.
	buffer_assert(page_flag_test(pg, PG_locked), "buffers for an unlocked page");
	if (!page_has_buffers(pg))
		create_empty_buffers(pg, 1ul << node->blkbits, extra_state);
	return page_buffers(pg);
}

// ---- Freeing a page's buffers ----

namespace {

bool
buffer_busy(const buffer_head *bh)
{
	return atomic_read(&bh->count) || (__atomic_load_n(&bh->state, __ATOMIC_RELAXED) &
					   ((1u << BH_dirty) | (1u << BH_lock)));
}

// Detaches the ring when no buffer is busy; the head to free, or null.
buffer_head *
drop_page_buffers(page *pg)
{
	buffer_head *head = page_buffers(pg);
	address_space *mapping = page_mapping_of(pg);
	buffer_head *bh = head;
	do {
		// The error flag lives in the buffer and would vanish with it, so it is passed to the
		// mapping first, even if a later buffer turns out to be busy.
		if (buffer_write_io_error(bh) && mapping)
			mapping_set_error(mapping, -EIO);
		if (buffer_busy(bh))
			return nullptr;
		bh = bh->this_page;
	} while (bh != head);
	// Association lists are touched only once the whole ring has proved idle, so a busy ring stays
	// exactly as it was.
	do {
		buffer_head *next = bh->this_page;
		if (bh->assoc_map)
			assoc_list_remove(bh);
		bh = next;
	} while (bh != head);
	detach_page_buffers(pg);
	return head;
}

} // namespace

int
try_to_free_buffers(page *pg)
{
	buffer_assert(page_flag_test(pg, PG_locked), "freeing buffers of an unlocked page");
	if (page_flag_test(pg, PG_writeback))
		return 0;
	address_space *mapping = page_mapping_of(pg);
	buffer_head *freed;
	if (!mapping) {
		freed = drop_page_buffers(pg);
	} else {
		// Detaching and cancelling the dirty state happen under one hold of the lock, so no other
		// holder sees the ring gone while the page is still dirty.
		spin_guard guard(&private_lock);
		freed = drop_page_buffers(pg);
		// Clean buffers make a clean page: the dirty state goes with them.
		if (freed)
			cancel_dirty_page(pg, PAGE_CACHE_SIZE);
	}
	if (!freed)
		return 0;
	buffer_head *bh = freed;
	do {
		buffer_head *next = bh->this_page;
		free_buffer_head(bh);
		bh = next;
	} while (bh != freed);
	return 1;
}

namespace {

// Taking the buffer lock waits for I/O in progress. Without its device and BH_mapped the buffer no
// longer matches in lru_lookup or find_get_block_slow; BH_uptodate is left as it is.
void
discard_buffer(buffer_head *bh)
{
	lock_buffer(bh);
	clear_buffer_dirty(bh);
	bh->bdev = nullptr;
	__atomic_fetch_and(&bh->state,
			   ~((1u << BH_mapped) | (1u << BH_new) | (1u << BH_req) |
			     (1u << BH_delay) | (1u << BH_unwritten)),
			   __ATOMIC_SEQ_CST);
	unlock_buffer(bh);
}

} // namespace

void
block_invalidatepage(page *pg, unsigned offset, unsigned length)
{
	buffer_assert(page_flag_test(pg, PG_locked), "invalidating an unlocked page");
	if (!page_has_buffers(pg))
		return;
	const unsigned stop = offset + length;
	// The second test catches an offset + length that wrapped around.
	buffer_assert(stop <= PAGE_SIZE && stop >= offset, "invalidation past the page");
	buffer_head *head = page_buffers(pg);
	buffer_head *bh = head;
	unsigned start = 0;
	do {
		buffer_head *next = bh->this_page;
		// Only buffers wholly inside the range are discarded. With 1024-byte buffers, offset 512
		// and length 2560 (stop 3072), the buffers at 1024 and 2048 go, while those at 0 and 3072
		// stay. This return also skips the release below, which thus needs a range reaching the
		// page's end.
		if (start + bh->size > stop)
			return;
		if (offset <= start)
			discard_buffer(bh);
		start += bh->size;
		bh = next;
	} while (bh != head);
	if (offset == 0)
		(void)try_to_release_page(pg, 0);
}

void
buffer_check_dirty_writeback(page *pg, bool *dirty, bool *writeback)
{
	*dirty = false;
	*writeback = false;
	buffer_assert(page_flag_test(pg, PG_locked), "dirty check of an unlocked page");
	if (!page_has_buffers(pg))
		return;
	if (page_flag_test(pg, PG_writeback))
		*writeback = true;
	buffer_head *head = page_buffers(pg);
	buffer_head *bh = head;
	do {
		if (buffer_locked(bh))
			*writeback = true;
		if (buffer_dirty(bh))
			*dirty = true;
		bh = bh->this_page;
	} while (bh != head);
}

int
block_is_partially_uptodate(page *pg, unsigned long from, unsigned long count)
{
	if (!page_has_buffers(pg))
		return 0;
	buffer_head *head = page_buffers(pg);
	const unsigned long size = head->size;
	const unsigned long to = from + (count < PAGE_SIZE - from ? count : PAGE_SIZE - from);
	// A range touching both the first and the last buffer is refused without a look at the ring:
	// with size 1024, from 100 and count 3900 give to = 4000, above 3072. A page with a single
	// buffer therefore gets 0 for any non-empty range.
	if (from < size && to > PAGE_SIZE - size)
		return 0;
	buffer_head *bh = head;
	unsigned long block_start = 0;
	do {
		const unsigned long block_end = block_start + size;
		// Only overlapping buffers matter: from 1500 to 2500 checks those at 1024 and 2048, then
		// stops.
		if (block_end > from && block_start < to) {
			if (!buffer_uptodate(bh))
				return 0;
			if (block_end >= to)
				break;
		}
		block_start = block_end;
		bh = bh->this_page;
	} while (bh != head);
	return 1;
}

// ---- References and the buffer lock ----

void
__brelse(buffer_head *bh)
{
	// A count of zero is reported and left alone, since dropping it further would take it below
	// zero.
	if (atomic_read(&bh->count)) {
		put_bh(bh);
		return;
	}
	printk(KERN_ERR "VFS: brelse: Trying to free free buffer\n");
	buffer_warn(__LINE__);
}

// Drops the caller's reference like __brelse, but first gives up the pending write and takes the
// buffer off its inode list.
void
__bforget(buffer_head *bh)
{
	clear_buffer_dirty(bh);
	if (bh->assoc_map) {
		spin_guard guard(&private_lock);
		list_del_init(&bh->assoc_buffers);
		bh->assoc_map = nullptr;
	}
	__brelse(bh);
}

void
__lock_buffer(buffer_head *bh)
{
	(void)out_of_line_wait_on_bit_lock(&bh->state, BH_lock, bit_wait_io,
					   unsigned(TASK_UNINTERRUPTIBLE));
}

void
unlock_buffer(buffer_head *bh)
{
	// The bit must be cleared before the wake-up; a waiter woken earlier could find it still set
	// and go back to sleep with no further wake-up coming.
	bh_clear(bh, BH_lock);
	wake_up_bit(&bh->state, BH_lock);
}

void
__wait_on_buffer(buffer_head *bh)
{
	(void)out_of_line_wait_on_bit(&bh->state, BH_lock, bit_wait_io,
				      unsigned(TASK_UNINTERRUPTIBLE));
}

// ---- Start-up ----

__init void
buffer_cache_setup()
{
	bh_cache = kmem_cache_create("buffer_head", sizeof(buffer_head), 0,
				     CACHE_FLAG_RECLAIMABLE | CACHE_FLAG_SPREAD |
					     CACHE_FLAG_PANIC,
				     nullptr);
	// A tenth of the buffer pages may be spent on buffer heads.
	buffer_heads_limit = int(nr_free_buffer_pages() * 10 / 100) * BUFFER_HEADS_PER_PAGE;
}

// ---- The old interfaces ----

namespace {

void
thaw_one_super(superblock *sb, void *)
{
	auto *bd = static_cast<bdev *>(sb->bdev);
	if (!bd)
		return;
	char name[BDEVNAME_SIZE];
	// Freezes nest, so one thaw may not be enough: a device frozen twice is thawed twice, and the
	// third call fails and ends the loop.
	while (thaw_bdev(bd, sb) == 0)
		printk(KERN_WARNING "Emergency Thaw on %s\n", bdevname(bd, name));
}

void
emergency_thaw_work(work_struct *work)
{
	supers_iterate(thaw_one_super, nullptr);
	// The handler frees its own work item, which thaw_all_emergency allocated and did not keep.
	kfree(work);
	printk(KERN_WARNING "Emergency Thaw complete\n");
}

} // namespace

void
thaw_all_emergency()
{
	// An atomic allocation does not sleep; if it fails, the request is dropped without a message.
	auto *work = static_cast<work_struct *>(kmalloc(sizeof(work_struct), GFP_ATOMIC));
	if (!work)
		return;
	INIT_WORK(work, emergency_thaw_work);
	(void)schedule_work(work);
}

long
sys_bdflush(int func, long)
{
	// Shared by all callers, so the warning is printed for the first five permitted calls in
	// total, not per process.
	static int warnings_left = 5;
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	if (warnings_left > 0) {
		warnings_left--;
		printk(KERN_INFO "warning: process `%s' used the obsolete bdflush system call\n",
		       get_current()->comm);
		printk(KERN_INFO "Fix your initscripts?\n");
	}
	// Function 1 ends the calling process; any other value does nothing and reports success.
	if (func == 1)
		do_exit(0);
	return 0;
}

} // namespace kernel

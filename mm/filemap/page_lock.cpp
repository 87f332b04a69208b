// The page lock and the waits on page bits. Waiters sleep on a queue of the page's zone,
// chosen by hashing the descriptor's address; the key (flags word, bit) makes a wake-up on
// one page bit wake only those waiting for it. The lock is bit 0 ("locked") of the flags.
#include <kernel/errno.h>
#include <kernel/irq/irqflags.h>
#include <kernel/locking/rwsem.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/mm_fault.h>
#include <kernel/mm/mmzone.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/pagecache/pagemap.h>
#include <kernel/pagecache/writeback.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/task_state.h>
#include <kernel/sched/wait.h>
#include <kernel/sched/wait_bit.h>
#include <kernel/time/jiffies.h>

namespace kernel {

namespace {

constexpr u32 PAGE_HASH_MULTIPLIER = 0x9e370001;

void
page_bit_entry_init(wait_bit_queue *entry, page *pg, int bit, unsigned long timeout)
{
	entry->key = {&pg->flags, bit, timeout};
	init_waitqueue_func_entry(&entry->wait, get_current(), wake_bit_function);
}

void
page_bit_wake(page *pg, int bit)
{
	__wake_up_bit(page_waitqueue(pg), &pg->flags, bit);
}

int
page_wait_bit_common(page *pg, int bit, unsigned mode, wait_bit_action action,
		     unsigned long timeout)
{
	if (!page_flag_test(pg, page_flag_bit(bit)))
		return 0;
	wait_bit_queue entry;
	page_bit_entry_init(&entry, pg, bit, timeout);
	return __wait_on_bit(page_waitqueue(pg), &entry, action, mode);
}

} // namespace

wait_queue_head *
page_waitqueue(page *pg)
{
	zone *z = page_zone(pg);
	if (!z->wait_table || !z->wait_table_bits)
		return bit_waitqueue(&pg->flags, 0);
	const u32 hash = u32(reinterpret_cast<uintptr_t>(pg)) * PAGE_HASH_MULTIPLIER;
	return &z->wait_table[hash >> (32 - z->wait_table_bits)];
}

void
wait_on_page_bit(page *pg, int bit)
{
	(void)page_wait_bit_common(pg, bit, TASK_UNINTERRUPTIBLE, bit_wait_io, 0);
}

int
wait_on_page_bit_killable_timeout(page *pg, int bit, unsigned long timeout)
{
	return page_wait_bit_common(pg, bit, TASK_KILLABLE, bit_wait_io_timeout, jiffies + timeout);
}

int
page_wait_locked_killable(page *pg)
{
	return page_wait_bit_common(pg, PG_locked, TASK_KILLABLE, bit_wait_io, 0) ? -EINTR : 0;
}

void
__lock_page(page *pg)
{
	wait_bit_queue entry;
	page_bit_entry_init(&entry, pg, PG_locked, 0);
	(void)__wait_on_bit_lock(page_waitqueue(pg), &entry, bit_wait_io, TASK_UNINTERRUPTIBLE);
}

int
__lock_page_killable(page *pg)
{
	wait_bit_queue entry;
	page_bit_entry_init(&entry, pg, PG_locked, 0);
	return __wait_on_bit_lock(page_waitqueue(pg), &entry, bit_wait_io, TASK_KILLABLE) ? -EINTR : 0;
}

// Unchecked: mmap_sem is released on the paths that give up the page only.
int
page_lock_or_retry(page *pg, mm_struct *mm, u32 fault_flags) NO_THREAD_SAFETY_ANALYSIS
{
	if (fault_flags & FAULT_REQ_ALLOW_RETRY) {
		if (fault_flags & FAULT_REQ_RETRY_NOWAIT)
			return 0;
		up_read(&mm->mmap_sem);
		if (fault_flags & FAULT_REQ_KILLABLE)
			(void)page_wait_locked_killable(pg);
		else
			wait_on_page_locked(pg);
		return 0;
	}
	if (fault_flags & FAULT_REQ_KILLABLE) {
		if (lock_page_killable(pg)) {
			up_read(&mm->mmap_sem);
			return 0;
		}
		return 1;
	}
	lock_page(pg);
	return 1;
}

void
unlock_page(page *pg)
{
	__atomic_fetch_and(&pg->flags, ~(1ul << PG_locked), __ATOMIC_RELEASE);
	page_bit_wake(pg, PG_locked);
}

void
add_page_wait_queue(page *pg, wait_queue_entry *waiter)
{
	wait_queue_head *q = page_waitqueue(pg);
	irq_guard guard;
	add_wait_queue(q, waiter);
}

void
page_endio(page *pg, int is_write, int err)
{
	if (!is_write) {
		if (!err) {
			page_flag_set(pg, PG_uptodate);
		} else {
			page_flag_clear(pg, PG_uptodate);
			page_flag_set(pg, PG_error);
		}
		unlock_page(pg);
		return;
	}
	if (err && page_flag_test(pg, PG_swapcache)) {
		// A swap page's only copy is this one: it stays, dirty, for a later write.
		swap_page_write_failed(pg);
	} else if (err) {
		page_flag_set(pg, PG_error);
		if (pg->mapping && !(reinterpret_cast<uintptr_t>(pg->mapping) & 1))
			mapping_set_error(static_cast<address_space *>(pg->mapping), err);
	}
	end_page_writeback(pg);
}

} // namespace kernel

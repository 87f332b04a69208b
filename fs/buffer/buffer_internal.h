// What the buffer-head files share: the fatal assertion, the lock of the page rings and
// associated lists, and the page-flag and page-owner helpers they need atomically.
#pragma once

#include <kernel/block/buffer_head.h>
#include <kernel/locking/spinlock.h>
#include <kernel/mm/mm_types.h>
#include <kernel/pagecache/address_space.h>
#include <kernel/printk/panic.h>
#include <kernel/types.h>

namespace kernel {
struct bio;
struct writeback_control;
}

namespace kernel::buffer_internal {

// A broken invariant of the buffer cache: a caller bug, never bad input.
[[noreturn]] void buffer_bug(const char *what);
inline void
buffer_assert(bool ok, const char *what)
{
	if (!ok)
		buffer_bug(what);
}

// The mappings' private lock: one lock for every mapping, which on one processor without
// preemption costs nothing more than one per mapping would. It guards page rings being
// attached or detached, and every associated-buffers list.
extern spinlock private_lock;

inline bool
page_flag_test_and_set(page *pg, page_flag_bit bit)
{
	return __atomic_fetch_or(&pg->flags, 1ul << bit, __ATOMIC_SEQ_CST) & (1ul << bit);
}

inline void
page_flag_set_atomic(page *pg, page_flag_bit bit)
{
	__atomic_fetch_or(&pg->flags, 1ul << bit, __ATOMIC_SEQ_CST);
}

inline void
page_flag_clear_atomic(page *pg, page_flag_bit bit)
{
	__atomic_fetch_and(&pg->flags, ~(1ul << bit), __ATOMIC_SEQ_CST);
}

// The page-cache mapping of a page: none for anonymous pages (bit 0 of the owner word).
inline address_space *
page_mapping_of(const page *pg)
{
	auto owner = reinterpret_cast<uintptr_t>(pg->mapping);
	if (!owner || (owner & 1))
		return nullptr;
	return static_cast<address_space *>(pg->mapping);
}

// Hangs the ring (head at offset 0) off the page: a page reference, the private flag.
void attach_page_buffers(page *pg, buffer_head *head);
// A buffer's removal from its associated list, moving a write error to the list owner.
void assoc_list_remove(buffer_head *bh);
// Counts buffer heads made (1) or freed (-1), rechecking the limit now and then.
void buffer_count_change(int delta);
// Wakes the flushers and yields, so that a retried allocation can find memory.
void free_more_memory();
// Prints the rate-limited "Buffer I/O error" line unless the buffer is quiet.
void buffer_io_error(buffer_head *bh, const char *suffix);
// Cuts a bio running past the end of its device at the end (zeroing the cut part of the
// page for a read).
void bio_trim_at_device_end(bio *b, int rw);
// Zeroes bytes [from, to) of the page (nothing when to <= from); no cache flush.
void zero_page_range(page *pg, unsigned from, unsigned to);
// Writes a locked dirty page through its buffers (mapping them with get_block), the page
// under writeback and unlocked on return: 0 or get_block's error.
int write_page_buffers(page *pg, get_block_t get_block, writeback_control *wbc);

} // namespace kernel::buffer_internal

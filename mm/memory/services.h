// Services of parts of memory management that are not built yet (page locks, dirty
// accounting, mlock, swap), referenced weakly. The LRU lists and page release are always
// linked and called through their header.
// Each wrapper says what happens without the service; none pretends it ran.
#pragma once

#include <kernel/cond_resched.h>
#include <kernel/mm.h>
#include <kernel/printk.h>
#include <kernel/rmap.h>
#include <kernel/sched.h>
#include <kernel/swap.h>
#include <kernel/types.h>

namespace kernel {

struct page;
struct vm_area_struct;
struct address_space;
struct file;

// Page lock, dirty accounting and mlock.
[[gnu::weak]] bool set_page_dirty(page *pg);
[[gnu::weak]] void balance_dirty_pages_ratelimited(address_space *mapping);
[[gnu::weak]] void __lock_page(page *pg);
[[gnu::weak]] void unlock_page(page *pg);
[[gnu::weak]] int page_lock_or_retry(page *pg, mm_struct *mm, u32 flags);
[[gnu::weak]] int file_update_time(file *f);
[[gnu::weak]] int page_munlock(page *pg);

// Swap.
[[gnu::weak]] page *swap_cache_lookup(u32 swap_value);
[[gnu::weak]] page *swapin_readahead_read(u32 swap_value, vm_area_struct *area, u32 address);
[[gnu::weak]] bool swap_page_reuse(page *pg);
[[gnu::weak]] void swap_slot_free(u32 swap_value);
[[gnu::weak]] int swap_page_try_free(page *pg);
[[gnu::weak]] int swap_slot_dup(u32 swap_value);
[[gnu::weak]] void swap_slot_release_cached(u32 swap_value);
[[gnu::weak]] void swap_pages_release(page **pages, int count);


namespace memory_services {

void mapcount_inc(page *pg);

// Without dirty accounting the dirty flag alone records it; true when newly dirtied.
bool dirty(page *pg);

// A page whose locked mapping went away by copy-on-write is munlocked. Without the mlock
// code the page simply stops counting as mlocked and leaves the unevictable list, which
// is right unless another locked area still maps it.
void munlock(page *pg);

inline void
throttle_dirtier(address_space *mapping)
{
	if (balance_dirty_pages_ratelimited && mapping)
		balance_dirty_pages_ratelimited(mapping);
}

inline void
file_time(file *f)
{
	if (file_update_time && f)
		file_update_time(f);
}

// The page lock bit; without waiters to wake (no scheduler) a locked page cannot be waited
// for, which only a page under I/O could be.
bool page_trylock(page *pg);
void page_lock(page *pg);
void page_unlock(page *pg);

} // namespace memory_services

} // namespace kernel

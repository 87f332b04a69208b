// Services of parts of memory management that are not built yet (the LRU lists, page
// locks, dirty accounting, swap), referenced weakly.
// Each wrapper says what happens without the service; none pretends it ran.
#pragma once

#include <kernel/cond_resched.h>
#include <kernel/mm.h>
#include <kernel/printk.h>
#include <kernel/rmap.h>
#include <kernel/sched.h>
#include <kernel/types.h>

namespace kernel {

struct page;
struct vm_area_struct;
struct address_space;
struct file;

// LRU lists, page lock and dirty accounting.
[[gnu::weak]] void lru_add_new_active(page *pg, vm_area_struct *area);
[[gnu::weak]] void lru_pending_flush_local();
[[gnu::weak]] void mark_page_accessed(page *pg);
[[gnu::weak]] bool set_page_dirty(page *pg);
[[gnu::weak]] void balance_dirty_pages_ratelimited(address_space *mapping);
[[gnu::weak]] void __lock_page(page *pg);
[[gnu::weak]] void unlock_page(page *pg);
[[gnu::weak]] int page_lock_or_retry(page *pg, mm_struct *mm, u32 flags);
[[gnu::weak]] int file_update_time(file *f);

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

// Without LRU lists a page lives only by its references.
inline void
lru_add(page *pg, vm_area_struct *area)
{
	if (lru_add_new_active)
		lru_add_new_active(pg, area);
}

inline void
lru_drain()
{
	if (lru_pending_flush_local)
		lru_pending_flush_local();
}

inline void
accessed(page *pg)
{
	if (mark_page_accessed)
		mark_page_accessed(pg);
}

// Without dirty accounting the dirty flag alone records it; true when newly dirtied.
bool dirty(page *pg);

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

// Services of parts of memory management that are not built yet (mlock, swap), referenced
// weakly. The page cache's page lock, dirty accounting, file times, the LRU lists and page
// release are always linked and called through their headers.
// Each wrapper says what happens without the service; none pretends it ran.
#pragma once

#include <kernel/attr.h>
#include <kernel/cond_resched.h>
#include <kernel/mm.h>
#include <kernel/pagemap.h>
#include <kernel/printk.h>
#include <kernel/rmap.h>
#include <kernel/sched.h>
#include <kernel/swap.h>
#include <kernel/types.h>
#include <kernel/writeback.h>

namespace kernel {

struct page;
struct vm_area_struct;
struct address_space;
struct file;

// mlock.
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

// A page whose locked mapping went away by copy-on-write is munlocked. Without the mlock
// code the page simply stops counting as mlocked and leaves the unevictable list, which
// is right unless another locked area still maps it.
void munlock(page *pg);

} // namespace memory_services

} // namespace kernel

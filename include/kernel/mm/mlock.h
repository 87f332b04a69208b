// Memory locking: the pages of a locked area (VMA_LOCKED) stay resident, on the unevictable
// list and counted in NR_MLOCK while PG_mlocked is set.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct page;
struct vm_area_struct;

// Marks a page (locked) found in a locked area as mlocked.
void page_mlock(page *pg);
// A page whose last mapping went: it stops counting as mlocked.
void page_clear_mlock(page *pg);
// A page (locked) whose locked mapping went away: munlocked unless another locked area
// still maps it. The number of pages it stays mlocked for (0 or 1).
int page_munlock(page *pg);
// Unlocks the pages of [start, end) of a locked area and clears its VMA_LOCKED.
void area_munlock_range(vm_area_struct *area, u32 start, u32 end);
// Faults in [start, start + length) of the current address space: the pages done or a
// negative error; ignore_errors goes on past a page that fails.
long mm_fault_in_range(u32 start, u32 length, bool ignore_errors);

} // namespace kernel

// Services of other subsystems that the mapping code calls: page-table ranges, reverse
// mapping, files and the LRU batches (always linked, through their headers), and swap and
// memory locking, which are not built yet. Those are referenced weakly and tested before
// the call; the wrappers below say what happens without them.
#pragma once

#include <kernel/fdtable.h>
#include <kernel/file.h>
#include <kernel/mm.h>
#include <kernel/pgtable_range.h>
#include <kernel/rmap.h>
#include <kernel/swap.h>

namespace kernel {

// Swap totals (free and all swap pages); 0 without swap.
[[gnu::weak]] extern long nr_swap_pages;
[[gnu::weak]] extern long total_swap_pages;

// Memory locking.
[[gnu::weak]] void area_munlock_range(vm_area_struct *area, u32 start, u32 end);
[[gnu::weak]] long mm_fault_in_range(u32 start, u32 length, bool ignore_errors);

inline long swap_pages_free() { return &nr_swap_pages ? nr_swap_pages : 0; }
inline long swap_pages_total() { return &total_swap_pages ? total_swap_pages : 0; }

inline void
file_put_if(file *f)
{
	if (f)
		fput(f);
}

} // namespace kernel

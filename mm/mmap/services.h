// Services of other subsystems that the mapping code calls: page-table ranges and reverse
// mapping (always linked, through their headers), and the VFS, swap, LRU batches and memory
// locking, which may not be linked into the kernel yet. Those are referenced weakly and
// tested before the call; the wrappers below say what happens without them.
#pragma once

#include <kernel/mm.h>
#include <kernel/pgtable_range.h>
#include <kernel/rmap.h>

namespace kernel {

// The VFS: without it no descriptor names a file.
[[gnu::weak]] file *fget(unsigned int fd);
[[gnu::weak]] void fput(file *file);
[[gnu::weak]] file *get_file(file *file);

// Swap totals (free and all swap pages); 0 without swap.
[[gnu::weak]] extern long nr_swap_pages;
[[gnu::weak]] extern long total_swap_pages;

// LRU batches and memory locking.
[[gnu::weak]] void lru_pending_flush_local();
[[gnu::weak]] void area_munlock_range(vm_area_struct *area, u32 start, u32 end);
[[gnu::weak]] long mm_fault_in_range(u32 start, u32 length, bool ignore_errors);

inline long swap_pages_free() { return &nr_swap_pages ? nr_swap_pages : 0; }
inline long swap_pages_total() { return &total_swap_pages ? total_swap_pages : 0; }

inline void
file_put_if(file *f)
{
	if (f && fput)
		fput(f);
}

} // namespace kernel

// Services of subsystems these calls use that may not be linked in yet: memory locking,
// the VFS (file references, writeback, the page cache behind a file) and the swap cache.
// Each is referenced weakly and tested before the call; the wrappers say what happens
// without it.
#pragma once

#include <kernel/cond_resched.h>
#include <kernel/mm.h>
#include <kernel/task_ident.h>

namespace kernel {

struct address_space;

// Memory locking: without it no area is ever locked, so nothing needs faulting in or
// unlocking.
[[gnu::weak]] long mm_fault_in_range(u32 start, u32 length, bool ignore_errors);
[[gnu::weak]] void area_munlock_range(vm_area_struct *area, u32 start, u32 end);

// The VFS: without it no area has a file, so there is nothing to write back.
[[gnu::weak]] file *get_file(file *file);
[[gnu::weak]] void fput(file *file);
[[gnu::weak]] int vfs_fsync_range(file *f, s64 start, s64 end, int datasync);
[[gnu::weak]] int vfs_fsync(file *f, int datasync);
// The page-cache mapping a file's pages live in, and a lookup in it: the page with a
// reference, a marker (bit 1 set) for a swapped-out shared-memory page, or null.
[[gnu::weak]] address_space *file_page_mapping(file *f);
[[gnu::weak]] void *page_cache_find_entry(address_space *mapping, u32 index);
[[gnu::weak]] bool mapping_is_shmem(address_space *mapping);
// Whether the file's backing device accounts dirty pages; a nonlinear area is refused
// for such a file.
[[gnu::weak]] bool mapping_accounts_dirty(address_space *mapping);
// Moves a linear file area onto its mapping's nonlinear list under i_mmap_mutex and sets
// VMA_NONLINEAR.
[[gnu::weak]] void vma_file_make_nonlinear(vm_area_struct *area);

// The swap cache: without swap no entry names a slot.
[[gnu::weak]] page *swap_cache_lookup(u32 swap_value);
[[gnu::weak]] void swap_slot_release_cached(u32 swap_value);

// Dirty-page state of the page cache.
[[gnu::weak]] bool set_page_dirty(page *pg);

inline void
file_put_if(file *f)
{
	if (f && fput)
		fput(f);
}

inline void
resched_offer()
{
	(void)_cond_resched();
}

inline file *
file_get_if(file *f)
{
	if (f && get_file)
		get_file(f);
	return f;
}

} // namespace kernel

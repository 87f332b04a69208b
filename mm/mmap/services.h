// Services of other subsystems that the mapping code calls while they may not be linked
// into the kernel yet: page-table ranges, reverse mapping, the VFS, swap, LRU batches and
// memory locking. Each is referenced weakly and tested before the call; the wrappers below
// say what happens without it.
#pragma once

#include <kernel/mm.h>
#include <kernel/pgtable_range.h>
#include <kernel/rmap.h>

namespace kernel {

// Page-table ranges.
[[gnu::weak]] void teardown_batch_start(teardown_batch *tb, mm_struct *mm, u32 start, u32 end);
[[gnu::weak]] void teardown_batch_finish(teardown_batch *tb, u32 start, u32 end);
[[gnu::weak]] void areas_zap_range(teardown_batch *tb, vm_area_struct *first, u32 start, u32 end);
[[gnu::weak]] void page_tables_free_areas(teardown_batch *tb, vm_area_struct *first, u32 floor,
					  u32 ceiling);
[[gnu::weak]] int page_tables_copy_for_fork(mm_struct *child, mm_struct *parent,
					    vm_area_struct *area);

// Reverse mapping.
[[gnu::weak]] int anon_vma_ensure(vm_area_struct *area);
[[gnu::weak]] int anon_vma_clone_chain(vm_area_struct *dst, vm_area_struct *src);
[[gnu::weak]] int anon_vma_attach_child(vm_area_struct *child, vm_area_struct *parent);
[[gnu::weak]] void anon_vma_unlink_area(vm_area_struct *area);
[[gnu::weak]] void anon_chain_tree_insert(anon_vma_chain *node, rb_root *root);
[[gnu::weak]] void anon_chain_tree_remove(anon_vma_chain *node, rb_root *root);

// The VFS: without it no descriptor names a file.
[[gnu::weak]] file *fget(int fd);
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

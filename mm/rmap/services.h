// Services of parts of the kernel that are not built yet and that the reverse map and the
// user-page walkers call: the page cache's mapping lock and area tree, the page lock,
// dirty accounting, mlock, swap and the task fault counters. Each is referenced
// weakly; the wrappers below say what happens without it. None pretends a missing service ran.
#pragma once

#include <kernel/cond_resched.h>
#include <kernel/mm.h>
#include <kernel/mm_fault.h>
#include <kernel/pgtable_range.h>
#include <kernel/printk.h>
#include <kernel/pte.h>
#include <kernel/signal_pending.h>
#include <kernel/swap.h>
#include <kernel/types.h>
#include <lib/list.h>
#include <lib/rbtree.h>

namespace kernel {

struct address_space;
struct page;
struct task_struct;

// The page cache: a file mapping's lock over its area tree and nonlinear list.
[[gnu::weak]] void mapping_areas_lock(address_space *mapping);
[[gnu::weak]] void mapping_areas_unlock(address_space *mapping);
[[gnu::weak]] rb_root *mapping_area_tree(address_space *mapping);
[[gnu::weak]] list_link *mapping_nonlinear_areas(address_space *mapping);
[[gnu::weak]] address_space *file_mapping(file *f);

// Page lock and dirty state (the page cache).
[[gnu::weak]] bool set_page_dirty(page *pg);
[[gnu::weak]] bool set_page_dirty_lock(page *pg);
[[gnu::weak]] void unlock_page(page *pg);
[[gnu::weak]] void __lock_page(page *pg);

// mlock (mm/mlock).
[[gnu::weak]] void page_mlock(page *pg);
[[gnu::weak]] void page_clear_mlock(page *pg);

// Swap.
[[gnu::weak]] int swap_slot_dup(u32 swap_value);

// Tasks: the fault counters.
[[gnu::weak]] void task_fault_count(task_struct *task, bool major);

namespace rmap_services {

// Without a page cache no page has a file mapping, so there is no file tree to walk.
inline bool
file_walk_possible()
{
	return mapping_areas_lock && mapping_areas_unlock && mapping_area_tree;
}

inline address_space *
area_file_mapping(vm_area_struct *area)
{
	return area->vm_file && file_mapping ? file_mapping(area->vm_file) : nullptr;
}

// The page lock is its flag bit; with no scheduler a page locked by someone else cannot be
// waited for, so only the try form exists until the page cache brings the sleeping one.
bool page_trylock(page *pg);
void page_unlock(page *pg);

// Without dirty accounting the dirty flag alone records it.
void page_dirty(page *pg);

// Without the mlock code a page found in a locked area keeps its state.
inline void
mlock(page *pg)
{
	if (page_mlock)
		page_mlock(pg);
}

void mlock_clear(page *pg);

inline bool
kill_pending(task_struct *task)
{
	return task && fatal_signal_pending(task);
}

inline void
resched()
{
	(void)_cond_resched();
}

inline void
fault_count(task_struct *task, bool major)
{
	if (task && task_fault_count)
		task_fault_count(task, major);
}

} // namespace rmap_services

} // namespace kernel

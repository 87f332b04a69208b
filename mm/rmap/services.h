// Services of parts of the kernel that are not built yet and that the reverse map and the
// user-page walkers call: mlock, swap and the task fault counters. Each is referenced
// weakly; the wrappers below say what happens without it. None pretends a missing service ran.
// The page cache (mapping lock, area tree, page lock) and dirty accounting are always
// linked and called through their headers.
#pragma once

#include <kernel/cond_resched.h>
#include <kernel/mm.h>
#include <kernel/mm_fault.h>
#include <kernel/pagemap.h>
#include <kernel/pgtable_range.h>
#include <kernel/printk.h>
#include <kernel/pte.h>
#include <kernel/signal_pending.h>
#include <kernel/swap.h>
#include <kernel/types.h>
#include <kernel/writeback.h>
#include <lib/list.h>
#include <lib/rbtree.h>

namespace kernel {

struct address_space;
struct page;
struct task_struct;

// mlock (mm/mlock).
[[gnu::weak]] void page_mlock(page *pg);
[[gnu::weak]] void page_clear_mlock(page *pg);

// Swap.
[[gnu::weak]] int swap_slot_dup(u32 swap_value);

// Tasks: the fault counters.
[[gnu::weak]] void task_fault_count(task_struct *task, bool major);

namespace rmap_services {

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

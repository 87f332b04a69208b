// What the reverse map and the user-page walkers use of other subsystems: the page cache
// (mapping lock, area tree, page lock), dirty accounting, mlock and swap, and the task fault
// counters, which are not built yet: they are referenced weakly and tested before the call.
#pragma once

#include <kernel/mm/mlock.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/mm_fault.h>
#include <kernel/mm/pgtable_range.h>
#include <kernel/mm/pte.h>
#include <kernel/mm/swap.h>
#include <kernel/pagecache/pagemap.h>
#include <kernel/pagecache/writeback.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/cond_resched.h>
#include <kernel/sched/sched.h>
#include <kernel/signal/signal_pending.h>
#include <kernel/types.h>
#include <lib/list.h>
#include <lib/rbtree.h>

namespace kernel {

struct address_space;
struct page;
struct task_struct;

namespace rmap_services {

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
	if (task)
		task_fault_count(task, major);
}

} // namespace rmap_services

} // namespace kernel

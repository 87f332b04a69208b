// What the reverse map and the user-page walkers use of other subsystems: the page cache
// (mapping lock, area tree, page lock), dirty accounting, mlock and swap, and the task fault
// counters, which are not built yet: they are referenced weakly and tested before the call.
#pragma once

#include <kernel/cond_resched.h>
#include <kernel/mlock.h>
#include <kernel/mm.h>
#include <kernel/mm_fault.h>
#include <kernel/pagemap.h>
#include <kernel/pgtable_range.h>
#include <kernel/printk.h>
#include <kernel/pte.h>
#include <kernel/sched.h>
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

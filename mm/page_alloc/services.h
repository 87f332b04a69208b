// What the page allocator uses of other subsystems: reports, the tick, object caches, wait
// queues, vmalloc, congestion waits, dirty limits, reclaim and the OOM killer, and the
// module list of the module loader, which is not built yet.
#pragma once

#include <asm/thread_info.h>
#include <kernel/pagecache/backing_dev.h>
#include <kernel/sched/cond_resched.h>
#include <kernel/time/jiffies.h>
#include <kernel/mm/kmem_cache.h>
#include <kernel/mm/mm_init.h>
#include <kernel/mm/mmzone.h>
#include <kernel/module/module.h>
#include <kernel/mm/oom.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/sched.h>
#include <kernel/mm/slab.h>
#include <kernel/mm/swap.h>
#include <kernel/sched/task_ident.h>
#include <kernel/types.h>
#include <kernel/mm/vmalloc.h>
#include <kernel/pagecache/writeback.h>
#include <kernel/sched/wait.h>
#include <kernel/sched/sched_sleep.h>

namespace kernel {

inline unsigned long
jiffies_now()
{
	return jiffies;
}

inline const char *
current_comm()
{
	task_struct *task = get_current();
	return task ? task_comm(task) : "swapper";
}

// Task flags the allocator reads: memory-allocator (0x800), no I/O during allocation
// (0x80000), dumping core (0x200).
constexpr unsigned PF_DUMPCORE = TF_DUMPCORE;
constexpr unsigned PF_MEMALLOC = TF_MEMALLOC;
constexpr unsigned PF_MEMALLOC_NOIO = TF_MEMALLOC_NOIO;

// The boot context before the scheduler gives it a record carries none of them.
inline unsigned
current_task_flags()
{
	task_struct *task = get_current();
	return task ? task->task_flags : 0;
}

// The out-of-memory killer's victim (thread flag bit 18) may dip into the reserves to exit.
inline bool
current_is_memory_victim()
{
	return current_thread_info()->flags & (1u << 18);
}

// Real-time tasks (prio below 100) get a little more of the reserves.
inline bool
current_is_realtime()
{
	task_struct *task = get_current();
	return task && task->prio < 100;
}

inline void
reschedule_point()
{
	(void)_cond_resched();
}

} // namespace kernel

namespace kernel {

// Whether a task can sleep on a wait queue at all: there must be a task.
inline bool
waiting_possible()
{
	return get_current() != nullptr;
}

} // namespace kernel

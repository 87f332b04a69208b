// What the page allocator reads of the calling task; the boot context, which has no task
// record yet, counts as a plain task without flags.
#pragma once

#include <asm/thread_flags.h>
#include <asm/thread_info.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/task_ident.h>

namespace kernel {

inline const char *
current_comm()
{
	task_struct *task = get_current();
	return task ? task_comm(task) : "swapper";
}

inline unsigned
current_task_flags()
{
	task_struct *task = get_current();
	return task ? task->task_flags : 0;
}

// The out-of-memory killer's victim may dip into the reserves to exit.
inline bool
current_is_memory_victim()
{
	return current_thread_info()->flags & thread_flag::memory_victim;
}

// Real-time tasks (prio below 100) get a little more of the reserves.
inline bool
current_is_realtime()
{
	task_struct *task = get_current();
	return task && task->prio < 100;
}

} // namespace kernel

// The sleeping locks' rules for their waiters: a wake or a task reference of a waiter that
// may be gone is a no-op, and which signals end a wait in a given state.
#pragma once

#include <kernel/sched/fork.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/sched/task_state.h>
#include <kernel/signal/signal_pending.h>

namespace kernel {

namespace locking {

inline void
wake(task_struct *task)
{
	if (task)
		wake_up_process(task);
}

inline void
task_get(task_struct *task)
{
	if (task)
		get_task_struct(task);
}

inline void
task_put(task_struct *task)
{
	if (task)
		put_task_struct(task);
}

// Whether a wait in state must end for a signal: any signal when interruptible, a pending
// kill when killable.
inline bool
wait_interrupted(long state)
{
	task_struct *task = get_current();
	if (state == TASK_INTERRUPTIBLE)
		return signal_pending(task);
	if (state == TASK_KILLABLE)
		return fatal_signal_pending(task);
	return false;
}

} // namespace locking
} // namespace kernel

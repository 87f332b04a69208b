// Whether a sleep in a given task state must end for a signal, as the tag allocator asks it.
#pragma once

#include <kernel/sched/task_state.h>
#include <kernel/signal/signal_pending.h>

namespace kernel {

namespace percpu_signal {

// An interruptible sleep ends for any signal, a killable one for a fatal signal only.
inline bool
signal_pending_state(long state)
{
	if (!(state & (TASK_INTERRUPTIBLE | TASK_WAKEKILL)))
		return false;
	task_struct *task = get_current();
	if (state & TASK_INTERRUPTIBLE)
		return signal_pending(task);
	return fatal_signal_pending(task);
}

} // namespace percpu_signal

} // namespace kernel

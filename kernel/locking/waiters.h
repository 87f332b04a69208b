// What the sleeping locks need of the scheduler, task references and signals, gathered in a
// few helpers so that the lock code reads as the lock rules: mark the state, sleep, wake.
#pragma once

#include <kernel/sched/fork.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/sched_core.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/sched/task_ident.h>
#include <kernel/signal/signal_pending.h>
#include <kernel/time/hrtimer.h>
#include <kernel/time/timer.h>

namespace kernel {

namespace locking {

inline void
state_set(long state)
{
	set_current_state(state);
}

// A waiter sleeps with preemption already off, as the slow paths are entered.
inline void
sleep()
{
	schedule_preempt_off();
}

inline long
sleep_timeout(long timeout)
{
	return schedule_timeout(timeout);
}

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

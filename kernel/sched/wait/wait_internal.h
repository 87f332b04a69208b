// What the wait queues share with the completions and the bit waits.
#pragma once

#include <kernel/sched/wait.h>

namespace kernel {

// Sets the current task's state with a full barrier, so that a following test of the wake
// condition cannot move before it.
void current_state_store(long state);
// Whether a signal ends a sleep in state for p: the state is interruptible or wake-kill,
// a signal is pending, and either the state is interruptible or SIGKILL is queued for p.
[[nodiscard]] bool signal_pending_for_state(long state, task_struct *p);
// The wake walk; the caller has interrupts off.
void wake_walk(wait_queue_head *q, unsigned int mode, int nr_exclusive, int wake_flags, void *key);

} // namespace kernel

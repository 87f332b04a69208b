// Sleeping and waking as the library needs it: the current task marks itself asleep, calls
// schedule, and another context wakes it. Provided by the scheduler.
#pragma once

#include <kernel/sched.h>

namespace kernel {

constexpr long TASK_RUNNING = 0;
constexpr long TASK_INTERRUPTIBLE = 1;
constexpr long TASK_UNINTERRUPTIBLE = 2;
constexpr long TASK_WAKEKILL = 128;	// a fatal signal ends the sleep
constexpr long TASK_KILLABLE = TASK_WAKEKILL | TASK_UNINTERRUPTIBLE;

// Sets the current task's state, with a full barrier so that a following test of the wake
// condition cannot be reordered before it.
void set_current_state(long state);
// Gives up the processor until the current task is woken (returns at once when its state is
// TASK_RUNNING).
void schedule();
// Makes task runnable; returns 1 when it was asleep.
int wake_up_process(task_struct *task);

} // namespace kernel

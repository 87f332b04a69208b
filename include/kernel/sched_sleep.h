// Sleeping and waking as the library needs it: the current task marks itself asleep, calls
// schedule, and another context wakes it. Provided by the scheduler.
#pragma once

#include <kernel/task_state.h>

namespace kernel {


// Sets the current task's state, with a full barrier so that a following test of the wake
// condition cannot be reordered before it.
void set_current_state(long state);
// Gives up the processor until the current task is woken (returns at once when its state is
// TASK_RUNNING).
void schedule();
// Makes task runnable; returns 1 when it was asleep.
int wake_up_process(task_struct *task);

} // namespace kernel

// Sleeping and waking: the current task marks itself asleep, re-tests its condition and calls
// schedule; another context wakes it. A wake-up between the test and the switch only sets the
// task running again, so none is lost. Provided by the scheduler.
#pragma once

#include <kernel/sched/task_state.h>

namespace kernel {

struct wait_queue_entry;

// Sets the current task's state, with a full barrier so that a following test of the wake
// condition cannot be reordered before it. __set_current_state has no barrier.
void set_current_state(long state);
void __set_current_state(long state);

// Gives up the processor until the current task is woken (returns at once, after letting
// others run when a reschedule is due, when its state is TASK_RUNNING). Not from interrupt
// context or with preemption disabled.
void schedule();
// The same, for the idle loop and the sleeping locks' slow paths.
void schedule_preempt_off();
// schedule counted as an I/O wait.
void io_schedule();
// schedule_timeout (jiffies) counted as an I/O wait; returns what schedule_timeout returns.
long sched_io_wait_timeout(long timeout);

// Makes task runnable; 1 when it was asleep (any context). Warns for a stopped or traced
// task, which it does not wake.
int wake_up_process(task_struct *task);
// Wakes task when its state has a bit of mask; 1 when it did.
int wake_up_state(task_struct *task, unsigned int mask);
// The general form: wake_flags 1 = the waker is about to sleep.
int task_try_wake(task_struct *task, unsigned int mask, int wake_flags);

} // namespace kernel

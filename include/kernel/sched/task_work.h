// Task work: callbacks a task runs on its own behalf before it returns to user mode or while
// it exits. The list is pushed by compare-and-swap, most recent first; once the exiting task
// has run its last work it holds a sentinel and accepts no more.
#pragma once

#include <kernel/sched/task_state.h>

namespace kernel {

struct task_work {
	task_work *next;
	void (*func)(task_work *work);
};

inline void
init_task_work(task_work *work, void (*func)(task_work *))
{
	work->next = nullptr;
	work->func = func;
}

// Queues work on task; with notify the task's return to user mode runs it. 0, or -ESRCH once
// the task has run its last work (the caller must then do the work itself).
[[nodiscard]] int task_work_queue(task_struct *task, task_work *work, bool notify);
// Unlinks the first queued entry with that callback and returns it, or null.
[[nodiscard]] task_work *task_work_remove(task_struct *task, void (*func)(task_work *));
// Runs the current task's work in the order it was queued, until none is left. May sleep.
void task_work_execute();
// The same, under the name the return to user mode uses.
void task_work_run();

} // namespace kernel

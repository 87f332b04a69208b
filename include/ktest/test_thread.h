// Bare kernel threads for the scheduler's own test cases: a task record and a stack, started
// through the scheduler's fork hooks alone, so that the cases do not depend on task creation.
// A thread runs its function, wakes whoever waits for it and sleeps for good; the waiter then
// frees it.
#pragma once

#include <kernel/sched/sched.h>

namespace kernel {

struct test_thread {
	task_struct task;
	void (*fn)(void *arg);
	void *arg;
	task_struct *waiter;
	volatile bool finished;
};

// A thread at the given nice value, not yet runnable (null when memory ran out).
test_thread *test_thread_create(void (*fn)(void *arg), void *arg, int nice);
// Makes it runnable.
void test_thread_start(test_thread *t);
// Sleeps until the thread's function has returned and it is off the processor, then frees it.
void test_thread_finish(test_thread *t);
// Lets the other tasks run until task sleeps in state (a few ticks at most); false when it
// never did.
[[nodiscard]] bool test_task_run_until_asleep(task_struct *task, long state);

} // namespace kernel

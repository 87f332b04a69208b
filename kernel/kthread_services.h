// Services of the process subsystem that kernel threads and work queues use while their
// owners may not be linked into the kernel yet. Each is referenced weakly and stays null
// until its definition is linked; the callers say what they do without it.
#pragma once

#include <kernel/completion.h>
#include <kernel/sched.h>
#include <uapi/sched_attr.h>

namespace kernel {

// Task creation: a kernel thread running fn(arg); its pid or a negative error.
[[gnu::weak]] long kthread_fork(int (*fn)(void *arg), void *arg, unsigned long flags);
[[gnu::weak]] void get_task_struct(task_struct *task);
[[gnu::weak]] void put_task_struct(task_struct *task);
// Task exit.
[[gnu::weak]] void do_exit(long code);
// The scheduler.
[[gnu::weak]] void schedule();
[[gnu::weak]] void set_current_state(long state);
[[gnu::weak]] int wake_up_process(task_struct *task);
[[gnu::weak]] int wake_up_state(task_struct *task, unsigned int state);
[[gnu::weak]] void set_user_nice(task_struct *task, long nice);
[[gnu::weak]] int sched_setscheduler_kernel(task_struct *p, int policy, const sched_param *param);
[[gnu::weak]] int _cond_resched();
// Signals: a kernel thread ignores them all.
[[gnu::weak]] void task_ignore_all_signals(task_struct *task);

namespace kthread_services {

// Kernel threads exist once both task creation and the scheduler are linked.
inline bool
threads_available()
{
	return kthread_fork && schedule && wake_up_process && do_exit;
}

// Task references; before task creation exists no task can go away.
inline void
task_get(task_struct *task)
{
	if (get_task_struct)
		get_task_struct(task);
}

inline void
task_put(task_struct *task)
{
	if (put_task_struct)
		put_task_struct(task);
}

} // namespace kthread_services

} // namespace kernel

// Services of subsystems not linked into the kernel yet that the sleeping locks use: the
// scheduler's sleeping and waking, task references, signals and the priority setting of the
// priority-inheriting mutexes. Each is referenced weakly and stays null until its owner's
// definition is linked in. Until a scheduler exists there is only the boot context: a lock
// it finds held can never be released, so having to sleep is a deadlock and stops the kernel.
#pragma once

#include <kernel/panic.h>
#include <kernel/sched.h>
#include <kernel/sched_sleep.h>
#include <kernel/task_ident.h>
#include <kernel/hrtimer.h>

namespace kernel {

struct rt_pi_task;

[[gnu::weak]] void set_current_state(long state);
[[gnu::weak]] void schedule();
[[gnu::weak]] int wake_up_process(task_struct *task);
[[gnu::weak]] long schedule_timeout(long timeout);
[[gnu::weak]] void get_task_struct(task_struct *task);
[[gnu::weak]] void put_task_struct(task_struct *task);
[[gnu::weak]] bool signal_pending(task_struct *task);
[[gnu::weak]] bool fatal_signal_pending(task_struct *task);
[[gnu::weak]] void sched_pi_setprio(task_struct *task, int prio);
[[gnu::weak]] rt_pi_task *task_pi_state(task_struct *task);
[[gnu::weak]] const char *task_comm(task_struct *task);
[[gnu::weak]] int __task_pid_nr_ns(task_struct *task, pid_kind kind, pid_namespace *ns);
// The timer of a timed wait's sleeper.
[[gnu::weak]] int hrtimer_start_range_ns(hrtimer *timer, ktime_t time, u64 slack_ns, hrtimer_mode mode);
[[gnu::weak]] int hrtimer_cancel(hrtimer *timer);

namespace locking {

inline void
state_set(long state)
{
	if (set_current_state)
		set_current_state(state);
}

[[noreturn]] inline void
deadlock_without_scheduler(const char *what)
{
	panic("%s: lock held and no scheduler to wait with (deadlock)", what);
}

inline void
sleep(const char *what)
{
	if (!schedule)
		deadlock_without_scheduler(what);
	schedule();
}

inline long
sleep_timeout(const char *what, long timeout)
{
	if (!schedule_timeout)
		deadlock_without_scheduler(what);
	return schedule_timeout(timeout);
}

inline void
wake(task_struct *task)
{
	if (task && wake_up_process)
		wake_up_process(task);
}

inline void
task_get(task_struct *task)
{
	if (task && get_task_struct)
		get_task_struct(task);
}

inline void
task_put(task_struct *task)
{
	if (task && put_task_struct)
		put_task_struct(task);
}

// Whether a wait in state must end for a signal: any signal when interruptible, a pending
// kill when killable.
inline bool
wait_interrupted(long state)
{
	task_struct *task = get_current();
	if (!task)
		return false;
	if (state == TASK_INTERRUPTIBLE)
		return signal_pending && signal_pending(task);
	if (state == TASK_KILLABLE)
		return fatal_signal_pending && fatal_signal_pending(task);
	return false;
}

} // namespace locking
} // namespace kernel

// Services of the signal and exit code that credentials, tracing and execution domains
// call, referenced weakly until those are linked in; each caller tests for null and says
// what happens without the service.
#pragma once

#include <kernel/signal_types.h>
#include <kernel/types.h>
#include <kernel/user_ptr.h>

namespace kernel {

struct task_struct;
struct siginfo;

// The signal lock (interrupts off) and the task's action table; null when it is released.
[[gnu::weak]] sighand_table *task_sighand_lock(task_struct *task, unsigned long *flags);
[[gnu::weak]] void task_sighand_unlock(task_struct *task, unsigned long *flags);
// Sets the signal-pending flag and wakes the task from an interruptible sleep or the
// extra states.
[[gnu::weak]] int task_signal_wake(task_struct *task, long extra_states);
[[gnu::weak]] bool task_set_job_control(task_struct *task, u32 bits);
[[gnu::weak]] void task_clear_job_control(task_struct *task, u32 bits);
[[gnu::weak]] bool signal_pending(task_struct *task);
[[gnu::weak]] int send_sig_info(int sig, siginfo *info, task_struct *task);
[[gnu::weak]] int send_sig(int sig, task_struct *task, int priv);
[[gnu::weak]] int siginfo_copy_to_user(user_ptr<siginfo> to, const siginfo *info);
// Tells the parent that task exited; true when nobody will wait for it.
[[gnu::weak]] bool notify_parent_exit(task_struct *task, int sig);
// Stops the current traced task with the exit code and lets the tracer know.
[[gnu::weak]] void ptrace_stop_notify(int exit_code);

// The exit code's release of a dead task and the wake-up of waiting parents.
[[gnu::weak]] void task_release(task_struct *dead);
[[gnu::weak]] void wake_parent_waiters(task_struct *child, task_struct *parent);

} // namespace kernel

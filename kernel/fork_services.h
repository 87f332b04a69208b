// Services of neighbouring code that task creation and the pid code call while their owners
// may not be linked into the kernel yet. Each is referenced weakly and tested before the
// call; the comment says what happens without it.
#pragma once

#include <kernel/completion.h>
#include <kernel/signal_types.h>
#include <kernel/task_state.h>
#include <kernel/types.h>

namespace kernel {

struct pid_namespace;
struct cred;
struct nsproxy;
struct user_namespace;
struct fs_struct;

// The scheduler: without it a new task is never queued and a woken reaper stays asleep.
[[gnu::weak]] int sched_fork_setup(unsigned long clone_flags, task_struct *p);
[[gnu::weak]] void sched_wake_new_task(task_struct *p);
[[gnu::weak]] int wake_up_process(task_struct *task);

// /proc of a namespace's init; without /proc there is nothing to mount.
[[gnu::weak]] int pid_ns_prepare_proc(pid_namespace *ns);

// Credentials and capabilities: without them every task runs with the boot credentials,
// which hold every capability, and no account counts processes.
[[gnu::weak]] int creds_for_fork(task_struct *child, u32 clone_flags);
[[gnu::weak]] void creds_exit(task_struct *task);
[[gnu::weak]] bool capable(int cap);

// Tracing: without ptrace no task is traced, so a child starts untraced.
[[gnu::weak]] void ptrace_init_task(task_struct *child, bool trace);
[[gnu::weak]] void ptrace_stop_notify(int exit_code);

// Signals: the boot task's records, the fork halves of the action table and group state,
// and the pending-signal test. Without them the child gets zeroed records.
[[gnu::weak]] extern sighand_table init_sighand;
[[gnu::weak]] extern signal_state init_signals;
[[gnu::weak]] void sighand_table_init_copy(sighand_table *table, const sighand_table *src);
[[gnu::weak]] void signal_state_init(signal_state *sig, task_struct *leader);
[[gnu::weak]] void task_signals_init(task_struct *task);
[[gnu::weak]] void recalc_sigpending();
[[gnu::weak]] bool signal_pending(task_struct *task);

// Completions of the vfork wait; without them a vfork parent does not wait.
[[gnu::weak]] void complete(completion *x);
[[gnu::weak]] int wait_for_completion_killable(completion *x);


} // namespace kernel

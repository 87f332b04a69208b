// What identifies a task in reports: its process number, its command name and the thread
// information at the base of its kernel stack.
#pragma once

#include <kernel/sched/pid_link.h>
#include <kernel/sched/task_state.h>
#include <lib/env.h>

namespace kernel {

struct pid_namespace;
struct thread_info;

// The task's number of the given kind in ns (the caller's namespace when null).
int __task_pid_nr_ns(task_struct *task, pid_kind kind, pid_namespace *ns);
// The task's command name, NUL-terminated, at most 16 bytes (the running task's is
// current_task_name, in the library's environment, lib/env.h).
const char *task_comm(task_struct *task);
// The thread information the task record points at, and the running thread's own.
thread_info *task_thread_info(task_struct *task);
thread_info *current_thread_info();

} // namespace kernel

// The system call a task is in, as a snapshot of its saved user frame (the /proc "syscall"
// file reads it).
#pragma once

#include <lib/types.h>

namespace kernel {

struct task_struct;

// For the current task, or one that is not running: the call's number (-1 when the task
// entered the kernel other than by a system call), its first nr_args arguments (at most
// 6; only when the number is not -1), the user stack pointer and the program counter.
// 0, -EINVAL for more than 6 arguments, -EAGAIN for a running task or one without a user
// frame (a kernel thread).
[[nodiscard]] int task_syscall_info_get(task_struct *task, long *nr, unsigned long *args,
					unsigned nr_args, unsigned long *sp, unsigned long *pc);

} // namespace kernel

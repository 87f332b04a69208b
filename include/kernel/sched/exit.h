// Ending tasks and collecting what is left of them: do_exit and the group exit, the release
// of a dead task, the wait family's encodings and bodies, and the process-group orphan rules
// that job control uses.
#pragma once

#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>
#include <uapi/wait.h>

namespace kernel {

struct task_struct;
struct completion;
struct pid;

// exit_state values.
constexpr u32 EXIT_STATE_DEAD = 16;
constexpr u32 EXIT_STATE_ZOMBIE = 32;
constexpr u32 EXIT_STATE_TRACE = EXIT_STATE_ZOMBIE | EXIT_STATE_DEAD;

// The status words wait reports.
constexpr int
wait_status_exited(int code)
{
	return (code & 0xff) << 8;
}
constexpr int
wait_status_stopped(int signal)
{
	return (signal << 8) | 0x7f;
}
constexpr int wait_status_continued = 0xffff;

// Ends the current task with the exit code (a wait status); never returns. May sleep.
[[noreturn]] void do_exit(long code);
// Completes done (when given) and ends the current task.
[[noreturn]] void complete_and_exit(completion *done, long code);
// Ends every thread of the current group; the group's exit code wins when it is exiting.
[[noreturn]] void group_exit(int code);
// The same under the name the signal code's delivery calls it by.
[[noreturn]] void do_group_exit(int code);

// Unlinks a dead task (EXIT_STATE_DEAD, done with do_exit) and drops the lists' reference
// after an RCU grace period. Call once per task, with interrupts on.
void task_release(task_struct *dead);

// Wakes the waiters of the parent's group for the child's event.
void wake_parent_waiters(task_struct *child, task_struct *parent);

// The process-group rules of job control. pgrp_session: the session of a group, or null.
[[nodiscard]] pid *pgrp_session(pid *pgrp);
[[nodiscard]] bool current_pgrp_orphaned();
[[nodiscard]] bool pgrp_will_be_orphaned(pid *pgrp, task_struct *ignored);
void orphaned_pgrp_kill(task_struct *task, task_struct *parent);

// The system calls.
[[nodiscard]] [[noreturn]] long sys_exit(long code);
[[nodiscard]] [[noreturn]] long sys_exit_group(long code);
[[nodiscard]] long sys_wait4(int pid, user_ptr<int> status, u32 options, user_ptr<void> usage);
[[nodiscard]] long sys_waitpid(int pid, user_ptr<int> status, u32 options);
[[nodiscard]] long sys_waitid(int which, int id, user_ptr<void> info, u32 options,
			      user_ptr<void> usage);

} // namespace kernel

// System V IPC as the rest of the kernel meets it: the ipc(2) system call, through which
// o32 user space reaches every semaphore, message-queue and shared-memory call, and the
// hooks of fork and exit.
#pragma once

#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>

namespace kernel {

struct task_struct;

// ipc(2): call in the low 16 bits of call, its version in the high 16; the result of the
// call or a negative error (-ENOSYS for an unknown call). May sleep.
[[nodiscard]] long sys_ipc(u32 call, int first, int second, int third, user_ptr<void> ptr,
			   long fifth);

// Fork: with CLONE_SYSVSEM the child shares the caller's semaphore undo entries (made for
// the caller first when it has none), else it has none. 0 or -ENOMEM. May sleep.
[[nodiscard]] int sem_copy_undo_list(u32 clone_flags, task_struct *child);
// Exit: drops the task's share of its undo entries; the last sharer applies them. May sleep.
void sem_exit_undo(task_struct *task);
// Exit: the task no longer counts as the creator of its segments; with forced removal on,
// those without attachments go. May sleep.
void shm_exit_task(task_struct *task);

} // namespace kernel

// Task creation: the copier that builds a new task from the current one under a set of
// clone flags, its wrapper that starts the child, the kernel-thread entry, the task
// counters and limits, the release of a task record and the boot-time caches.
#pragma once

#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>
#include <uapi/ptrace.h>
#include <uapi/sched.h>

namespace kernel {

struct task_struct;
struct sighand_table;
struct fd_table;

// Tasks linked with a pid other than 0, and their limit ("threads-max").
extern u32 thread_count;
extern u32 thread_limit;
// Successful copies since boot.
extern unsigned long fork_total;
// Thread-group leaders; process_count() reads it, the release code decrements it.
extern u32 process_counter;
[[nodiscard]] u32 process_count();

// Creates and starts a task. stack_start is the child's user stack pointer (0: the
// parent's) or, for a kernel thread, the function; stack_size is 0 or the function's
// argument. The child's pid in the caller's namespace, or a negative error. May sleep
// (a vfork parent sleeps until the child releases the address space).
[[nodiscard]] long fork_task(u32 clone_flags, u32 stack_start, u32 stack_size,
			     user_ptr<s32> parent_tid, user_ptr<s32> child_tid);
// The new task, not yet runnable, or an error pointer. May sleep.
[[nodiscard]] task_struct *fork_copy_task(u32 clone_flags, u32 stack_start, u32 stack_size,
					  user_ptr<s32> child_tid, int trace_event);
// Starts a kernel thread running fn(arg) with the extra clone flags; its pid or an error.
[[nodiscard]] long kthread_fork(int (*fn)(void *), void *arg, unsigned long flags);

// References to a task record. The record starts with two: one dropped when the task is
// reaped, one after its last switch away. The last put frees it.
void get_task_struct(task_struct *task);
void put_task_struct(task_struct *task);
void __put_task_struct(task_struct *task);
// Frees the kernel stack and the record.
void free_task(task_struct *task);
// Drops a reference to an action table; the last frees it.
void sighand_put(sighand_table *table);
// A private copy of src's actions (a reference count of 1), or null without memory.
[[nodiscard]] sighand_table *sighand_table_copy(const sighand_table *src);
// Writes the overflow marker into the first word above the task's thread_info.
constexpr u32 STACK_END_MAGIC = 0x57ac6e9d;
void task_stack_end_mark(task_struct *task);
[[nodiscard]] bool task_stack_end_corrupted(task_struct *task);

// Start-up: the "task_struct" cache and the limits it implies, then the caches of the
// records a task shares (signal actions and state, files, fs, mm_struct, areas, nsproxy).
void task_cache_init(unsigned long ram_pages);
void process_caches_init();

// The system calls.
[[nodiscard]] long sys_set_tid_address(user_ptr<s32> tidptr);
[[nodiscard]] long sys_unshare(u32 flags);

} // namespace kernel

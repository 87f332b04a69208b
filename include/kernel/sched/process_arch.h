// The processor half of task creation and program start, called by the task code.
#pragma once

#include <kernel/sched/task_state.h>
#include <kernel/types.h>

namespace kernel {

struct exception_frame;
struct thread_info;
struct thread_arch_state;

// The new task's register state: a kernel thread (TF_KTHREAD) starts in its trampoline
// running fn = usp with argument arg; a user task returns 0 from the system call with a
// copy of the parent's user frame, on usp when it is not 0. Returns 0.
[[nodiscard]] int thread_copy_arch_state(u32 clone_flags, u32 usp, u32 arg, task_struct *p);
// A frame for a new user program at pc with stack pointer sp: user mode, FPU off.
void thread_start_user(exception_frame *frame, u32 pc, u32 sp);
// Nothing to release or reset on this processor.
void thread_exit_arch();
void thread_flush_arch();
// The user frame at the top of the task's kernel stack.
exception_frame *task_user_frame(task_struct *task);
thread_info *task_thread_info(task_struct *task);
thread_arch_state *task_thread_arch_state(task_struct *task);
// Where a sleeping task resumes (0 when unknown), for /proc's wchan.
[[nodiscard]] u32 task_saved_pc_get(task_struct *task);
[[nodiscard]] u32 task_wchan_get(task_struct *task);
// The stack top of a new program: less a random value below 4096 unless the task asked
// for a fixed layout, then 8-byte aligned.
[[nodiscard]] u32 stack_top_align_random(u32 top);
[[nodiscard]] const char *machine_name_get();

} // namespace kernel

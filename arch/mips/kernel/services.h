// Services of parts of the kernel that are not built yet, referenced weakly by the
// exception code; each caller tests for null and says what happens without the service.
#pragma once

#include <asm/exception_frame.h>
#include <asm/processor.h>
#include <kernel/extable.h>
#include <kernel/sched.h>
#include <kernel/task_ident.h>
#include <kernel/types.h>
#include <kernel/user_ptr.h>

namespace kernel {

// The board's interrupt dispatcher; without it a pending line is masked in Status so that
// it cannot interrupt again.
[[gnu::weak]] void board_irq_dispatch();

// The scheduler and signal delivery of the return to user mode, the first half of a new
// task's start, and the tracer's report of a system-call exit. No user task exists without
// them, so without them the return path has no such work to serve.
[[gnu::weak]] void schedule();
[[gnu::weak]] void signal_notify_resume(exception_frame *frame, void *unused, u32 flags);
[[gnu::weak]] void sched_fork_tail(task_struct *prev);
[[gnu::weak]] void syscall_trace_end(exception_frame *frame);

// Stores to user memory; without them no user task exists whose memory could be written.
[[gnu::weak]] size_t copy_to_user(user_ptr<void> to, const void *from, size_t n);

// The processor state of a task record (its saved FPU context); without the scheduler's task
// records no task ever gives the FPU up, so there is no saved context to reload.
[[gnu::weak]] thread_arch_state *task_thread_arch_state(task_struct *task);

// Ends the current task; without tasks an oops has nothing to end and panics instead.
[[gnu::weak]] void do_exit(long code);
// Signals for user-mode faults; without them no user task exists to receive one.
[[gnu::weak]] void force_sig(int signal, task_struct *task);

// The die notifier chain of the infrastructure (0x8001 = stop); without it nobody listens.
[[gnu::weak]] int die_notifier_notify(int action, const char *message, exception_frame *frame,
				      long error, int trap, int signal);
// Names and numbers of tasks for reports; without them there is no task to name.
[[gnu::weak]] const char *task_comm(task_struct *task);
[[gnu::weak]] int __task_pid_nr_ns(task_struct *task, pid_kind kind, pid_namespace *ns);

// The modules' bus-error tables; without the module loader no module has one.
[[gnu::weak]] const extable_entry *module_dbe_search(unsigned long addr);

// "Modules linked in:" of the module loader; without it no module is loaded.
[[gnu::weak]] void modules_list_print();

// The system calls' callees in other subsystems; without them the call fails with ENOSYS.
[[gnu::weak]] long fork_task(u32 clone_flags, u32 new_stack, u32 stack_size,
			     user_ptr<s32> parent_tid, user_ptr<s32> child_tid);
[[gnu::weak]] int pipe_create_fds(int *fds, int flags);
[[gnu::weak]] long mmap_by_page_offset(u32 address, u32 length, u32 prot, u32 flags, int fd,
				       u32 page_offset);
// The tracer's report of a system-call entry; without it nothing traces, and the call goes
// on with the number it was given.
[[gnu::weak]] long syscall_trace_begin(exception_frame *frame, long number);

} // namespace kernel

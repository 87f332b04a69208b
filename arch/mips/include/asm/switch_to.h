// The register-level context switch and the floating-point context of a task.
#pragma once

#include <asm/cpu_data.h>
#include <asm/processor.h>
#include <asm/thread_flags.h>
#include <asm/thread_info.h>
#include <kernel/types.h>

namespace kernel {

extern "C" {
// Saves the running task's callee-saved registers and Status into prev, and continues in
// next: gp = next_ti, its registers, entry_kernel_sp = next_ti + 8192 - 32, Status from next
// except the live interrupt mask and IE. fpu_mode > 0 first clears CU1 in the user frame of
// the running task's stack and saves its FPU context into prev (the FPU must exist);
// fpu_mode < 0 (a vector context) saves nothing more on this processor. Returns, once
// something switches back, the task of the thread_info that was running (the previous task).
task_struct *resume(thread_arch_state *prev, thread_arch_state *next, thread_info *next_ti,
		    int fpu_mode);

// The FPU context: the even registers and FCSR, saved or loaded (CU1 must be set).
void fpu_context_save(mips_fpu_context *context);
void fpu_context_load(const mips_fpu_context *context);
// A task's first use of the FPU: CU1 set, FCSR 0, every register 0xffffffff (signalling NaN).
void fpu_context_init();
}

// The task-level forms, for any task record that embeds its thread_arch_state as `thread`.
template <typename Task>
Task *
task_context_switch(Task *prev, Task *next, thread_info *next_ti, int fpu_mode)
{
	// A traced task's watch points follow it onto the processor.
	if (next_ti->flags & thread_flag::watch_armed)
		watch_registers_install(next);
	return static_cast<Task *>(resume(&prev->thread, &next->thread, next_ti, fpu_mode));
}

template <typename Task>
void
_save_fp(Task *task)
{
	fpu_context_save(&task->thread.fpu);
}

template <typename Task>
void
fpu_context_restore(Task *task)
{
	fpu_context_load(&task->thread.fpu);
}

} // namespace kernel

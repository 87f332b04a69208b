// The coprocessor-unusable exception for coprocessor 1 on a processor with an FPU: the task
// gets the FPU now. A first use starts from the initial context; a task that used the FPU
// before but lost it (the context switch saves the context and clears CU1 in its user frame)
// has its saved context reloaded. Nothing else ever loads FPU registers, so whatever the live
// registers hold belongs to the task that owns them (thread_flags bit 16).
#include <asm/cpu_data.h>
#include <asm/fpu.h>
#include <asm/mipsregs.h>
#include <asm/switch_to.h>
#include <asm/thread_flags.h>
#include <asm/thread_info.h>
#include <kernel/sched.h>

#include "services.h"

namespace kernel {

namespace {

// The saved context of a task that gave up the FPU, or null while the task records carry
// none (no scheduler: no task ever gives it up).
mips_fpu_context *
saved_context_of(task_struct *task)
{
	thread_arch_state *state = task_thread_arch_state ? task_thread_arch_state(task) : nullptr;
	return state ? &state->fpu : nullptr;
}

} // namespace

bool
fpu_lazy_grant(exception_frame *frame)
{
	thread_info *ti = current_thread_info();
	task_struct *task = ti->task;
	if (!cpu_has(cpu_option::fpu) || !task || !(ti->flags & thread_flag::fpu_32bit_registers))
		return false;
	if (!(task->task_flags & TF_USED_MATH)) {
		fpu_context_init();
		task->task_flags |= TF_USED_MATH;
	} else if (!(ti->flags & thread_flag::used_fpu)) {
		// Granting the FPU without the task's own context would hand it another
		// task's registers.
		mips_fpu_context *saved = saved_context_of(task);
		if (!saved)
			return false;
		write_c0_status(read_c0_status() | cp0::st_cu1);
		fpu_context_load(saved);
	}
	// The frame's Status is what the return from the exception restores.
	frame->status |= cp0::st_cu1;
	ti->flags |= thread_flag::used_fpu;
	return true;
}

} // namespace kernel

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
#include <kernel/sched/process_arch.h>
#include <kernel/sched/sched.h>

namespace kernel {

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
		// The task gave the FPU up: its own registers come back from its record.
		write_c0_status(read_c0_status() | cp0::st_cu1);
		fpu_context_load(&task_thread_arch_state(task)->fpu);
	}
	// The frame's Status is what the return from the exception restores.
	frame->status |= cp0::st_cu1;
	ti->flags |= thread_flag::used_fpu;
	return true;
}

} // namespace kernel

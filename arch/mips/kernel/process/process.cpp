// The processor half of task creation and program start: the register state a new task
// starts from (a kernel thread enters kthread_return with its function in s0 and argument in
// s1; a forked user task enters fork_return with a copy of its parent's user frame), the
// user-mode frame of a freshly executed program, and the saved-PC reports of sleeping tasks.
#include <asm/cpu_data.h>
#include <asm/exception_frame.h>
#include <asm/fpu.h>
#include <asm/mipsregs.h>
#include <asm/switch_to.h>
#include <asm/thread_flags.h>
#include <asm/thread_info.h>
#include <kernel/mm/mm_init.h>
#include <kernel/random.h>
#include <kernel/sched/preempt.h>
#include <kernel/sched/process_arch.h>
#include <kernel/sched/sched.h>
#include <lib/string.h>
#include <uapi/sched.h>

extern "C" void fork_return();
extern "C" void kthread_return();

namespace kernel {

namespace {

constexpr u32 ST_CU2 = 1u << 30;
constexpr u32 ST_FR = 1u << 26;
constexpr u32 KSU_USER = 0x10;
constexpr u32 USER_ADDR_LIMIT = 0x80000000;
// The vector-unit state bits of thread_flags (none on this processor, cleared all the same).
constexpr u32 TIF_MSA_BITS = (1u << 29) | (1u << 30);

exception_frame *
stack_user_frame(void *stack_base)
{
	return reinterpret_cast<exception_frame *>(static_cast<char *>(stack_base) + thread_size -
						   stack_top_reserve - sizeof(exception_frame));
}

} // namespace

thread_info *
task_thread_info(task_struct *task)
{
	return static_cast<thread_info *>(task->kernel_stack);
}

thread_arch_state *
task_thread_arch_state(task_struct *task)
{
	return &task->thread;
}

exception_frame *
task_user_frame(task_struct *task)
{
	return stack_user_frame(task->kernel_stack);
}

int
thread_copy_arch_state(u32 clone_flags, u32 usp, u32 arg, task_struct *p)
{
	task_struct *parent = get_current();
	thread_info *parent_ti = current_thread_info();
	thread_info *ti = task_thread_info(p);
	p->tid_set_address = 0;
	p->tid_clear_address = 0;

	// The live FPU registers are the parent's own: the child's copy comes from them.
	preempt_disable();
	if (cpu_has(cpu_option::fpu) && (parent_ti->flags & thread_flag::used_fpu))
		_save_fp(parent);
	preempt_enable();

	exception_frame *frame = stack_user_frame(p->kernel_stack);
	const u32 status = read_c0_status() & ~(cp0::st_cu1 | ST_CU2);
	p->thread.cp0_status = status;
	p->thread.reg29 = u32(reinterpret_cast<uintptr_t>(frame));

	if (p->task_flags & TF_KTHREAD) {
		memset(frame, 0, sizeof(*frame));
		ti->addr_limit = 0;
		p->thread.reg16 = usp;	// the function
		p->thread.reg17 = arg;
		p->thread.reg31 = u32(reinterpret_cast<uintptr_t>(&kthread_return));
		frame->status = status | cp0::st_exl;
		return 0;
	}

	*frame = *stack_user_frame(parent->kernel_stack);
	frame->regs[7] = 0;	// a3: no error
	frame->regs[2] = 0;	// v0: the child's result
	if (usp)
		frame->regs[29] = usp;
	ti->addr_limit = USER_ADDR_LIMIT;
	p->thread.reg31 = u32(reinterpret_cast<uintptr_t>(&fork_return));
	frame->status &= ~(cp0::st_cu1 | ST_CU2);
	ti->flags &= ~(thread_flag::used_fpu | TIF_MSA_BITS);
	if (clone_flags & CLONE_SETTLS)
		ti->tls = stack_user_frame(parent->kernel_stack)->regs[7];
	return 0;
}

void
thread_start_user(exception_frame *frame, u32 pc, u32 sp)
{
	u32 status = frame->status;
	status &= ~(cp0::st_cu0 | cp0::st_cu1 | ST_FR | cp0::st_ksu);
	frame->status = status | KSU_USER;
	task_struct *task = get_current();
	if (task)
		task->task_flags &= ~TF_USED_MATH;
	thread_info *ti = current_thread_info();
	// A new program has its misaligned accesses emulated until it asks otherwise (sysmips).
	ti->flags = (ti->flags & ~(thread_flag::used_fpu | TIF_MSA_BITS)) | thread_flag::fix_unaligned;
	frame->epc = pc;
	frame->regs[29] = sp;
}

void
thread_exit_arch()
{
}

void
thread_flush_arch()
{
}

// Where a sleeping task will resume: fork_return for a task that has not run yet. The
// scheduler's prologue is not analysed on this build, so other tasks report 0.
u32
task_saved_pc_get(task_struct *task)
{
	const u32 ra = task->thread.reg31;
	if (ra == u32(reinterpret_cast<uintptr_t>(&fork_return)))
		return ra;
	return 0;
}

u32
task_wchan_get(task_struct *task)
{
	if (!task || task == get_current() || task->run_state == TASK_RUNNING ||
	    !task->kernel_stack)
		return 0;
	return task_saved_pc_get(task);
}

u32
stack_top_align_random(u32 top)
{
	task_struct *task = get_current();
	if (randomize_va_space && !(task && (task->personality & ADDR_NO_RANDOMIZE)))
		top -= get_random_int() & 0xfff;
	return top & ~7u;
}

const char *
machine_name_get()
{
	return "Unknown";
}

} // namespace kernel

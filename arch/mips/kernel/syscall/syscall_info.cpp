// The snapshot of a task's system call. The entry saves the first four arguments in the
// frame's a0-a3 and copies arguments 5 to 8 from the user stack into the frame's
// argument-save words, so the snapshot reads only the frame: a read through the user stack
// pointer would look in the reader's address space, not the task's. An indirect call (number
// 4000) names the real call in a0 until the entry has shifted its arguments down and stored
// the real number in v0.
#include <asm/exception_frame.h>
#include <asm/ptrace.h>
#include <uapi/errno.h>
#include <kernel/sched/process_arch.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/task_state.h>
#include <kernel/sched/syscall_info.h>

namespace kernel {

namespace {

constexpr u32 indirect_call = 4000;
constexpr unsigned args_max = 6;

// Argument i of the call whose arguments start at word first (1 for an indirect call).
unsigned long
frame_argument(const exception_frame *frame, unsigned first, unsigned i)
{
	const unsigned word = first + i;
	return word < 4 ? frame->regs[4 + word] : frame->arg_save[word];
}

} // namespace

int
task_syscall_info_get(task_struct *task, long *nr, unsigned long *args, unsigned nr_args,
		      unsigned long *sp, unsigned long *pc)
{
	if (nr_args > args_max)
		return -EINVAL;
	if (task != get_current() && task->run_state == TASK_RUNNING)
		return -EAGAIN;
	if (!task->mm)
		return -EAGAIN;
	const exception_frame *frame = task_user_frame(task);
	*sp = frame->regs[29];
	*pc = frame->epc;
	if (frame_exccode(frame) != exc_code::syscall) {
		*nr = -1;
		return 0;
	}
	unsigned first = 0;
	*nr = long(frame->regs[2]);
	if (frame->regs[2] == indirect_call) {
		*nr = long(frame->regs[4]);
		first = 1;
	}
	for (unsigned i = 0; i < nr_args; i++)
		args[i] = frame_argument(frame, first, i);
	return 0;
}

} // namespace kernel

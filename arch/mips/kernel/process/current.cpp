// The current task and its preemption count, both reached through the thread information
// that gp points at while kernel code runs.
#include <asm/thread_info.h>
#include <kernel/sched/preempt.h>
#include <kernel/sched/sched.h>

namespace kernel {

thread_info *
current_thread_info()
{
	return gp_thread_info();
}

// Null until the scheduler gives the boot task its task record.
task_struct *
get_current()
{
	return current_thread_info()->task;
}

u32
preempt_count()
{
	return u32(current_thread_info()->preempt_count);
}

void
preempt_count_set(u32 count)
{
	current_thread_info()->preempt_count = s32(count);
}

} // namespace kernel

// The current task, reached through the thread information that gp points at while kernel
// code runs.
#include <asm/thread_info.h>
#include <kernel/sched/sched.h>

namespace kernel {

// Null until the scheduler gives the boot task its task record.
task_struct *
get_current()
{
	return gp_thread_info()->task;
}

} // namespace kernel

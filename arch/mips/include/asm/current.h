// The running task: the first word of the thread information gp points at, read in line
// since nearly every path asks for it (null before the scheduler gives the boot context its
// record).
#pragma once

#include <asm/thread_info.h>

namespace kernel {

struct task_struct;

inline task_struct *
get_current()
{
	return gp_thread_info()->task;
}

} // namespace kernel

// The running thread's preemption count, read and written in line: bottom-half and
// preemption nesting change it on every packet and lock, so a call costs more than the work.
#pragma once

#include <asm/thread_info.h>
#include <kernel/types.h>

namespace kernel {

inline u32
preempt_count()
{
	return u32(gp_thread_info()->preempt_count);
}

// Puts the running thread's count back, where a callee left it unbalanced.
inline void
preempt_count_set(u32 count)
{
	gp_thread_info()->preempt_count = s32(count);
}

} // namespace kernel

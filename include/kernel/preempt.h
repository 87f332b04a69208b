// The current thread's preemption count and the context bits kept in it.
#pragma once

#include <kernel/types.h>

namespace kernel {

enum : u32 {
	SOFTIRQ_OFFSET = 0x100,		// set while soft interrupts are being served
	HARDIRQ_MASK = 0xf0000,
	NMI_MASK = 0x100000,
};

u32 preempt_count();
// Puts the running thread's count back, where a callee left it unbalanced.
void preempt_count_set(u32 count);

} // namespace kernel

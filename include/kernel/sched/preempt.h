// The current thread's preemption count and the context bits kept in it:
//
//	bits 0-7	preemption nesting		unit 0x1
//	bits 8-15	softirq: 0x100 while softirq handlers run, 0x200 per bottom-half disable
//	bits 16-19	hard-interrupt nesting		unit 0x10000
//	bit 20		non-maskable interrupt
//	bit 21		preempt-active flag of the scheduler
//
// The word lives in the thread information at the base of the kernel stack.
#pragma once

#include <asm/preempt.h>
#include <kernel/types.h>
#include <lib/env.h>

namespace kernel {

// The context bits (PREEMPT_MASK and the rest) are the library's environment (lib/env.h).

inline void
preempt_count_add(u32 value)
{
	preempt_count_set(preempt_count() + value);
	__asm__ volatile("" ::: "memory");
}

inline void
preempt_count_sub(u32 value)
{
	__asm__ volatile("" ::: "memory");
	preempt_count_set(preempt_count() - value);
}

// The kernel is not preemptible: these only count, so that context checks see the nesting.
inline void preempt_disable() { preempt_count_add(1); }
inline void preempt_enable() { preempt_count_sub(1); }

} // namespace kernel

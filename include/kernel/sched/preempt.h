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

namespace kernel {

enum : u32 {
	PREEMPT_MASK = 0xff,
	SOFTIRQ_MASK = 0xff00,
	SOFTIRQ_OFFSET = 0x100,		// set while soft interrupts are being served
	SOFTIRQ_DISABLE_OFFSET = 0x200,	// one bottom-half disable
	HARDIRQ_OFFSET = 0x10000,
	HARDIRQ_MASK = 0xf0000,
	NMI_OFFSET = 0x100000,
	NMI_MASK = 0x100000,
	PREEMPT_ACTIVE = 0x200000,
};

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

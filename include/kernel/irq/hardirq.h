// Which context the processor runs in, as the preemption count records it.
#pragma once

#include <kernel/sched/preempt.h>

namespace kernel {

// The soft-interrupt byte of the count: serving soft interrupts or having them disabled.
constexpr u32 SOFTIRQ_COUNT_MASK = 0xff00;

// Inside a hard or soft interrupt, an NMI, or with soft interrupts disabled: no sleeping and
// no per-thread reserves.
inline bool
in_interrupt()
{
	return preempt_count() & (HARDIRQ_MASK | SOFTIRQ_COUNT_MASK | NMI_MASK);
}

} // namespace kernel

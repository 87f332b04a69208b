// Host stand-in for the processor's interrupt flags, so that kernel code which masks
// interrupts can run in host tests: one variable plays Status bit 0.
#pragma once

#include <kernel/types.h>

namespace kernel {

inline u32 host_status_ie = 1;

inline void arch_local_irq_disable() { host_status_ie = 0; }
inline void arch_local_irq_enable() { host_status_ie = 1; }
inline u32
arch_local_irq_save()
{
	u32 flags = host_status_ie;
	host_status_ie = 0;
	return flags;
}
inline void arch_local_irq_restore(u32 flags) { host_status_ie = flags & 1; }
inline bool arch_irqs_disabled() { return !host_status_ie; }

} // namespace kernel

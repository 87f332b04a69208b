// Interrupt flags through the Status register. Interrupts are off while Status bit 0 is
// clear; disabling clears bits 0-4 together (IE, EXL, ERL and the mode bits), so kernel code
// never runs with EXL left set by accident.
#pragma once

#include <asm/mipsregs.h>

namespace kernel {

// Each Status write is followed by three superscalar no-ops and an execution hazard barrier,
// so that the change has taken effect before the next instruction.
inline void
status_write_barriered(u32 v)
{
	__asm__ volatile("mtc0 %0, $12\n\tssnop\n\tssnop\n\tssnop\n\tehb" : : "r"(v) : "memory");
}

inline void
arch_local_irq_disable()
{
	status_write_barriered(read_c0_status() & ~cp0::st_irq_off_mask);
}

inline void
arch_local_irq_enable()
{
	status_write_barriered((read_c0_status() & ~cp0::st_irq_off_mask) | cp0::st_ie);
}

inline u32
arch_local_irq_save()
{
	u32 flags = read_c0_status();
	status_write_barriered(flags & ~cp0::st_irq_off_mask);
	return flags;
}

inline void
arch_local_irq_restore(u32 flags)
{
	status_write_barriered((read_c0_status() & ~cp0::st_irq_off_mask) | (flags & cp0::st_ie));
}

inline bool
arch_irqs_disabled()
{
	return !(read_c0_status() & cp0::st_ie);
}

} // namespace kernel

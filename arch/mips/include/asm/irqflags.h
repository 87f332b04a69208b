// Interrupt flags through the Status register. Interrupts are off while Status bit 0 is
// clear; disabling clears bits 0-4 together (IE, EXL, ERL and the mode bits), so kernel code
// never runs with EXL left set by accident.
//
// Kernel C code always runs with EXL, ERL and the mode bits clear: the boot entry clears
// them before the first C function, and every exception entry before it calls its handler.
// So di and ei (release 2), which change IE alone and atomically, do what the routines must:
// di leaves bits 0-4 clear, ei sets bit 0 with bits 1-4 clear. Being one read-modify-write,
// they also cannot lose an interrupt mask change made by a handler between a read and a
// write of Status.
#pragma once

#include <asm/mipsregs.h>

namespace kernel {

// The hazard sequence after each Status write: three superscalar no-ops and an execution
// hazard barrier, so that the change has taken effect before the next instruction.
#define STATUS_WRITE_HAZARD "ssnop\n\tssnop\n\tssnop\n\tehb"

inline void
status_write_barriered(u32 v)
{
	__asm__ volatile("mtc0 %0, $12\n\t" STATUS_WRITE_HAZARD : : "r"(v) : "memory");
}

inline void
irq_disable_sequence()
{
	__asm__ volatile("di\n\t" STATUS_WRITE_HAZARD : : : "memory");
}

inline void
irq_enable_sequence()
{
	__asm__ volatile("ei\n\t" STATUS_WRITE_HAZARD : : : "memory");
}

inline u32
irq_save_sequence()
{
	u32 flags;
	__asm__ volatile("di %0\n\t" STATUS_WRITE_HAZARD : "=r"(flags) : : "memory");
	return flags;
}

// IE from the saved word, everything else as it is now: di always (in the branch's delay
// slot), then ei when the word had IE set. No read and write of Status: an interrupt taken
// between the two (di's hazard leaves room for one) could change the mask bits, and the
// write would undo that. One hazard sequence serves both.
inline void
irq_restore_sequence(u32 flags)
{
	u32 ie;
	__asm__ volatile(".set push\n\t.set noreorder\n\t"
			 "andi %0, %1, 1\n\t"
			 "beqz %0, 1f\n\t"
			 " di\n\t"
			 "ei\n"
			 "1:\t" STATUS_WRITE_HAZARD "\n\t"
			 ".set pop"
			 : "=&r"(ie)
			 : "r"(flags)
			 : "memory");
}

// The routines. Code compiled for size calls one copy of each (arch/mips/lib/irqflags.cpp):
// in line, a save costs 20 bytes and a restore 32 at each of the hundreds of places that mask
// interrupts, a call 8. Code compiled for speed keeps them in line.
#ifdef __OPTIMIZE_SIZE__
void irq_disable_call();
void irq_enable_call();
[[nodiscard]] u32 irq_save_call();
void irq_restore_call(u32 flags);
#endif

inline void
arch_local_irq_disable()
{
#ifdef __OPTIMIZE_SIZE__
	irq_disable_call();
#else
	irq_disable_sequence();
#endif
}

inline void
arch_local_irq_enable()
{
#ifdef __OPTIMIZE_SIZE__
	irq_enable_call();
#else
	irq_enable_sequence();
#endif
}

// The whole Status word as it was; interrupts off afterwards.
inline u32
arch_local_irq_save()
{
#ifdef __OPTIMIZE_SIZE__
	return irq_save_call();
#else
	return irq_save_sequence();
#endif
}

// IE from the saved word, everything else as it is now.
inline void
arch_local_irq_restore(u32 flags)
{
#ifdef __OPTIMIZE_SIZE__
	irq_restore_call(flags);
#else
	irq_restore_sequence(flags);
#endif
}

inline bool
arch_irqs_disabled()
{
	return !(read_c0_status() & cp0::st_ie);
}

} // namespace kernel

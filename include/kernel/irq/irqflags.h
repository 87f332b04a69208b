// Interrupt masking for code outside the architecture: the architecture's Status-register
// routines under the names every subsystem uses.
#pragma once

#include <asm/irqflags.h>
#include <lib/lock_checks.h>

namespace kernel {

inline void local_irq_disable() { arch_local_irq_disable(); }
inline void local_irq_enable() { arch_local_irq_enable(); }
inline u32 local_irq_save() { return arch_local_irq_save(); }
inline void local_irq_restore(u32 flags) { arch_local_irq_restore(flags); }
inline bool irqs_disabled() { return arch_irqs_disabled(); }

// For functions that must run with interrupts disabled: reports when they are enabled.
inline void
assert_irqs_disabled()
{
	if (!irqs_disabled()) [[unlikely]]
		lock_report_irqs_enabled();
}

// Interrupts off for the lifetime of the guard, then back as they were.
class irq_guard {
public:
	irq_guard() : flags(local_irq_save()) {}
	~irq_guard() { local_irq_restore(flags); }
	irq_guard(const irq_guard &) = delete;
	irq_guard &operator=(const irq_guard &) = delete;

private:
	u32 flags;
};

} // namespace kernel

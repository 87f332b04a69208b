// Interrupt work: a function that code running where almost nothing is allowed asks to be run
// soon in interrupt context. This board has no interrupt to raise for it, so queued work runs
// from the next timer tick (or when irq_work_run is called).
#pragma once

#include <kernel/types.h>

namespace kernel {

enum : u32 {
	IRQ_WORK_PENDING = 1,	// queued, not yet started
	IRQ_WORK_BUSY = 2,	// queued or running
	IRQ_WORK_LAZY = 4,	// waits for the tick
};

struct irq_work {
	u32 flags;
	irq_work *next;		// the per-CPU lock-less list
	void (*func)(irq_work *work);
};

inline void
init_irq_work(irq_work *work, void (*func)(irq_work *))
{
	work->flags = 0;
	work->next = nullptr;
	work->func = func;
}

// True when this call queued the work, false when it was already pending. Any context.
bool irq_work_queue(irq_work *work);
// Runs the raised list, then the lazy list. Interrupts must be disabled.
void irq_work_run();
// The tick's share: the same, called from the per-tick processing with interrupts disabled.
void irq_work_from_tick();
// Returns once the work is neither queued nor running. With interrupts disabled nothing else
// can run it, so pending work is run here and then.
void irq_work_sync(irq_work *work);
// The architecture's hook for raising the work interrupt; this board has none.
void irq_work_raise_hook();

} // namespace kernel

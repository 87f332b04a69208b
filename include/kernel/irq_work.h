// Interrupt work: a function that code running where almost nothing is allowed asks to be run
// soon in interrupt context (from the next tick on this board).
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

// True when this call queued the work, false when it was already pending. Any context.
bool irq_work_queue(irq_work *work);

} // namespace kernel

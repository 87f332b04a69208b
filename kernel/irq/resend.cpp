// Replaying an edge that arrived while its line could not run it. The flow handlers leave
// IRQS_PENDING on such a line; when the line is started or enabled again, the interrupt is
// raised once more: by the chip's retrigger when the chip can, else in software, because an
// edge that is not replayed is gone for good (the hardware does not keep it the way it
// keeps a level). IRQS_REPLAY marks a replay in flight, so a second enable before it
// arrives does nothing.
#include <kernel/irq/irqflags.h>

#include "internals.h"

namespace kernel {

namespace {

// Lines whose replay is left to software; bit n for line n. Changed with interrupts off.
u32 software_replays;

} // namespace

void
irq_resend_check(irq_descriptor *desc, unsigned irq)
{
	// A level stays asserted in the hardware, which raises it again by itself.
	if (desc->status & IRQ_LEVEL) {
		desc->core_state &= ~IRQS_PENDING;
		return;
	}
	if ((desc->core_state & IRQS_REPLAY) || !(desc->core_state & IRQS_PENDING))
		return;
	desc->core_state = (desc->core_state & ~IRQS_PENDING) | IRQS_REPLAY;
	const irq_chip *chip = desc->data.chip;
	if (!chip->retrigger || !chip->retrigger(&desc->data))
		software_replays |= 1u << irq;
}

// Runs the replays that the resend check left to software, each as if its interrupt had
// just arrived. Called once the descriptor lock is released.
void
irq_replay_pending()
{
	irq_guard off;
	while (software_replays) {
		unsigned irq = unsigned(__builtin_ctz(software_replays));
		software_replays &= ~(1u << irq);
		irq_dispatch_number(irq);
	}
}

} // namespace kernel

// What the files of the interrupt core share and nobody else needs: the descriptor lock, the
// line primitives that change a line's state word, the event runner and the spurious,
// resend and thread services between the flow handlers and the installers.
#pragma once

#include <kernel/irq/interrupt.h>
#include <kernel/irq/irqdesc.h>

namespace kernel {

// Check bits of irq_descriptor_lock.
constexpr unsigned IRQ_LOCK_CHECK_GLOBAL = 0x1;	// refuse IRQ_CPU_COOKIE lines
constexpr unsigned IRQ_LOCK_CHECK_PERCPU = 0x2;	// with 0x1: accept only IRQ_CPU_COOKIE lines

// The descriptor of irq with interrupts disabled (the previous state in *flags) and, when
// bus is set, the chip's bus lock held; null for a number without descriptor or a line the
// check refuses.
irq_descriptor *irq_descriptor_lock(unsigned irq, u32 *flags, bool bus, unsigned check);
void irq_descriptor_unlock(irq_descriptor *desc, u32 flags, bool bus);
void irq_bus_lock(irq_descriptor *desc);
void irq_bus_sync_unlock(irq_descriptor *desc);

inline bool irqd_has(const irq_descriptor *desc, u32 bits) { return desc->data.state & bits; }
inline void irqd_set(irq_descriptor *desc, u32 bits) { desc->data.state |= bits; }
inline void irqd_clear(irq_descriptor *desc, u32 bits) { desc->data.state &= ~bits; }

// Line primitives; each changes the state word exactly as its comment in chip.cpp says.
unsigned irq_line_startup(irq_descriptor *desc, bool resend);
void irq_line_shutdown(irq_descriptor *desc);
void irq_line_enable(irq_descriptor *desc);
void irq_line_disable(irq_descriptor *desc);
void irq_line_unmask_threaded(irq_descriptor *desc);
void irq_line_percpu_enable(irq_descriptor *desc, unsigned cpu);
void irq_line_percpu_disable(irq_descriptor *desc, unsigned cpu);
int irq_set_trigger(irq_descriptor *desc, unsigned irq, unsigned type);
// One level less of disable nesting; the line is enabled again at depth 0.
void irq_enable_nested(irq_descriptor *desc, unsigned irq);

// The three primitives every interrupt passes, in line in the flow handlers.

// Sets IRQD_MASKED: mask_ack, else mask and then ack.
inline void
irq_line_mask_ack(irq_descriptor *desc)
{
	const irq_chip *chip = desc->data.chip;
	if (chip->mask_ack) {
		chip->mask_ack(&desc->data);
	} else {
		if (chip->mask)
			chip->mask(&desc->data);
		// Masking twice in a row changes nothing: a chip whose acknowledge is its mask
		// has been served by the one call.
		if (chip->ack && chip->ack != chip->mask)
			chip->ack(&desc->data);
	}
	irqd_set(desc, IRQD_MASKED);
}

// Sets IRQD_MASKED when the chip can mask.
inline void
irq_line_mask(irq_descriptor *desc)
{
	if (desc->data.chip->mask) {
		desc->data.chip->mask(&desc->data);
		irqd_set(desc, IRQD_MASKED);
	}
}

// Clears IRQD_MASKED when the chip can unmask.
inline void
irq_line_unmask(irq_descriptor *desc)
{
	if (desc->data.chip->unmask) {
		desc->data.chip->unmask(&desc->data);
		irqd_clear(desc, IRQD_MASKED);
	}
}

int irq_run_actions(irq_descriptor *desc, irq_action *action);
void irq_wake_action_thread(irq_descriptor *desc, irq_action *action);

// Runs the line's actions (through run, irq_run_actions or an in-line copy of it) with
// IRQD_IN_PROGRESS set; the combined result.
inline int
irq_run_event(irq_descriptor *desc, int (*run)(irq_descriptor *, irq_action *) = irq_run_actions)
{
	desc->core_state &= ~IRQS_PENDING;
	irqd_set(desc, IRQD_IN_PROGRESS);
	int res = run(desc, desc->action);
	irqd_clear(desc, IRQD_IN_PROGRESS);
	return res;
}

// Interrupts accepted on CPU 0 by every line.
extern u32 irq_cpu_total;

// Counts an accepted interrupt on the line and on the CPU.
inline void
irq_count(irq_descriptor *desc)
{
	(*desc->counter)++;
	irq_cpu_total++;
}
// "irq %d, desc: ..." and the named bits.
void irq_descriptor_dump(unsigned irq, irq_descriptor *desc);
// A warning of the core (source file, message); tests may stand in for the report.
void irq_warn(const char *file, int line, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
extern void (*irq_warn_hook)(const char *file, int line, const char *message);

// Spurious accounting, resend and the misrouted poll.
extern bool noirqdebug;
extern int irqfixup;
// The spurious detector's decision window, in interrupts.
constexpr u32 IRQ_DECISION_WINDOW = 100000;
void irq_note_result(unsigned irq, irq_descriptor *desc, int result);

// irq_note_result's common case in line: a claimed interrupt on a line that is not polled,
// without fix-up, inside the window only counts. Everything else takes the general path.
inline void
irq_note_result_fast(unsigned irq, irq_descriptor *desc, int result)
{
	if (result == IRQ_CLAIMED && !irqfixup && desc->spurious_count + 1 < IRQ_DECISION_WINDOW &&
	    !(desc->core_state & IRQS_POLLING) && !(desc->status & IRQ_POLLED)) {
		desc->spurious_count++;
		return;
	}
	irq_note_result(irq, desc, result);
}
void irq_resend_check(irq_descriptor *desc, unsigned irq);
// Runs the replays the resend check left to software; call with the descriptor unlocked.
void irq_replay_pending();
void irq_report_handlers(unsigned irq, irq_descriptor *desc, int result);

// Handler threads and the /proc hooks.
int irq_primary_wake(unsigned irq, void *cookie);
void irq_proc_add_line(unsigned irq, irq_descriptor *desc);
void irq_proc_add_handler(unsigned irq, irq_action *action);
void irq_proc_remove_handler(irq_action *action);

} // namespace kernel

// The interrupt descriptor: one per interrupt number in a static table of 32 that lives for
// the whole run. Descriptors are never created or freed, only marked allocated.
//
// Locking: the descriptor lock is interrupt masking on this single processor
// (irq_descriptor_lock); the action list, the state and the counters change only under it.
// The active-thread count and the threads-handled count are atomic because handler threads
// change them with interrupts enabled.
#pragma once

#include <kernel/irq/irq.h>
#include <kernel/sched/wait.h>
#include <lib/atomic.h>

namespace kernel {

struct irq_action;

// Core state bits (the descriptor's core state word).
constexpr u32 IRQS_AUTODETECT = 0x1;		// armed by auto-probing
constexpr u32 IRQS_SPURIOUS_OFF = 0x2;	// disabled by the spurious detector
constexpr u32 IRQS_POLLING = 0x8;		// being polled for misrouted interrupts
constexpr u32 IRQS_THREAD_MASKED = 0x20;	// one-shot: masked until the threads finish
constexpr u32 IRQS_REPLAY = 0x40;		// a resend was issued and has not arrived yet
constexpr u32 IRQS_WAITING = 0x80;		// auto-probing: no interrupt seen yet
constexpr u32 IRQS_PENDING = 0x200;		// an interrupt came while the line could not run it
constexpr u32 IRQS_ASLEEP = 0x800;		// suspended (nothing in this build sets it)

struct irq_descriptor {
	irq_data data;
	u32 *counter;			// this line's interrupts on CPU 0
	irq_flow_handler handle_irq;
	irq_action *action;		// first of the line's actions, in installation order
	u32 status;			// settings: IRQ_* and the trigger bits
	u32 core_state;			// IRQS_*
	u32 depth;			// disable nesting; 0 = enabled
	u32 wake_depth;
	// The spurious detector's fields.
	u32 spurious_count;		// interrupts in the current window of 100000
	unsigned long last_unhandled;	// jiffies
	u32 unhandled_count;
	atomic_t threads_handled;
	u32 threads_handled_last;	// bit 31: a verdict is deferred to the next interrupt
	irq_cpu_mask *percpu_enabled;
	u32 threads_oneshot;		// threads woken and not yet finished, one bit each
	atomic_t threads_active;
	wait_queue_head wait_for_threads;
	void *proc_dir;			// always empty in this build
	int parent_irq;
	module *owner;
	const char *name;		// the flow handler's name in /proc/interrupts
};

// The descriptor of irq, or null for 32 and above.
[[nodiscard]] irq_descriptor *irq_to_desc(unsigned irq);

inline irq_descriptor *
irq_data_to_desc(irq_data *data)
{
	return reinterpret_cast<irq_descriptor *>(data);
}
static_assert(__builtin_offsetof(irq_descriptor, data) == 0);

// Interrupts counted on a line: in total and on one CPU; 0 for 32 and above.
u32 irq_total_count(unsigned irq);
u32 irq_cpu_count(unsigned irq, unsigned cpu);

// Interrupts accepted on CPU 0 by every line (the /proc/stat total).
u32 irq_cpu_total_count();

} // namespace kernel

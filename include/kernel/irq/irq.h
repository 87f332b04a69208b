// Interrupt lines as controllers and board code see them: the per-line record handed to a
// controller's operations, the controller operation table, the line's settings and state
// bits, the flow handlers and the set-up calls that give a line its chip and flow handler.
// Handlers themselves are installed through <kernel/interrupt.h>.
#pragma once

#include <kernel/types.h>

namespace kernel {

// The system has exactly 32 interrupt numbers; 32 and above have no descriptor.
constexpr unsigned NR_IRQS = 32;

struct irq_chip;
struct irq_descriptor;
struct irq_domain;
struct irq_seq;
struct module;

// Trigger types, in bits 0-3 of a line's settings, its irq_data state and request flags.
constexpr u32 IRQ_REQ_TRIGGER_NONE = 0x0;
constexpr u32 IRQ_REQ_TRIGGER_RISING = 0x1;
constexpr u32 IRQ_REQ_TRIGGER_FALLING = 0x2;
constexpr u32 IRQ_REQ_TRIGGER_BOTH = 0x3;
constexpr u32 IRQ_REQ_TRIGGER_HIGH = 0x4;
constexpr u32 IRQ_REQ_TRIGGER_LOW = 0x8;
constexpr u32 IRQ_REQ_TRIGGER_MASK = 0xf;
constexpr u32 IRQ_TRIGGER_PROBE = 0x10;	// set_type asked to arm a line for auto-probing

// A line's settings (the descriptor's status word).
constexpr u32 IRQ_LEVEL = 0x100;		// level-triggered: no software resend
constexpr u32 IRQ_PER_CPU = 0x200;
constexpr u32 IRQ_NOPROBE = 0x400;		// excluded from auto-probing
constexpr u32 IRQ_NOREQUEST = 0x800;		// handlers may not be requested
constexpr u32 IRQ_NOAUTOEN = 0x1000;		// the first handler leaves the line disabled (depth 1)
constexpr u32 IRQ_PINNED = 0x2000;
constexpr u32 IRQ_TASKCTX_MOVE = 0x4000;
constexpr u32 IRQ_NESTED = 0x8000;		// demultiplexed by a threaded parent
constexpr u32 IRQ_NOTHREAD = 0x10000;		// never forced into a thread
constexpr u32 IRQ_CPU_COOKIE = 0x20000;	// per-CPU cookies: ordinary request and free refuse it
constexpr u32 IRQ_POLLED = 0x40000;		// excluded from spurious detection and polling
constexpr u32 IRQ_CHANGEABLE_MASK = 0x7ff0f;	// what irq_modify_status may change

// The irq_data state word.
constexpr u32 IRQD_TRIGGER_MASK = 0xf;
constexpr u32 IRQD_PINNED = 0x400;
constexpr u32 IRQD_PER_CPU = 0x800;
constexpr u32 IRQD_LEVEL = 0x2000;
constexpr u32 IRQD_WAKEUP_ON = 0x4000;
constexpr u32 IRQD_TASKCTX_MOVE = 0x8000;
constexpr u32 IRQD_DISABLED = 0x10000;
constexpr u32 IRQD_MASKED = 0x20000;
constexpr u32 IRQD_IN_PROGRESS = 0x40000;	// the line's handlers are running
constexpr u32 IRQD_WAKEUP_ARMED = 0x80000;	// never set in this build

// Flags of an irq_chip.
constexpr u32 CHIP_SET_TYPE_MASKED = 0x1;	// set_type only with the line masked
constexpr u32 CHIP_EOI_IF_HANDLED = 0x2;	// eoi only after handlers ran
constexpr u32 CHIP_SKIP_SET_WAKE = 0x10;
constexpr u32 CHIP_ONESHOT_SAFE = 0x20;	// one-shot masking is not needed
constexpr u32 CHIP_EOI_THREADED = 0x40;	// eoi when the thread side unmasks

// Bit n for CPU n; only CPU 0 exists.
using irq_cpu_mask = u32;

// The part of a descriptor that controller operations receive; it leads to the descriptor.
struct irq_data {
	u32 mask;		// for controller code; the core never reads it
	u32 irq;
	u32 hwirq;		// the line's number inside its domain
	int node;
	u32 state;		// IRQD_*
	const irq_chip *chip;
	irq_domain *domain;
	void *handler_data;
	void *chip_data;
	void *msi_desc;		// always empty here
	irq_cpu_mask affinity;
};

// The operations of one interrupt controller. Every slot may be null, and the core then
// does what each line primitive says (enable falls back to unmask, shutdown to disable or
// mask, ...). startup returns non-zero when an interrupt is already pending; set_type
// returns 0 (the core records the type), 1 (the chip updated the state itself) or an error.
struct irq_chip {
	const char *name;
	unsigned (*startup)(irq_data *data);
	void (*shutdown)(irq_data *data);
	void (*enable)(irq_data *data);
	void (*disable)(irq_data *data);
	void (*ack)(irq_data *data);
	void (*mask)(irq_data *data);
	void (*mask_ack)(irq_data *data);
	void (*unmask)(irq_data *data);
	void (*eoi)(irq_data *data);
	int (*set_affinity)(irq_data *data, const irq_cpu_mask *mask, bool force);
	int (*retrigger)(irq_data *data);
	int (*set_type)(irq_data *data, unsigned type);
	int (*set_wake)(irq_data *data, unsigned on);
	void (*bus_lock)(irq_data *data);
	void (*bus_sync_unlock)(irq_data *data);
	// Never called by this build's core.
	void (*cpu_online)(irq_data *data);
	void (*cpu_offline)(irq_data *data);
	void (*suspend)(irq_data *data);
	void (*resume)(irq_data *data);
	void (*pm_shutdown)(irq_data *data);
	void (*calc_mask)(irq_data *data);
	// The chip column of /proc/interrupts, in place of the name.
	void (*print_chip)(irq_data *data, irq_seq *m);
	int (*request_resources)(irq_data *data);
	void (*release_resources)(irq_data *data);
	u32 flags;		// CHIP_*
};

// A flow handler: acknowledges, masks and unmasks a line around its actions. Called with
// interrupts disabled.
using irq_flow_handler = void (*)(unsigned irq, irq_descriptor *desc);

// The chip of every line at start-up (no flow handler or handler can be installed on it),
// and the chip of lines that need no controller action.
extern const irq_chip no_irq_chip;
extern const irq_chip dummy_irq_chip;

// Flow handlers.
void handle_simple_irq(unsigned irq, irq_descriptor *desc);
void handle_level_irq(unsigned irq, irq_descriptor *desc);
void handle_edge_irq(unsigned irq, irq_descriptor *desc);
void handle_fasteoi_irq(unsigned irq, irq_descriptor *desc);
void irq_flow_percpu(unsigned irq, irq_descriptor *desc);
void irq_flow_unhandled(unsigned irq, irq_descriptor *desc);
// Run by a threaded parent's handler for a child line; may sleep.
void handle_nested_irq(unsigned irq);

// Chip helpers: do nothing / return 0, and the "none" chip's ack, which reports the line.
void irq_chip_noop(irq_data *data);
unsigned irq_chip_noop_ret(irq_data *data);
void irq_ack_unexpected(irq_data *data);

// Runs the line's flow handler; 0, or -EINVAL for 32 and above. Interrupts disabled.
[[nodiscard]] int generic_handle_irq(unsigned irq);

// The line's irq_data, or null for a number without descriptor.
[[nodiscard]] irq_data *irq_get_irq_data(unsigned irq);

// Setters; 0 or -EINVAL for a number without descriptor. A null chip means "none".
[[nodiscard]] int irq_set_chip(unsigned irq, const irq_chip *chip);
[[nodiscard]] int irq_set_handler_data(unsigned irq, void *data);
[[nodiscard]] int irq_set_chip_data(unsigned irq, void *data);
[[nodiscard]] int irq_set_irq_type(unsigned irq, unsigned type);
// Changes settings under IRQ_CHANGEABLE_MASK and mirrors them in the state word.
void irq_modify_status(unsigned irq, u32 clear, u32 set);
// A null handler uninstalls (irq_flow_unhandled); chained lines start at once and are
// closed to requests, probing and threading.
void __irq_set_handler(unsigned irq, irq_flow_handler handler, int chained, const char *name);
void irq_set_chip_and_handler_name(unsigned irq, const irq_chip *chip, irq_flow_handler handler,
	const char *name);

inline void
irq_set_handler(unsigned irq, irq_flow_handler handler)
{
	__irq_set_handler(irq, handler, 0, nullptr);
}

inline void
irq_set_chained_handler(unsigned irq, irq_flow_handler handler)
{
	__irq_set_handler(irq, handler, 1, nullptr);
}

inline void
irq_set_chip_and_handler(unsigned irq, const irq_chip *chip, irq_flow_handler handler)
{
	irq_set_chip_and_handler_name(irq, chip, handler, nullptr);
}

inline void
irq_set_status_flags(unsigned irq, u32 set)
{
	irq_modify_status(irq, 0, set);
}

inline void
irq_clear_status_flags(unsigned irq, u32 clear)
{
	irq_modify_status(irq, clear, 0);
}

// Descriptor numbers: a block of count free numbers (at irq exactly when irq >= 0, else the
// lowest at or above from); -EINVAL, -EEXIST or -ENOMEM. May sleep.
[[nodiscard]] int __irq_alloc_descs(int irq, unsigned from, unsigned count, int node,
	module *owner);
void irq_free_descs(unsigned from, unsigned count);
// Marks a number in use without an owner (the board's fixed lines).
void irq_mark_allocated(unsigned irq);

// Start-up: the 32 descriptors, disabled, on the "none" chip; prints "NR_IRQS:32".
void irq_desc_early_init();
// The architecture's hook at the end of irq_desc_early_init; returns 0.
int irq_arch_early_hook();

// The board's dispatcher entry: enters interrupt context, runs the line, leaves it (with
// pending softirqs). Called with interrupts disabled.
void irq_dispatch_number(unsigned irq);
// One interrupt that no line claimed, for the "ERR" line of /proc/interrupts.
void irq_spurious_count();
u32 irq_spurious_total();
// "unexpected IRQ # %d".
void irq_report_unexpected(unsigned irq);
// The last line of /proc/interrupts: "ERR" and the spurious count.
void irq_show_error_count(irq_seq *m, int width);

// The processor's and the board's interrupt controllers, at start-up (board code).
void irq_controllers_setup();
// Run by the interrupt entry for every interrupt exception (board code).
void board_irq_dispatch();

} // namespace kernel

// Installing interrupt handlers: a primary handler run in hard-interrupt context, a thread
// function run in the line's handler thread "irq/%d-%s", or both; shared lines; disable and
// enable nesting; waiting for running handlers; auto-probing; the /proc/interrupts text.
//
// Unless said otherwise the calls here may sleep and belong to process context.
#pragma once

#include <kernel/irq/irq.h>

namespace kernel {

struct task_struct;

// "threadirqs": every handler that may be threaded runs in its thread, and softirqs left at
// hard-interrupt exit go to ksoftirqd.
extern bool force_threads;

// Results of a handler, possibly or-ed together by the walk over a line's actions.
constexpr int IRQ_UNCLAIMED = 0;
constexpr int IRQ_CLAIMED = 1;
constexpr int IRQ_WAKE_THREAD = 2;

// Request flags (bits 0-3 are the trigger type of <kernel/irq.h>).
constexpr u32 IRQ_REQ_SHARED = 0x80;
constexpr u32 IRQ_REQ_PROBE_SHARED = 0x100;	// a sharing mismatch fails silently
constexpr u32 IRQ_REQ_TIMER = 0x200;
constexpr u32 IRQ_REQ_PERCPU = 0x400;
constexpr u32 IRQ_REQ_NOBALANCE = 0x800;
constexpr u32 IRQ_REQ_IRQPOLL = 0x1000;
constexpr u32 IRQ_REQ_ONESHOT = 0x2000;	// the line stays masked until the thread has run
constexpr u32 IRQ_REQ_NO_THREAD = 0x10000;

// Thread flags of an action.
constexpr u32 IRQ_THREAD_RUN = 0x1;		// a run of the thread function was requested
constexpr u32 IRQ_THREAD_WARNED = 0x2;	// woken without a thread function, reported once
constexpr u32 IRQ_THREAD_AFFINITY = 0x4;
constexpr u32 IRQ_THREAD_FORCED = 0x8;	// the thread function is the caller's primary handler

// request_any_context_irq's results.
constexpr int IRQ_CONTEXT_HARD = 0;
constexpr int IRQ_CONTEXT_NESTED = 1;

using irq_handler = int (*)(unsigned irq, void *cookie);

// One installed handler. setup_irq's callers own theirs; the request calls allocate one.
struct irq_action {
	irq_handler handler;
	void *cookie;			// identifies the action on a shared line
	void *percpu_cookie;
	irq_action *next;
	irq_handler thread_fn;
	task_struct *thread;
	unsigned irq;
	u32 flags;			// IRQ_REQ_* and the trigger type
	u32 thread_flags;		// IRQ_THREAD_*
	u32 thread_mask;		// this action's bit of the line's one-shot mask
	const char *name;
	void *proc_dir;
};

// A text buffer that /proc/interrupts is written into; the proc file system hands one to
// irq_show_interrupts. count never passes size - 1, and overflow records a cut line.
struct irq_seq {
	char *buf;
	size_t size;
	size_t count;
	bool overflow;
};
void irq_seq_printf(irq_seq *m, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Installs a handler: 0, or -EINVAL (bad arguments, no descriptor, IRQ_NOREQUEST or
// IRQ_CPU_COOKIE lines), -ENOSYS (a line on the "none" chip), -ENOMEM, -EBUSY (sharing
// mismatch), -ENODEV (owner module going away) or the chip's error. A thread function needs
// a kernel thread; without kernel threads the request fails with -EAGAIN.
[[nodiscard]] int request_threaded_irq(unsigned irq, irq_handler handler, irq_handler thread_fn,
	u32 flags, const char *name, void *cookie);

[[nodiscard]] inline int
request_irq(unsigned irq, irq_handler handler, u32 flags, const char *name, void *cookie)
{
	return request_threaded_irq(irq, handler, nullptr, flags, name, cookie);
}

// On an IRQ_NESTED line the handler runs as thread function: IRQ_CONTEXT_NESTED; else as
// primary handler: IRQ_CONTEXT_HARD; or a negative error.
[[nodiscard]] int request_any_context_irq(unsigned irq, irq_handler handler, u32 flags,
	const char *name, void *cookie);
// Installs a caller-owned action (the timer, before allocators run); 0 or an error.
[[nodiscard]] int setup_irq(unsigned irq, irq_action *action);
// Removes the action with that cookie and frees it; the last one shuts the line down.
void free_irq(unsigned irq, void *cookie);
// Removes a caller-owned action (not freed).
void remove_irq(unsigned irq, irq_action *action);

// The same requests held for a device: the line is freed when its driver is unbound, or
// earlier by devm_free_irq (which warns when the device holds no such request).
struct device;
[[nodiscard]] int devm_request_threaded_irq(device *dev, unsigned irq, irq_handler handler,
					    irq_handler thread_fn, u32 flags, const char *name,
					    void *cookie);
[[nodiscard]] int devm_request_any_context_irq(device *dev, unsigned irq, irq_handler handler,
					       u32 flags, const char *name, void *cookie);
void devm_free_irq(device *dev, unsigned irq, void *cookie);

// Disable nesting: the line runs at depth 0. disable_irq also waits for running handlers.
[[nodiscard]] int disable_irq_nosync(unsigned irq);
void disable_irq(unsigned irq);
void enable_irq(unsigned irq);
[[nodiscard]] int irq_set_irq_wake(unsigned irq, unsigned on);
void enable_percpu_irq(unsigned irq, unsigned type);
void disable_percpu_irq(unsigned irq);

// Waits while the line's handlers run, then (synchronize_irq) for its threads.
void synchronize_hardirq(unsigned irq);
void synchronize_irq(unsigned irq);
// Wakes the thread of the action with cookie, as IRQ_WAKE_THREAD would. Any context.
void irq_wake_thread(unsigned irq, void *cookie);

// A primary handler that claims nothing, for actions that only reserve a line.
int no_action(unsigned irq, void *cookie);

// Auto-probing: candidate lines; then the lines below 16 that fired (within mask), or the
// one that fired (its negative when several did, 0 when none).
unsigned long probe_irq_on();
unsigned probe_irq_mask(unsigned long mask);
[[nodiscard]] int probe_irq_off(unsigned long mask);

// The show operation of /proc/interrupts: one call per position 0..32.
[[nodiscard]] int irq_show_interrupts(irq_seq *m, int pos);
// The whole text at once into buf (NUL-terminated); the length it needs.
size_t irq_interrupts_text(char *buf, size_t size);
// The /proc/irq hooks; nothing in this build creates /proc/irq.
void irq_proc_init();

} // namespace kernel

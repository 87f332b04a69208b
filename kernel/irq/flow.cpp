// The flow handlers: the fixed sequences of chip calls around a line's actions for level,
// edge, fast-eoi, simple, per-CPU and nested lines, and the walk over the action list. All
// of it runs with interrupts disabled on the one CPU, so a line never nests with itself.
#include <stdarg.h>

#include <kernel/workqueue/async.h>
#include <kernel/irq/irqflags.h>
#include <kernel/locking/mutex.h>
#include <kernel/module/module_ref.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/printk.h>
#include <kernel/random.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/sched/wait.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/timer.h>
#include <kernel/types.h>
#include <lib/text/vsprintf.h>

#include "internals.h"

namespace kernel {

void (*irq_warn_hook)(const char *file, int line, const char *message);

void
irq_warn(const char *file, int line, const char *fmt, ...)
{
	char message[160];
	va_list ap;
	va_start(ap, fmt);
	vscnprintf(message, sizeof message, fmt, ap);
	va_end(ap);
	if (irq_warn_hook)
		irq_warn_hook(file, line, message);
	else
		warn_slowpath_fmt(file, line, "%s", message);
}

namespace {

bool poll_warned;
bool irqs_enabled_warned;

// On one CPU a line whose handlers are in progress cannot finish them while its flow
// handler runs again (only a handler that enabled interrupts lets that happen): refuse.
bool
entry_refused(unsigned irq, irq_descriptor *desc)
{
	if (!irqd_has(desc, IRQD_IN_PROGRESS | IRQD_WAKEUP_ARMED))
		return false;
	if ((desc->core_state & IRQS_POLLING) && !poll_warned) {
		poll_warned = true;
		irq_warn("kernel/irq/spurious", __LINE__,
			"irq poll in progress on cpu %d for irq %d\n", 0, irq);
	}
	return true;
}

bool
cannot_run(irq_descriptor *desc)
{
	return !desc->action || irqd_has(desc, IRQD_DISABLED);
}

struct named_bit {
	const u32 irq_descriptor::*word;
	u32 bit;
	const char *name;
};

const named_bit dump_bits[] = {
	{&irq_descriptor::status, IRQ_LEVEL, "IRQ_LEVEL"},
	{&irq_descriptor::status, IRQ_PER_CPU, "IRQ_PER_CPU"},
	{&irq_descriptor::status, IRQ_NOPROBE, "IRQ_NOPROBE"},
	{&irq_descriptor::status, IRQ_NOREQUEST, "IRQ_NOREQUEST"},
	{&irq_descriptor::status, IRQ_NOTHREAD, "IRQ_NOTHREAD"},
	{&irq_descriptor::status, IRQ_NOAUTOEN, "IRQ_NOAUTOEN"},
	{&irq_descriptor::core_state, IRQS_AUTODETECT, "IRQS_AUTODETECT"},
	{&irq_descriptor::core_state, IRQS_REPLAY, "IRQS_REPLAY"},
	{&irq_descriptor::core_state, IRQS_WAITING, "IRQS_WAITING"},
	{&irq_descriptor::core_state, IRQS_PENDING, "IRQS_PENDING"},
};

} // namespace

void
irq_descriptor_dump(unsigned irq, irq_descriptor *desc)
{
	printk("irq %d, desc: %p, depth: %d, count: %d, unhandled: %d\n", irq, desc,
		desc->depth, desc->spurious_count, desc->unhandled_count);
	printk("->handle_irq():  %p, ", reinterpret_cast<void *>(desc->handle_irq));
	printk("->irq_data.chip(): %p, ", desc->data.chip);
	printk("->action(): %p\n", desc->action);
	if (desc->action)
		printk("->action->handler(): %p, ",
			reinterpret_cast<void *>(desc->action->handler));
	for (const named_bit &b : dump_bits)
		if (desc->*b.word & b.bit)
			printk("%14s set\n", b.name);
}

void
irq_wake_action_thread(irq_descriptor *desc, irq_action *action)
{
	// A thread on its way out runs no more passes.
	if (!action->thread || (action->thread->task_flags & TF_EXITING))
		return;
	if (__atomic_fetch_or(&action->thread_flags, IRQ_THREAD_RUN, __ATOMIC_SEQ_CST) &
	    IRQ_THREAD_RUN)
		return;
	desc->threads_oneshot |= action->thread_mask;
	atomic_inc(&desc->threads_active);
	wake_up_process(action->thread);
}

namespace {

[[gnu::noinline, gnu::cold]] void
handler_enabled_interrupts(unsigned irq, irq_action *action)
{
	if (!irqs_enabled_warned) {
		irqs_enabled_warned = true;
		irq_warn("kernel/irq/handle", __LINE__, "irq %u handler %pF enabled interrupts\n",
			irq, reinterpret_cast<void *>(action->handler));
	}
	local_irq_disable();
}

// A handler asked for its thread: wakes it, or reports once that it has none. The flags
// the result adds to the interrupt's flag set.
[[gnu::noinline]] u32
thread_wake_requested(irq_descriptor *desc, irq_action *action)
{
	if (action->thread_fn) {
		irq_wake_action_thread(desc, action);
		return action->flags;
	}
	if (!(__atomic_fetch_or(&action->thread_flags, IRQ_THREAD_WARNED, __ATOMIC_SEQ_CST) &
	      IRQ_THREAD_WARNED))
		printk(KERN_WARNING "IRQ %d device %s returned IRQ_WAKE_THREAD "
			"but no thread function available.", desc->data.irq, action->name);
	return 0;
}

} // namespace

namespace {

// In line in the level and per-CPU flows, which every board line and the tick take.
[[gnu::always_inline]] inline int
run_actions(irq_descriptor *desc, irq_action *action)
{
	unsigned irq = desc->data.irq;
	int combined = IRQ_UNCLAIMED;
	u32 flag_set = 0;
	for (; action; action = action->next) {
		int res = action->handler(irq, action->cookie);
		if (!irqs_disabled()) [[unlikely]]
			handler_enabled_interrupts(irq, action);
		if (res == IRQ_CLAIMED)
			flag_set |= action->flags;
		else if (res == IRQ_WAKE_THREAD)
			flag_set |= thread_wake_requested(desc, action);
		combined |= res;
	}
	random_add_irq_event(int(irq), int(flag_set));
	if (!noirqdebug)
		irq_note_result_fast(irq, desc, combined);
	return combined;
}

[[gnu::always_inline]] inline void
run_event(irq_descriptor *desc)
{
	irq_run_event(desc, run_actions);
}

} // namespace

int
irq_run_actions(irq_descriptor *desc, irq_action *action)
{
	return run_actions(desc, action);
}

void
handle_simple_irq(unsigned irq, irq_descriptor *desc)
{
	if (entry_refused(irq, desc))
		return;
	desc->core_state &= ~(IRQS_REPLAY | IRQS_WAITING);
	irq_count(desc);
	if (cannot_run(desc)) {
		desc->core_state |= IRQS_PENDING;
		return;
	}
	irq_run_event(desc);
}

// A level line is masked while its actions run, so that the still asserted level does not
// raise the interrupt again; it is unmasked when no one-shot thread still owes a run.
void
handle_level_irq(unsigned irq, irq_descriptor *desc)
{
	irq_line_mask_ack(desc);
	if (entry_refused(irq, desc))
		return;
	desc->core_state &= ~(IRQS_REPLAY | IRQS_WAITING);
	irq_count(desc);
	if (cannot_run(desc)) {
		desc->core_state |= IRQS_PENDING;
		return;
	}
	run_event(desc);
	if (!irqd_has(desc, IRQD_DISABLED) && irqd_has(desc, IRQD_MASKED) && !desc->threads_oneshot)
		irq_line_unmask(desc);
}

// An edge is acknowledged at once and the line stays unmasked, so that a new edge during the
// actions is latched; the loop replays it (IRQS_PENDING) before returning.
void
handle_edge_irq(unsigned irq, irq_descriptor *desc)
{
	desc->core_state &= ~(IRQS_REPLAY | IRQS_WAITING);
	if (entry_refused(irq, desc) || cannot_run(desc)) {
		desc->core_state |= IRQS_PENDING;
		irq_line_mask_ack(desc);
		return;
	}
	irq_count(desc);
	if (desc->data.chip->ack)
		desc->data.chip->ack(&desc->data);
	do {
		if (!desc->action) {
			irq_line_mask(desc);
			return;
		}
		if ((desc->core_state & IRQS_PENDING) && !irqd_has(desc, IRQD_DISABLED) &&
		    irqd_has(desc, IRQD_MASKED))
			irq_line_unmask(desc);
		irq_run_event(desc);
	} while ((desc->core_state & IRQS_PENDING) && !irqd_has(desc, IRQD_DISABLED));
}

void
handle_fasteoi_irq(unsigned irq, irq_descriptor *desc)
{
	const irq_chip *chip = desc->data.chip;
	if (!entry_refused(irq, desc)) {
		desc->core_state &= ~(IRQS_REPLAY | IRQS_WAITING);
		irq_count(desc);
		if (!cannot_run(desc)) {
			bool thread_masked = desc->core_state & IRQS_THREAD_MASKED;
			if (thread_masked)
				irq_line_mask(desc);
			irq_run_event(desc);
			if (!thread_masked) {
				if (chip->eoi)
					chip->eoi(&desc->data);
			} else if (!irqd_has(desc, IRQD_DISABLED) && irqd_has(desc, IRQD_MASKED) &&
				   !desc->threads_oneshot) {
				if (chip->eoi)
					chip->eoi(&desc->data);
				irq_line_unmask(desc);
			} else if (!(chip->flags & CHIP_EOI_THREADED) && chip->eoi) {
				chip->eoi(&desc->data);
			}
			return;
		}
		desc->core_state |= IRQS_PENDING;
		irq_line_mask(desc);
	}
	if (!(chip->flags & CHIP_EOI_IF_HANDLED) && chip->eoi)
		chip->eoi(&desc->data);
}

void
irq_flow_percpu(unsigned, irq_descriptor *desc)
{
	const irq_chip *chip = desc->data.chip;
	irq_count(desc);
	if (chip->ack)
		chip->ack(&desc->data);
	run_actions(desc, desc->action);
	if (chip->eoi)
		chip->eoi(&desc->data);
}

void
handle_nested_irq(unsigned irq)
{
	irq_descriptor *desc = irq_to_desc(irq);
	if (!desc)
		return;
	local_irq_disable();
	desc->core_state &= ~(IRQS_REPLAY | IRQS_WAITING);
	irq_count(desc);
	if (cannot_run(desc)) {
		desc->core_state |= IRQS_PENDING;
		local_irq_enable();
		return;
	}
	irqd_set(desc, IRQD_IN_PROGRESS);
	local_irq_enable();
	irq_action *action = desc->action;
	int res = action->thread_fn(irq, action->cookie);
	if (!noirqdebug)
		irq_note_result(irq, desc, res);
	local_irq_disable();
	irqd_clear(desc, IRQD_IN_PROGRESS);
	local_irq_enable();
}

void
irq_flow_unhandled(unsigned irq, irq_descriptor *desc)
{
	irq_descriptor_dump(irq, desc);
	irq_count(desc);
	irq_report_unexpected(irq);
}

} // namespace kernel

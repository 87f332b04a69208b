// The spurious detector: every interrupt's combined handler result is noted; a line that
// fires 100000 times with more than 99900 of them unclaimed (each within a tenth of a second
// of the last unclaimed one) is reported ("nobody cared"), disabled and from then on polled
// every 10 jiffies. With "irqfixup" or "irqpoll" an unclaimed interrupt also tries the
// handlers of the other shared lines, in case it was routed to the wrong line.
#include <kernel/workqueue/async.h>
#include <kernel/init/init_options.h>
#include <kernel/irq/irqflags.h>
#include <kernel/locking/mutex.h>
#include <kernel/module/module_ref.h>
#include <kernel/module/moduleparam.h>
#include <kernel/printk/printk.h>
#include <kernel/random.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/wait.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/timer.h>
#include <kernel/types.h>
#include <lib/atomic.h>
#include <lib/compiler.h>

#include "internals.h"

namespace kernel {

bool noirqdebug;
int irqfixup;

namespace {

constexpr unsigned long unhandled_window = 10;		// jiffies
constexpr u32 stuck_threshold = 99900;
constexpr unsigned long poll_interval = 10;		// jiffies
constexpr u32 deferred_verdict = 1u << 31;

int bogus_report_budget = 100;
atomic_t poll_active;
int poll_cpu;
wheel_timer poll_timer;
bool poll_timer_ready;

// Runs a shared line's handlers while the interrupt may belong to it; whether one claimed.
bool
irq_poll_one(unsigned irq, irq_descriptor *desc, bool force)
{
	irq_action *first = desc->action;
	if (desc->status & (IRQ_PER_CPU | IRQ_NESTED | IRQ_POLLED))
		return false;
	if (irqd_has(desc, IRQD_DISABLED) && !force)
		return false;
	if (!first || !(first->flags & IRQ_REQ_SHARED) || (first->flags & IRQ_REQ_TIMER))
		return false;
	if (irqd_has(desc, IRQD_IN_PROGRESS)) {
		desc->core_state |= IRQS_PENDING;
		return false;
	}
	(void)irq;
	bool claimed = false;
	desc->core_state |= IRQS_POLLING;
	do {
		if (irq_run_event(desc) == IRQ_CLAIMED)
			claimed = true;
	} while ((desc->core_state & IRQS_PENDING) && desc->action);
	desc->core_state &= ~IRQS_POLLING;
	return claimed;
}

bool
irq_poll_misrouted(unsigned irq)
{
	bool claimed = false;
	if (atomic_add_return(1, &poll_active) == 1) {
		poll_cpu = 0;
		for (unsigned i = 1; i < NR_IRQS; i++)
			if (i != irq && irq_poll_one(i, irq_to_desc(i), false))
				claimed = true;
	}
	atomic_sub_return(1, &poll_active);
	return claimed;
}

void
poll_timer_arm()
{
	if (!poll_timer_ready) {
		setup_timer(&poll_timer, [](unsigned long) {
			if (atomic_add_return(1, &poll_active) == 1) {
				poll_cpu = 0;
				for (unsigned i = 1; i < NR_IRQS; i++) {
					irq_descriptor *desc = irq_to_desc(i);
					if (!(desc->core_state & IRQS_SPURIOUS_OFF))
						continue;
					irq_guard off;
					irq_poll_one(i, desc, true);
				}
			}
			atomic_sub_return(1, &poll_active);
			poll_timer_arm();
		}, 0);
		poll_timer_ready = true;
	}
	mod_timer(&poll_timer, jiffies + poll_interval);
}

// Whether a result with IRQ_WAKE_THREAD counts as claimed: a thread that was woken without
// a primary handler claiming anything is judged at the next interrupt, by whether the
// threads claimed an interrupt in between. -1: no verdict yet.
int
thread_verdict(irq_descriptor *desc, int result)
{
	if (result != IRQ_WAKE_THREAD) {
		desc->threads_handled_last &= ~deferred_verdict;
		return result & IRQ_CLAIMED;
	}
	if (!(desc->threads_handled_last & deferred_verdict)) {
		desc->threads_handled_last |= deferred_verdict;
		return -1;
	}
	u32 handled = u32(atomic_read(&desc->threads_handled)) | deferred_verdict;
	if (handled != desc->threads_handled_last) {
		desc->threads_handled_last = handled;
		return IRQ_CLAIMED;
	}
	return IRQ_UNCLAIMED;
}

} // namespace

void
irq_report_handlers(unsigned irq, irq_descriptor *desc, int result)
{
	if (result > 3)
		printk(KERN_ERR "irq event %d: bogus return value %x\n", irq, result);
	else
		printk(KERN_ERR "irq %d: nobody cared (try booting with the \"irqpoll\" option)\n",
			irq);
	dump_stack();
	printk(KERN_ERR "handlers:\n");
	irq_guard off;
	for (irq_action *a = desc->action; a; a = a->next) {
		void *handler = reinterpret_cast<void *>(a->handler);
		printk(KERN_ERR "[<%p>] %pf", handler, handler);
		if (a->thread_fn) {
			void *fn = reinterpret_cast<void *>(a->thread_fn);
			printk(" threaded [<%p>] %pf", fn, fn);
		}
		printk("\n");
	}
}

namespace {

// The reports and polls below run rarely; kept out of line, they leave the per-interrupt
// path of irq_note_result short.
[[gnu::noinline, gnu::cold]] void
bogus_result_report(unsigned irq, irq_descriptor *desc, int result)
{
	if (bogus_report_budget > 0) {
		bogus_report_budget--;
		irq_report_handlers(irq, desc, result);
	}
}

[[gnu::noinline]] void
misrouted_poll(unsigned irq, irq_descriptor *desc, int result)
{
	if (irq_poll_misrouted(irq) && result == IRQ_UNCLAIMED)
		desc->unhandled_count--;
}

// The end of a window of 100000 interrupts: a line that was stuck goes.
[[gnu::noinline]] void
window_verdict(unsigned irq, irq_descriptor *desc, int result)
{
	desc->spurious_count = 0;
	if (desc->unhandled_count > stuck_threshold) {
		irq_report_handlers(irq, desc, result);
		printk(KERN_EMERG "Disabling IRQ #%d\n", irq);
		desc->core_state |= IRQS_SPURIOUS_OFF;
		desc->depth++;
		irq_line_disable(desc);
		poll_timer_arm();
	}
	desc->unhandled_count = 0;
}

} // namespace

void
irq_note_result(unsigned irq, irq_descriptor *desc, int result)
{
	if ((desc->core_state & IRQS_POLLING) || (desc->status & IRQ_POLLED))
		return;
	if (result > 3) {
		bogus_result_report(irq, desc, result);
		return;
	}
	if (result & IRQ_WAKE_THREAD) {
		result = thread_verdict(desc, result);
		if (result < 0)
			return;
	}

	if (result == IRQ_UNCLAIMED) {
		unsigned long now = jiffies;
		if (time_after(now, desc->last_unhandled + unhandled_window))
			desc->unhandled_count = 1;
		else
			desc->unhandled_count++;
		desc->last_unhandled = now;
	}

	if (irqfixup && (result == IRQ_UNCLAIMED ||
			 (irqfixup == 2 && (irq == 0 || (desc->action &&
							 (desc->action->flags & IRQ_REQ_IRQPOLL))))))
		misrouted_poll(irq, desc, result);

	if (++desc->spurious_count >= IRQ_DECISION_WINDOW)
		window_verdict(irq, desc, result);
}

namespace {

__init int
noirqdebug_setup(char *)
{
	noirqdebug = true;
	printk(KERN_INFO "IRQ lockup detection disabled\n");
	return 1;
}

__init int
irqfixup_setup(char *)
{
	irqfixup = 1;
	printk(KERN_WARNING "Misrouted IRQ fixup support enabled.\n");
	printk(KERN_WARNING "This may impact system performance.\n");
	return 1;
}

__init int
irqpoll_setup(char *)
{
	irqfixup = 2;
	printk(KERN_WARNING "Misrouted IRQ fixup and polling support enabled\n");
	printk(KERN_WARNING "This may significantly impact system performance\n");
	return 1;
}

} // namespace

boot_option_register(noirqdebug, "noirqdebug", noirqdebug_setup);
boot_option_register(irqfixup, "irqfixup", irqfixup_setup);
boot_option_register(irqpoll, "irqpoll", irqpoll_setup);
kernel_param_register(spurious_noirqdebug, "spurious.noirqdebug", &param_ops_bool, 0644,
	&noirqdebug);
kernel_param_register(spurious_irqfixup, "spurious.irqfixup", &param_ops_int, 0644, &irqfixup);

} // namespace kernel

// Auto-probing for old-style drivers: every idle line is started, lines that fire by
// themselves during a settling time are dropped as noise, and the driver then makes its
// device interrupt and asks which armed line saw it. The probing mutex is held from
// probe_irq_on until probe_irq_mask or probe_irq_off.
#include <kernel/workqueue/async.h>
#include <kernel/irq/irqflags.h>
#include <kernel/locking/mutex.h>
#include <kernel/module/module_ref.h>
#include <kernel/printk/printk.h>
#include <kernel/random.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/wait.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/timer.h>
#include <kernel/types.h>

#include "internals.h"

namespace kernel {

namespace {

mutex probing_mutex = MUTEX_INITIALIZER(probing_mutex);

bool
probe_candidate(const irq_descriptor *desc)
{
	return !desc->action && !(desc->status & IRQ_NOPROBE);
}

void
settle(unsigned ms)
{
	msleep(ms);
}

// Ends probing: clears IRQS_AUTODETECT and shuts each armed line down; fn sees every armed
// line first with whether it fired.
template <typename Fn>
void
probe_finish(Fn fn) RELEASE(probing_mutex)
{
	for (unsigned irq = 0; irq < NR_IRQS; irq++) {
		irq_descriptor *desc = irq_to_desc(irq);
		irq_guard off;
		if (!(desc->core_state & IRQS_AUTODETECT))
			continue;
		fn(irq, !(desc->core_state & IRQS_WAITING));
		desc->core_state &= ~IRQS_AUTODETECT;
		irq_line_shutdown(desc);
	}
	mutex_unlock(&probing_mutex);
}

} // namespace

unsigned long
probe_irq_on() ACQUIRE(probing_mutex)
{
	async_synchronize_full();
	mutex_lock(&probing_mutex);

	for (int irq = NR_IRQS - 1; irq >= 0; irq--) {
		irq_descriptor *desc = irq_to_desc(unsigned(irq));
		irq_guard off;
		if (!probe_candidate(desc))
			continue;
		if (desc->data.chip->set_type)
			desc->data.chip->set_type(&desc->data, IRQ_TRIGGER_PROBE);
		irq_line_startup(desc, false);
	}
	settle(20);

	for (int irq = NR_IRQS - 1; irq >= 0; irq--) {
		irq_descriptor *desc = irq_to_desc(unsigned(irq));
		irq_guard off;
		if (!probe_candidate(desc))
			continue;
		desc->core_state |= IRQS_AUTODETECT | IRQS_WAITING;
		if (irq_line_startup(desc, false))
			desc->core_state |= IRQS_PENDING;
	}
	settle(100);

	unsigned long mask = 0;
	for (unsigned irq = 0; irq < NR_IRQS; irq++) {
		irq_descriptor *desc = irq_to_desc(irq);
		irq_guard off;
		if (!(desc->core_state & IRQS_AUTODETECT))
			continue;
		if (!(desc->core_state & IRQS_WAITING)) {
			desc->core_state &= ~IRQS_AUTODETECT;
			irq_line_shutdown(desc);
		} else {
			mask |= 1ul << irq;
		}
	}
	return mask;
}

unsigned
probe_irq_mask(unsigned long mask) RELEASE(probing_mutex)
{
	unsigned fired = 0;
	probe_finish([&](unsigned irq, bool seen) {
		if (irq < 16 && seen)
			fired |= 1u << irq;
	});
	return fired & mask;
}

int
probe_irq_off(unsigned long) RELEASE(probing_mutex)
{
	int found = 0, seen_count = 0;
	probe_finish([&](unsigned irq, bool seen) {
		if (!seen)
			return;
		if (!found)
			found = int(irq);
		seen_count++;
	});
	return seen_count > 1 ? -found : found;
}

} // namespace kernel

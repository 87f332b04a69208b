// The descriptor table: 32 descriptors that live for the whole run, their allocation bitmap,
// the descriptor lock, lookup and the per-line counts.
//
// Lock order: the allocation mutex (sleeping callers only), then a chip's bus lock, then the
// descriptor lock (interrupts off).
#include <kernel/workqueue/async.h>
#include <kernel/errno.h>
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
#include <lib/compiler.h>

#include "internals.h"

namespace kernel {

namespace {

irq_descriptor descriptors[NR_IRQS];
// One CPU: the per-CPU count of each line is one word.
u32 line_counts[NR_IRQS];
irq_cpu_mask percpu_enabled_masks[NR_IRQS];

// Bit n: number n is in use. Guarded by allocation_mutex.
u32 allocated;
mutex allocation_mutex = MUTEX_INITIALIZER(allocation_mutex);

// A descriptor as at start-up: disabled, on the "none" chip, without flow handler.
void
descriptor_reset(irq_descriptor *desc, unsigned irq)
{
	desc->data.irq = irq;
	desc->data.chip = &no_irq_chip;
	desc->data.chip_data = nullptr;
	desc->data.handler_data = nullptr;
	desc->data.msi_desc = nullptr;
	desc->data.state = IRQD_DISABLED;
	desc->status &= ~IRQ_CHANGEABLE_MASK;
	// A pending or replayed interrupt of the line's last user is not the next one's.
	desc->core_state = 0;
	atomic_set(&desc->threads_handled, 0);
	desc->threads_handled_last = 0;
	desc->handle_irq = irq_flow_unhandled;
	desc->depth = 1;
	desc->spurious_count = 0;
	desc->unhandled_count = 0;
	desc->name = nullptr;
	desc->owner = nullptr;
	*desc->counter = 0;
}

// The first zero area of count bits at or above start that ends by NR_IRQS; -1 without.
int
free_area_find(unsigned start, unsigned count)
{
	for (unsigned first = start; first + count <= NR_IRQS; first++) {
		u32 area = (count == 32 ? ~0u : ((1u << count) - 1)) << first;
		if (!(allocated & area))
			return int(first);
	}
	return -1;
}

} // namespace

u32 irq_cpu_total;

irq_descriptor *
irq_to_desc(unsigned irq)
{
	return irq < NR_IRQS ? &descriptors[irq] : nullptr;
}

irq_data *
irq_get_irq_data(unsigned irq)
{
	irq_descriptor *desc = irq_to_desc(irq);
	return desc ? &desc->data : nullptr;
}

int
generic_handle_irq(unsigned irq)
{
	irq_descriptor *desc = irq_to_desc(irq);
	if (!desc)
		return -EINVAL;
	assert_irqs_disabled();
	desc->handle_irq(irq, desc);
	return 0;
}

void
irq_bus_lock(irq_descriptor *desc)
{
	if (desc->data.chip->bus_lock)
		desc->data.chip->bus_lock(&desc->data);
}

void
irq_bus_sync_unlock(irq_descriptor *desc)
{
	if (desc->data.chip->bus_sync_unlock)
		desc->data.chip->bus_sync_unlock(&desc->data);
}

irq_descriptor *
irq_descriptor_lock(unsigned irq, u32 *flags, bool bus, unsigned check)
{
	irq_descriptor *desc = irq_to_desc(irq);
	if (!desc)
		return nullptr;
	if (check & IRQ_LOCK_CHECK_GLOBAL) {
		bool cookie_line = desc->status & IRQ_CPU_COOKIE;
		bool percpu_caller = check & IRQ_LOCK_CHECK_PERCPU;
		if (cookie_line != percpu_caller)
			return nullptr;
	}
	if (bus)
		irq_bus_lock(desc);
	*flags = local_irq_save();
	return desc;
}

void
irq_descriptor_unlock(irq_descriptor *desc, u32 flags, bool bus)
{
	local_irq_restore(flags);
	if (bus)
		irq_bus_sync_unlock(desc);
}

u32
irq_total_count(unsigned irq)
{
	irq_descriptor *desc = irq_to_desc(irq);
	return desc && desc->counter ? *desc->counter : 0;
}

u32
irq_cpu_count(unsigned irq, unsigned cpu)
{
	return cpu == 0 ? irq_total_count(irq) : 0;
}

u32
irq_cpu_total_count()
{
	return irq_cpu_total;
}

int
__irq_alloc_descs(int irq, unsigned from, unsigned count, int, module *owner)
{
	if (!count)
		return -EINVAL;
	if (irq >= 0) {
		if (from > unsigned(irq))
			return -EINVAL;
		from = unsigned(irq);
	}
	if (count > NR_IRQS)
		return -ENOMEM;

	mutex_lock(&allocation_mutex);
	int start = free_area_find(from, count);
	int result;
	if (irq >= 0 && start != irq)
		result = from + count <= NR_IRQS ? -EEXIST : -ENOMEM;
	else if (start < 0)
		result = -ENOMEM;
	else {
		allocated |= (count == 32 ? ~0u : ((1u << count) - 1)) << start;
		result = start;
	}
	mutex_unlock(&allocation_mutex);

	for (unsigned i = 0; result >= 0 && i < count; i++)
		descriptors[unsigned(result) + i].owner = owner;
	return result;
}

void
irq_free_descs(unsigned from, unsigned count)
{
	if (from >= NR_IRQS || count > NR_IRQS - from)
		return;
	for (unsigned i = from; i < from + count; i++) {
		irq_guard off;
		descriptor_reset(&descriptors[i], i);
	}
	mutex_lock(&allocation_mutex);
	allocated &= ~((count == 32 ? ~0u : ((1u << count) - 1)) << from);
	mutex_unlock(&allocation_mutex);
}

void
irq_mark_allocated(unsigned irq)
{
	if (irq >= NR_IRQS)
		return;
	mutex_lock(&allocation_mutex);
	allocated |= 1u << irq;
	mutex_unlock(&allocation_mutex);
}

__init void
irq_desc_early_init()
{
	printk(KERN_INFO "NR_IRQS:%d\n", NR_IRQS);
	for (unsigned irq = 0; irq < NR_IRQS; irq++) {
		irq_descriptor *desc = &descriptors[irq];
		desc->counter = &line_counts[irq];
		desc->percpu_enabled = &percpu_enabled_masks[irq];
		descriptor_reset(desc, irq);
		init_waitqueue_head(&desc->wait_for_threads);
	}
	(void)irq_arch_early_hook();
}

} // namespace kernel

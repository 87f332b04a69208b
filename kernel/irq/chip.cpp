// Giving a line its chip, flow handler and trigger type, and the line primitives: the only
// places that call a chip's startup, shutdown, enable, disable, mask and unmask, each keeping
// the IRQD_DISABLED and IRQD_MASKED bits of the state word true to what the chip was told.
#include <kernel/errno.h>
#include <kernel/irq/irqflags.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/printk.h>

#include "internals.h"

namespace kernel {

void
irq_chip_noop(irq_data *)
{
}

unsigned
irq_chip_noop_ret(irq_data *)
{
	return 0;
}

void
irq_ack_unexpected(irq_data *data)
{
	irq_descriptor_dump(data->irq, irq_data_to_desc(data));
	irq_report_unexpected(data->irq);
}

const irq_chip no_irq_chip = {
	.name = "none",
	.startup = irq_chip_noop_ret,
	.shutdown = irq_chip_noop,
	.enable = irq_chip_noop,
	.disable = irq_chip_noop,
	.ack = irq_ack_unexpected,
};

const irq_chip dummy_irq_chip = {
	.name = "dummy",
	.startup = irq_chip_noop_ret,
	.shutdown = irq_chip_noop,
	.enable = irq_chip_noop,
	.disable = irq_chip_noop,
	.ack = irq_chip_noop,
	.mask = irq_chip_noop,
	.unmask = irq_chip_noop,
};

// Clears IRQD_DISABLED, depth 0; startup (which unmasks) or enable; then the resend check.
unsigned
irq_line_startup(irq_descriptor *desc, bool resend)
{
	const irq_chip *chip = desc->data.chip;
	unsigned pending = 0;
	irqd_clear(desc, IRQD_DISABLED);
	desc->depth = 0;
	if (chip->startup) {
		pending = chip->startup(&desc->data);
		irqd_clear(desc, IRQD_MASKED);
	} else {
		irq_line_enable(desc);
	}
	if (resend)
		irq_resend_check(desc, desc->data.irq);
	return pending;
}

// Sets IRQD_DISABLED and IRQD_MASKED, depth 1, through the first of shutdown, disable, mask.
void
irq_line_shutdown(irq_descriptor *desc)
{
	const irq_chip *chip = desc->data.chip;
	irqd_set(desc, IRQD_DISABLED);
	desc->depth = 1;
	if (chip->shutdown)
		chip->shutdown(&desc->data);
	else if (chip->disable)
		chip->disable(&desc->data);
	else if (chip->mask)
		chip->mask(&desc->data);
	irqd_set(desc, IRQD_MASKED);
}

// Clears IRQD_DISABLED and IRQD_MASKED: enable, else unmask.
void
irq_line_enable(irq_descriptor *desc)
{
	const irq_chip *chip = desc->data.chip;
	irqd_clear(desc, IRQD_DISABLED);
	if (chip->enable)
		chip->enable(&desc->data);
	else if (chip->unmask)
		chip->unmask(&desc->data);
	irqd_clear(desc, IRQD_MASKED);
}

// Sets IRQD_DISABLED; a chip with disable is told at once (and the line is masked), one
// without keeps the line unmasked until an interrupt comes, which the flow handler masks
// then (the lazy disable).
void
irq_line_disable(irq_descriptor *desc)
{
	irqd_set(desc, IRQD_DISABLED);
	if (desc->data.chip->disable) {
		desc->data.chip->disable(&desc->data);
		irqd_set(desc, IRQD_MASKED);
	}
}

void
irq_line_unmask_threaded(irq_descriptor *desc)
{
	const irq_chip *chip = desc->data.chip;
	if ((chip->flags & CHIP_EOI_THREADED) && chip->eoi)
		chip->eoi(&desc->data);
	irq_line_unmask(desc);
}

void
irq_line_percpu_enable(irq_descriptor *desc, unsigned cpu)
{
	const irq_chip *chip = desc->data.chip;
	if (chip->enable)
		chip->enable(&desc->data);
	else if (chip->unmask)
		chip->unmask(&desc->data);
	if (desc->percpu_enabled)
		*desc->percpu_enabled |= 1u << cpu;
}

void
irq_line_percpu_disable(irq_descriptor *desc, unsigned cpu)
{
	const irq_chip *chip = desc->data.chip;
	if (chip->disable)
		chip->disable(&desc->data);
	else if (chip->mask)
		chip->mask(&desc->data);
	if (desc->percpu_enabled)
		*desc->percpu_enabled &= ~(1u << cpu);
}

// Records trigger type bits in the settings and mirrors the level bit.
static void
trigger_bits_store(irq_descriptor *desc, unsigned type)
{
	desc->status = (desc->status & ~(IRQ_REQ_TRIGGER_MASK | IRQ_LEVEL)) | type;
	irqd_clear(desc, IRQD_LEVEL);
	if (type & (IRQ_REQ_TRIGGER_HIGH | IRQ_REQ_TRIGGER_LOW)) {
		desc->status |= IRQ_LEVEL;
		irqd_set(desc, IRQD_LEVEL);
	}
}

int
irq_set_trigger(irq_descriptor *desc, unsigned irq, unsigned type)
{
	const irq_chip *chip = desc->data.chip;
	if (!chip || !chip->set_type)
		return 0;
	type &= IRQ_REQ_TRIGGER_MASK;
	bool unmask_after = false;
	if (chip->flags & CHIP_SET_TYPE_MASKED) {
		if (!irqd_has(desc, IRQD_MASKED))
			irq_line_mask(desc);
		unmask_after = !irqd_has(desc, IRQD_DISABLED);
	}

	int ret = chip->set_type(&desc->data, type);
	switch (ret) {
	case 0:
		desc->data.state = (desc->data.state & ~IRQD_TRIGGER_MASK) | type;
		[[fallthrough]];
	case 1:
		trigger_bits_store(desc, desc->data.state & IRQD_TRIGGER_MASK);
		ret = 0;
		break;
	default:
		printk(KERN_ERR "genirq: Setting trigger mode %lu for irq %u failed (%pF)\n",
			(unsigned long)type, irq, reinterpret_cast<void *>(chip->set_type));
	}
	if (unmask_after)
		irq_line_unmask(desc);
	return ret;
}

int
irq_set_chip(unsigned irq, const irq_chip *chip)
{
	u32 flags;
	irq_descriptor *desc = irq_descriptor_lock(irq, &flags, false, 0);
	if (!desc)
		return -EINVAL;
	desc->data.chip = chip ? chip : &no_irq_chip;
	irq_descriptor_unlock(desc, flags, false);
	irq_mark_allocated(irq);
	return 0;
}

static int
data_pointer_set(unsigned irq, void *data, void *irq_data::*field)
{
	u32 flags;
	irq_descriptor *desc = irq_descriptor_lock(irq, &flags, false, 0);
	if (!desc)
		return -EINVAL;
	desc->data.*field = data;
	irq_descriptor_unlock(desc, flags, false);
	return 0;
}

int
irq_set_handler_data(unsigned irq, void *data)
{
	return data_pointer_set(irq, data, &irq_data::handler_data);
}

int
irq_set_chip_data(unsigned irq, void *data)
{
	return data_pointer_set(irq, data, &irq_data::chip_data);
}

int
irq_set_irq_type(unsigned irq, unsigned type)
{
	u32 flags;
	irq_descriptor *desc = irq_descriptor_lock(irq, &flags, true, 0);
	if (!desc)
		return -EINVAL;
	int ret = irq_set_trigger(desc, irq, type & IRQ_REQ_TRIGGER_MASK);
	irq_descriptor_unlock(desc, flags, true);
	return ret;
}

void
irq_modify_status(unsigned irq, u32 clear, u32 set)
{
	u32 flags;
	irq_descriptor *desc = irq_descriptor_lock(irq, &flags, false, 0);
	if (!desc)
		return;
	desc->status = (desc->status & ~(clear & IRQ_CHANGEABLE_MASK)) | (set & IRQ_CHANGEABLE_MASK);
	irqd_clear(desc, IRQD_PINNED | IRQD_PER_CPU | IRQD_TRIGGER_MASK | IRQD_LEVEL |
		IRQD_TASKCTX_MOVE);
	if (desc->status & IRQ_PINNED)
		irqd_set(desc, IRQD_PINNED);
	if (desc->status & IRQ_PER_CPU)
		irqd_set(desc, IRQD_PER_CPU);
	if (desc->status & IRQ_TASKCTX_MOVE)
		irqd_set(desc, IRQD_TASKCTX_MOVE);
	if (desc->status & IRQ_LEVEL)
		irqd_set(desc, IRQD_LEVEL);
	irqd_set(desc, desc->status & IRQ_REQ_TRIGGER_MASK);
	irq_descriptor_unlock(desc, flags, false);
}

void
__irq_set_handler(unsigned irq, irq_flow_handler handler, int chained, const char *name)
{
	u32 flags;
	irq_descriptor *desc = irq_descriptor_lock(irq, &flags, true, 0);
	if (!desc)
		return;
	if (!handler) {
		handler = irq_flow_unhandled;
	} else if (handler != irq_flow_unhandled && desc->data.chip == &no_irq_chip) {
		irq_descriptor_unlock(desc, flags, true);
		irq_warn("kernel/irq/chip", __LINE__,
			"flow handler for irq %u on the \"none\" chip refused\n", irq);
		return;
	}
	if (handler == irq_flow_unhandled) {
		if (desc->data.chip != &no_irq_chip)
			irq_line_mask_ack(desc);
		irqd_set(desc, IRQD_DISABLED);
		desc->depth = 1;
	}
	desc->handle_irq = handler;
	desc->name = name;
	if (handler != irq_flow_unhandled && chained) {
		desc->status |= IRQ_NOPROBE | IRQ_NOREQUEST | IRQ_NOTHREAD;
		irq_line_startup(desc, true);
	}
	irq_descriptor_unlock(desc, flags, true);
	irq_replay_pending();
}

void
irq_set_chip_and_handler_name(unsigned irq, const irq_chip *chip, irq_flow_handler handler,
	const char *name)
{
	if (irq_set_chip(irq, chip) == 0)
		__irq_set_handler(irq, handler, 0, name);
}

} // namespace kernel

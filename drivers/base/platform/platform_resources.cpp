// What drivers look up on their platform device: its resources by type and position or by
// name, its interrupt numbers, and the DMA mask that covers all of memory.
#include <asm/setup.h>
#include <kernel/device/platform_device.h>
#include <kernel/errno.h>
#include <kernel/irq/irq.h>
#include <lib/string.h>

namespace kernel {

resource *
platform_get_resource(platform_device *pdev, unsigned long type, u32 n)
{
	for (u32 i = 0; i < pdev->num_resources; i++) {
		resource *r = &pdev->resources[i];
		if (resource_type(r) == type && n-- == 0)
			return r;
	}
	return nullptr;
}

resource *
platform_get_resource_byname(platform_device *pdev, unsigned long type, const char *name)
{
	for (u32 i = 0; i < pdev->num_resources; i++) {
		resource *r = &pdev->resources[i];
		if (r->name && resource_type(r) == type && !strcmp(r->name, name))
			return r;
	}
	return nullptr;
}

namespace {

// An interrupt resource may carry the line's trigger type in its low flag bits: the line
// takes it before the driver requests it.
int
irq_of(const resource *r)
{
	if (!r)
		return -ENXIO;
	if (r->flags & IORESOURCE_BITS) {
		if (irq_data *d = irq_get_irq_data(r->start))
			d->state = (d->state & ~IRQD_TRIGGER_MASK) |
				   (r->flags & IORESOURCE_IRQ_TRIGGER_BITS);
	}
	return int(r->start);
}

} // namespace

int
platform_get_irq(platform_device *pdev, u32 n)
{
	return irq_of(platform_get_resource(pdev, IORESOURCE_IRQ, n));
}

int
platform_get_irq_byname(platform_device *pdev, const char *name)
{
	resource *r = platform_get_resource_byname(pdev, IORESOURCE_IRQ, name);
	return r ? int(r->start) : -ENXIO;
}

u64
dma_get_required_mask(device *)
{
	u32 last_page = (max_pfn - 1) << 12;
	if (!last_page)
		return 0xffffffff;
	unsigned h = 31 - unsigned(__builtin_clz(last_page));
	return (u64(1) << (h + 1)) - 1;
}

} // namespace kernel

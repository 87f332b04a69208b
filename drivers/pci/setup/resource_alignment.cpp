// The "resource_alignment" parameter: functions listed in it have their memory BARs
// released at discovery and grown to the asked alignment, so that the assignment passes
// place each alone in its pages.
#include <kernel/device/pci.h>
#include <kernel/printk/printk.h>
#include <lib/text/sscanf.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

#include "../pci.h"

namespace kernel {

char pci_resource_alignment_text[4096];

namespace {

// The alignment the parameter asks for dev, in bytes, or 0.
u32
alignment_for(const pci_dev *dev)
{
	const char *p = pci_resource_alignment_text;
	while (*p) {
		int order = -1, count = 0;
		if (sscanf(p, "%d%n", &order, &count) == 1 && p[count] == '@')
			p += count + 1;
		else
			order = -1;
		unsigned seg = 0, bus, slot, func;
		if (sscanf(p, "%x:%x:%x.%x%n", &seg, &bus, &slot, &func, &count) != 4) {
			seg = 0;
			if (sscanf(p, "%x:%x.%x%n", &bus, &slot, &func, &count) != 3) {
				printk(KERN_ERR "PCI: Can't parse resource_alignment parameter: %s\n", p);
				return 0;
			}
		}
		p += count;
		if (int(seg) == pci_domain_nr(dev->bus) && bus == dev->bus->number &&
		    slot == PCI_SLOT(dev->devfn) && func == PCI_FUNC(dev->devfn))
			return order < 0 || order > 31 ? 4096u : 1u << order;
		if (*p != ';' && *p != ',')
			break;
		p++;
	}
	return 0;
}

} // namespace

void
pci_resource_realign(pci_dev *dev)
{
	u32 align = alignment_for(dev);
	if (!align)
		return;
	if (dev->hdr_type == PCI_HEADER_TYPE_NORMAL &&
	    (dev->class_ >> 8) == PCI_CLASS_BRIDGE_HOST) {
		dev_warn(&dev->dev, "Can't reassign resources to host bridge.\n");
		return;
	}
	dev_info(&dev->dev, "Disabling memory decoding and releasing memory resources.\n");
	u16 cmd;
	pci_read_config_word(dev, PCI_COMMAND, &cmd);
	pci_write_config_word(dev, PCI_COMMAND, cmd & u16(~PCI_COMMAND_MEMORY));
	for (unsigned i = 0; i <= PCI_ROM_RESOURCE; i++) {
		resource &r = dev->res[i];
		if (!(r.flags & IORESOURCE_MEM))
			continue;
		u32 size = r.end - r.start + 1;
		if (size < align) {
			size = align;
			dev_info(&dev->dev, "Rounding up size of resource #%d to %#llx.\n", int(i),
				 u64(align));
		}
		r.flags |= IORESOURCE_UNSET;
		r.start = 0;
		r.end = size - 1;
	}
	if (dev->hdr_type == PCI_HEADER_TYPE_BRIDGE &&
	    (dev->class_ >> 8) == PCI_CLASS_BRIDGE_PCI) {
		for (unsigned i = PCI_BRIDGE_RESOURCES; i < PCI_NUM_RESOURCES; i++) {
			resource &r = dev->res[i];
			if (!(r.flags & IORESOURCE_MEM))
				continue;
			r.flags |= IORESOURCE_UNSET;
			r.end = r.end - r.start;
			r.start = 0;
		}
		pci_bridge_close_mem_windows(dev);
	}
}

ssize_t
pci_resource_alignment_show(char *buf)
{
	return scnprintf(buf, 4096, "%s", pci_resource_alignment_text);
}

ssize_t
pci_resource_alignment_store(const char *buf, size_t count)
{
	size_t n = count > sizeof pci_resource_alignment_text - 1
		? sizeof pci_resource_alignment_text - 1 : count;
	size_t i = 0;
	for (; i < n && buf[i]; i++)
		pci_resource_alignment_text[i] = buf[i];
	pci_resource_alignment_text[i] = '\0';
	return ssize_t(n);
}

} // namespace kernel

// Placing one resource: claiming the address a BAR already holds under its bus's window,
// finding a new address for it inside the windows (climbing through transparent bridges),
// growing an assigned one, and writing the result back into the BAR or ROM register.
#include <kernel/device/pci.h>
#include <kernel/errno.h>
#include <lib/env.h>

#include "../pci.h"

namespace kernel {

namespace {

u32
arch_align(void *data, const resource *res, u32 size, u32 align)
{
	return pci_resource_align(static_cast<pci_dev *>(data), res, size, align);
}

} // namespace

u32 PCIBIOS_MIN_IO = 0;
u32 PCIBIOS_MIN_MEM = 0;

u32
pci_bar_alignment(const pci_dev *dev, const resource *res)
{
	if ((dev->class_ >> 8) == PCI_CLASS_BRIDGE_CARDBUS) {
		if (res->flags & IORESOURCE_IO)
			return cardbus_io_reserve;
		if (res->flags & IORESOURCE_MEM)
			return cardbus_mem_reserve;
		return 0;
	}
	return resource_align_request(res);
}

int
pci_claim_resource(pci_dev *dev, int resno)
{
	resource *res = &dev->res[resno];
	if (res->flags & IORESOURCE_UNSET) {
		dev_info(&dev->dev, "can't claim BAR %d %pR: no address assigned\n", resno, res);
		return -EINVAL;
	}
	resource *root = pci_find_parent_resource(dev, res);
	if (!root) {
		dev_info(&dev->dev, "can't claim BAR %d %pR: no compatible bridge window\n", resno,
			 res);
		return -EINVAL;
	}
	resource *conflict = request_resource_child(root, res);
	if (conflict) {
		dev_info(&dev->dev, "can't claim BAR %d %pR: address conflict with %s %pR\n", resno,
			 res, conflict->name, conflict);
		return -EBUSY;
	}
	return 0;
}

int
pci_alloc_bar_on_bus(pci_dev *dev, int resno, u32 size, u32 align)
{
	resource *res = &dev->res[resno];
	u32 min = (res->flags & IORESOURCE_IO) ? PCIBIOS_MIN_IO : PCIBIOS_MIN_MEM;
	bool pref = res->flags & IORESOURCE_PREFETCH, wide = res->flags & IORESOURCE_MEM_64;
	int ret = -ENOMEM;
	for (pci_bus *bus = dev->bus; bus; bus = bus->parent) {
		ret = pci_bus_alloc_resource(bus, res, size, align, min,
					     IORESOURCE_PREFETCH | IORESOURCE_MEM_64, arch_align, dev);
		if (ret && pref && wide)
			ret = pci_bus_alloc_resource(bus, res, size, align, min, IORESOURCE_PREFETCH,
						     arch_align, dev);
		if (ret && (pref || wide))
			ret = pci_bus_alloc_resource(bus, res, size, align, min, 0, arch_align, dev);
		if (!ret || !bus->parent || !bus->self || !bus->self->transparent)
			break;
	}
	return ret;
}

int
pci_assign_resource(pci_dev *dev, int resno)
{
	resource *res = &dev->res[resno];
	res->flags |= IORESOURCE_UNSET;
	u32 align = pci_bar_alignment(dev, res);
	if (!align) {
		dev_info(&dev->dev, "BAR %d: can't assign %pR (bogus alignment)\n", resno, res);
		return -EINVAL;
	}
	u32 size = resource_size(res);
	if (pci_alloc_bar_on_bus(dev, resno, size, align)) {
		dev_info(&dev->dev, "BAR %d: no space for %pR\n", resno, res);
		// No firmware on this board remembers where a BAR used to be.
		dev_info(&dev->dev, "BAR %d: failed to assign %pR\n", resno, res);
		return -ENOMEM;
	}
	res->flags &= ~(IORESOURCE_UNSET | IORESOURCE_STARTALIGN);
	dev_info(&dev->dev, "BAR %d: assigned %pR\n", resno, res);
	if (resno < int(PCI_BRIDGE_RESOURCES))
		pci_write_bar(dev, resno);
	return 0;
}

int
pci_expand_bar(pci_dev *dev, int resno, u32 add_size, u32 min_align)
{
	resource *res = &dev->res[resno];
	unsigned long flags = res->flags;
	res->flags |= IORESOURCE_UNSET;
	if (!res->parent) {
		dev_info(&dev->dev, "BAR %d: can't reassign an unassigned resource %pR\n", resno,
			 res);
		return -EINVAL;
	}
	int ret = pci_alloc_bar_on_bus(dev, resno, resource_size(res) + add_size, min_align);
	if (ret) {
		res->flags = flags;
		dev_info(&dev->dev, "BAR %d: %pR (failed to expand by %#llx)\n", resno, res,
			 u64(add_size));
		return ret;
	}
	res->flags &= ~(IORESOURCE_UNSET | IORESOURCE_STARTALIGN);
	dev_info(&dev->dev, "BAR %d: reassigned %pR (expanded by %#llx)\n", resno, res,
		 u64(add_size));
	if (resno < int(PCI_BRIDGE_RESOURCES))
		pci_write_bar(dev, resno);
	return 0;
}

void
pci_write_bar(pci_dev *dev, int resno)
{
	resource *res = &dev->res[resno];
	if (!res->flags || (res->flags & (IORESOURCE_UNSET | (unsigned long)IORESOURCE_PCI_FIXED)))
		return;
	pci_bus_region region;
	pcibios_resource_to_bus(dev->bus, &region, res);
	u32 value = region.start | (res->flags & 0xf);
	u32 mask = (res->flags & IORESOURCE_IO) ? 0xfffffffc : 0xfffffff0;
	int reg;
	if (resno < 6) {
		reg = PCI_BASE_ADDRESS_0 + 4 * resno;
	} else if (resno == int(PCI_ROM_RESOURCE)) {
		if (!(res->flags & IORESOURCE_ROM_ENABLE))
			return;
		reg = dev->rom_base_reg;
		value |= 1;	// the ROM address decoder
	} else {
		return;
	}
	bool wide = res->flags & IORESOURCE_MEM_64;
	u16 cmd = 0;
	bool disable = wide && !dev->mmio_always_on;
	if (disable) {
		// Half a 64-bit BAR written must decode nothing.
		pci_read_config_word(dev, PCI_COMMAND, &cmd);
		pci_write_config_word(dev, PCI_COMMAND, cmd & ~PCI_COMMAND_MEMORY);
	}
	pci_write_config_dword(dev, reg, value);
	u32 check;
	pci_read_config_dword(dev, reg, &check);
	if ((value ^ check) & mask)
		dev_err(&dev->dev, "BAR %d: error updating (%#08x != %#08x)\n", resno, value, check);
	if (wide) {
		pci_write_config_dword(dev, reg + 4, 0);
		pci_read_config_dword(dev, reg + 4, &check);
		if (check)
			dev_err(&dev->dev, "BAR %d: error updating (high %#08x != %#08x)\n", resno, 0,
				check);
	}
	if (disable)
		pci_write_config_word(dev, PCI_COMMAND, cmd);
}

void
pci_bridge_close_mem_windows(pci_dev *dev)
{
	dev_info(&dev->dev, "disabling bridge mem windows\n");
	pci_write_config_dword(dev, PCI_MEMORY_BASE, 0x0000fff0);
	pci_write_config_dword(dev, PCI_PREF_LIMIT_UPPER32, 0);
	pci_write_config_dword(dev, PCI_PREF_MEMORY_BASE, 0x0000fff0);
	pci_write_config_dword(dev, PCI_PREF_BASE_UPPER32, 0xffffffff);
}

} // namespace kernel

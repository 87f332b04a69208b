// Bridge window registers: a PCI-to-PCI bridge's I/O, memory and prefetchable base and
// limit registers, and a CardBus bridge's four window pairs, written from the assigned
// window resources as bus addresses.
#include <kernel/device/pci.h>
#include <lib/env.h>

#include "../pci.h"

namespace kernel {

namespace {

void
pci_bridge_write_io_window(pci_dev *bridge)
{
	resource *res = &bridge->res[PCI_BRIDGE_RESOURCES];
	pci_bus_region region;
	pcibios_resource_to_bus(bridge->bus, &region, res);
	u32 value = 0x00f0, upper = 0;
	if (res->flags & IORESOURCE_IO) {
		u32 mask = bridge->io_window_1k ? 0xfc : 0xf0;
		value = (((region.end >> 8) & mask) << 8) | ((region.start >> 8) & mask);
		upper = (region.end & 0xffff0000) | (region.start >> 16);
		dev_info(&bridge->dev, "  bridge window %pR\n", res);
	}
	// Base above limit while the lower half changes: the range stays off.
	pci_write_config_dword(bridge, PCI_IO_BASE_UPPER16, 0x0000ffff);
	pci_write_config_word(bridge, PCI_IO_BASE, u16(value));
	pci_write_config_dword(bridge, PCI_IO_BASE_UPPER16, upper);
}

void
pci_bridge_write_mem_window(pci_dev *bridge)
{
	resource *res = &bridge->res[PCI_BRIDGE_RESOURCES + 1];
	pci_bus_region region;
	pcibios_resource_to_bus(bridge->bus, &region, res);
	u32 value = 0x0000fff0;
	if (res->flags & IORESOURCE_MEM) {
		value = ((region.start >> 16) & 0xfff0) | (region.end & 0xfff00000);
		dev_info(&bridge->dev, "  bridge window %pR\n", res);
	}
	pci_write_config_dword(bridge, PCI_MEMORY_BASE, value);
}

void
pci_bridge_write_pref_window(pci_dev *bridge)
{
	pci_write_config_dword(bridge, PCI_PREF_LIMIT_UPPER32, 0);
	resource *res = &bridge->res[PCI_BRIDGE_RESOURCES + 2];
	pci_bus_region region;
	pcibios_resource_to_bus(bridge->bus, &region, res);
	u32 value = 0x0000fff0;
	if (res->flags & IORESOURCE_PREFETCH) {
		value = ((region.start >> 16) & 0xfff0) | (region.end & 0xfff00000);
		dev_info(&bridge->dev, "  bridge window %pR\n", res);
	}
	pci_write_config_dword(bridge, PCI_PREF_MEMORY_BASE, value);
	pci_write_config_dword(bridge, PCI_PREF_BASE_UPPER32, 0);
	pci_write_config_dword(bridge, PCI_PREF_LIMIT_UPPER32, 0);
}

} // namespace

void
pci_bridge_write_windows(const pci_bus *bus, unsigned long type)
{
	pci_dev *bridge = bus->self;
	dev_info(&bridge->dev, "PCI bridge to %pR\n", &bus->busn_res);
	if (type & IORESOURCE_IO)
		pci_bridge_write_io_window(bridge);
	if (type & IORESOURCE_MEM)
		pci_bridge_write_mem_window(bridge);
	if (type & IORESOURCE_PREFETCH)
		pci_bridge_write_pref_window(bridge);
	pci_write_config_word(bridge, PCI_BRIDGE_CONTROL, bus->bridge_ctl);
}

void
pci_setup_cardbus(const pci_bus *bus)
{
	pci_dev *bridge = bus->self;
	dev_info(&bridge->dev, "CardBus bridge to %pR\n", &bus->busn_res);
	static const int regs[4][2] = {{0x2c, 0x30}, {0x34, 0x38}, {0x1c, 0x20}, {0x24, 0x28}};
	for (unsigned i = 0; i < 4; i++) {
		resource *res = bus->resource[i];
		if (!res)
			continue;
		bool wanted = i < 2 ? (res->flags & IORESOURCE_IO) : (res->flags & IORESOURCE_MEM);
		if (!wanted)
			continue;
		pci_bus_region region;
		pcibios_resource_to_bus(bridge->bus, &region, res);
		dev_info(&bridge->dev, "  bridge window %pR\n", res);
		pci_write_config_dword(bridge, regs[i][0], region.start);
		pci_write_config_dword(bridge, regs[i][1], region.end);
	}
}

} // namespace kernel

// BAR sizing: save the register, write all ones, read back the address bits that stick,
// restore it. Decoding is off meanwhile so that the transient all-ones address never
// decodes, and nothing is printed while it is off (the console may sit behind it).
#include <kernel/device/pci.h>
#include <lib/env.h>

#include "../pci.h"

namespace kernel {

namespace {

constexpr u32 rom_address_mask = 0xfffff800;

// The lowest set bit of the size mask gives the size; an all-ones base that does not
// decode as a full mask means the register is not a BAR.
u64
bar_extent(u64 base, u64 maxbase, u64 mask)
{
	u64 size = mask & maxbase;
	if (!size)
		return 0;
	size = (size & ~(size - 1)) - 1;
	if (base == maxbase && ((base | size) & mask) != mask)
		return 0;
	return size;
}

void
probe_register(pci_dev *dev, unsigned pos, u32 mask, u32 *l, u32 *sz)
{
	pci_read_config_dword(dev, int(pos), l);
	pci_write_config_dword(dev, int(pos), *l | mask);
	pci_read_config_dword(dev, int(pos), sz);
	pci_write_config_dword(dev, int(pos), *l);
}

} // namespace

int
pci_size_bar(pci_dev *dev, bool rom, resource *res, unsigned pos)
{
	u16 orig_cmd = 0;
	bool cmd_changed = false;
	if (!dev->mmio_always_on) {
		pci_read_config_word(dev, PCI_COMMAND, &orig_cmd);
		if (orig_cmd & (PCI_COMMAND_IO | PCI_COMMAND_MEMORY)) {
			pci_write_config_word(dev, PCI_COMMAND,
					      orig_cmd & ~(PCI_COMMAND_IO | PCI_COMMAND_MEMORY));
			cmd_changed = true;
		}
	}
	auto restore = [&] {
		if (cmd_changed)
			pci_write_config_word(dev, PCI_COMMAND, orig_cmd);
		cmd_changed = false;
	};
	res->name = pci_name(dev);
	u32 l, sz;
	probe_register(dev, pos, rom ? rom_address_mask : 0xffffffff, &l, &sz);
	bool invalid_initial = false;
	if (sz == 0 || sz == 0xffffffff) {
		res->flags = 0;
		restore();
		return 0;
	}
	if (l == 0xffffffff)
		l = 0;
	u64 base, maxbase, mask;
	if (!rom) {
		if (l & 1) {
			res->flags = (l & 3) | IORESOURCE_IO | IORESOURCE_SIZEALIGN;
			base = l & 0xfffffffc;
			maxbase = sz & 0xfffffffc;
			mask = 0xfffc;
		} else {
			res->flags = (l & 0xf) | IORESOURCE_MEM | IORESOURCE_SIZEALIGN;
			if (l & 8)
				res->flags |= IORESOURCE_PREFETCH;
			if (((l >> 1) & 3) == 2)
				res->flags |= IORESOURCE_MEM_64;
			base = l & 0xfffffff0;
			maxbase = sz & 0xfffffff0;
			mask = 0xfffffff0;
		}
	} else {
		res->flags |= l & IORESOURCE_ROM_ENABLE;
		base = l & rom_address_mask;
		maxbase = sz & rom_address_mask;
		mask = rom_address_mask;
	}
	if (res->flags & IORESOURCE_MEM_64) {
		u32 hi, szhi;
		probe_register(dev, pos + 4, 0xffffffff, &hi, &szhi);
		base |= u64(hi) << 32;
		maxbase |= u64(szhi) << 32;
		mask |= u64(0xffffffff) << 32;
	}
	u64 extent = bar_extent(base, maxbase, mask);
	if (!extent) {
		res->flags = 0;
		restore();
		return (res->flags & IORESOURCE_MEM_64) ? 1 : 0;
	}
	if (res->flags & IORESOURCE_MEM_64) {
		if (extent > 0xffffffffull) {
			res->flags |= IORESOURCE_UNSET | IORESOURCE_DISABLED;
			res->start = 0;
			res->end = 0;
			restore();
			dev_err(&dev->dev, "reg 0x%x: can't handle BAR larger than 4GB (size %#010llx)\n",
				pos, extent + 1);
			goto out;
		}
		if (base >> 32) {
			res->flags |= IORESOURCE_UNSET;
			res->start = 0;
			res->end = u32(extent);
			restore();
			dev_info(&dev->dev, "reg 0x%x: can't handle BAR above 4G (bus address %#010llx)\n",
				 pos, base);
			goto out;
		}
	}
	{
		pci_bus_region region = {u32(base), u32(base + extent)};
		pcibios_bus_to_resource(dev->bus, res, &region);
		pci_bus_region back;
		pcibios_resource_to_bus(dev->bus, &back, res);
		if (back.start != region.start) {
			res->flags |= IORESOURCE_UNSET;
			res->start = 0;
			res->end = u32(extent);
			invalid_initial = true;
		}
		restore();
		if (invalid_initial)
			dev_info(&dev->dev, "reg 0x%x: initial BAR value %#010llx invalid\n", pos,
				 u64(region.start));
	}
out:
	if (res->flags)
		dev_printk(KERN_DEBUG, &dev->dev, "reg 0x%x: %pR\n", pos, res);
	return (res->flags & IORESOURCE_MEM_64) ? 1 : 0;
}

void
pci_read_bars(pci_dev *dev, unsigned count, int rom)
{
	if (dev->non_compliant_bars)
		return;
	for (unsigned pos = 0; pos < count; pos++) {
		resource *res = &dev->res[pos];
		pos += unsigned(pci_size_bar(dev, false, res, PCI_BASE_ADDRESS_0 + (pos << 2)));
	}
	if (rom) {
		resource *res = &dev->res[PCI_ROM_RESOURCE];
		dev->rom_base_reg = u8(rom);
		res->flags = IORESOURCE_MEM | IORESOURCE_PREFETCH | IORESOURCE_READONLY |
			     IORESOURCE_CACHEABLE | IORESOURCE_SIZEALIGN;
		pci_size_bar(dev, true, res, unsigned(rom));
	}
}

} // namespace kernel

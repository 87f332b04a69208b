// Bridge window sizing: depth first, every PCI-to-PCI bridge's I/O, memory and
// prefetchable windows are sized to hold what lies behind them (CardBus bridges get fixed
// reservations). A sized window holds its alignment in its start and its size in its
// length, flagged start-aligned, for the assignment passes; sizes that are only desirable
// go on the optional list when one is given.
#include <kernel/device/pci.h>
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include <lib/compiler.h>
#include <lib/env.h>

#include "../pci.h"

namespace kernel {

namespace {

constexpr u32 mem_window_align = 1u << 20;

u32
round_up(u32 v, u32 align)
{
	return (v + align - 1) & ~(align - 1);
}

u32
window_alignment(const pci_bus *bus, unsigned long type)
{
	u32 align = 1;
	if (type & IORESOURCE_MEM)
		align = mem_window_align;
	else if (type & IORESOURCE_IO)
		align = bus->self && bus->self->io_window_1k ? 1024 : 4096;
	const u32 arch = pci_arch_window_alignment(bus, type);
	return align > arch ? align : arch;
}

// Which windows the bridge implements: some registers read 0 until written.
void
probe_bridge_ranges(pci_bus *bus)
{
	pci_dev *bridge = bus->self;
	resource *b_res = &bridge->res[PCI_BRIDGE_RESOURCES];
	b_res[1].flags |= IORESOURCE_MEM;
	u16 io;
	pci_read_config_word(bridge, PCI_IO_BASE, &io);
	if (!io) {
		pci_write_config_word(bridge, PCI_IO_BASE, 0xe0f0);
		pci_read_config_word(bridge, PCI_IO_BASE, &io);
		pci_write_config_word(bridge, PCI_IO_BASE, 0);
	}
	if (io)
		b_res[0].flags |= IORESOURCE_IO;
	if (bridge->vendor == 0x1011 && bridge->device == 0x0001)
		return;
	u32 pmem;
	pci_read_config_dword(bridge, PCI_PREF_MEMORY_BASE, &pmem);
	if (!pmem) {
		pci_write_config_dword(bridge, PCI_PREF_MEMORY_BASE, 0xffe0fff0);
		pci_read_config_dword(bridge, PCI_PREF_MEMORY_BASE, &pmem);
		pci_write_config_dword(bridge, PCI_PREF_MEMORY_BASE, 0);
	}
	if (pmem) {
		b_res[2].flags |= IORESOURCE_MEM | IORESOURCE_PREFETCH;
		if ((pmem & 0xf) == 1)
			b_res[2].flags |= IORESOURCE_MEM_64 | 1;
	}
	if (b_res[2].flags & IORESOURCE_MEM_64) {
		u32 saved, probe;
		pci_read_config_dword(bridge, PCI_PREF_BASE_UPPER32, &saved);
		pci_write_config_dword(bridge, PCI_PREF_BASE_UPPER32, 0xffffffff);
		pci_read_config_dword(bridge, PCI_PREF_BASE_UPPER32, &probe);
		pci_write_config_dword(bridge, PCI_PREF_BASE_UPPER32, saved);
		if (!probe)
			b_res[2].flags &= ~IORESOURCE_MEM_64;
	}
}

// The window size from the old size: a size of exactly 1 is a bridge without a range.
u32
old_size(const resource *b_res)
{
	u32 size = resource_size(b_res);
	return size == 1 ? 0 : size;
}

void
disable_window(const pci_bus *bus, resource *b_res)
{
	if (b_res->start || b_res->end)
		dev_info(&bus->self->dev, "disabling bridge window %pR to %pR (unused)\n", b_res,
			 &bus->busn_res);
	b_res->flags = 0;
}

void
pci_bus_size_io_window(pci_bus *bus, u32 min_size, u32 add_size, list_link *optional)
{
	resource *b_res = pci_bus_free_window(bus, IORESOURCE_IO, IORESOURCE_IO);
	if (!b_res)
		return;
	u32 align = window_alignment(bus, IORESOURCE_IO), size = 0, large = 0, children_add = 0;
	pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_list) {
		for (unsigned i = 0; i < PCI_NUM_RESOURCES; i++) {
			resource *r = &dev->res[i];
			if (r->parent || !(r->flags & IORESOURCE_IO))
				continue;
			u32 r_size = resource_size(r);
			if (r_size < 0x400)
				size += r_size;
			else
				large += r_size;
			u32 a = pci_bar_alignment(dev, r);
			if (a > align)
				align = a;
			if (optional)
				children_add += pci_item_added_size(optional, r);
		}
	}
	u32 base = (size > min_size ? size : min_size) + large;
	u32 size0 = round_up(base, align), old = old_size(b_res);
	if (size0 < old)
		size0 = old;
	if (children_add > add_size)
		add_size = children_add;
	u32 size1 = size0;
	if (optional && add_size) {
		size1 = round_up(base + add_size, align);
		if (size1 < old)
			size1 = old;
	}
	if (!size0 && !size1) {
		disable_window(bus, b_res);
		return;
	}
	b_res->start = align;
	b_res->end = align + size0 - 1;
	b_res->flags |= IORESOURCE_STARTALIGN;
	if (optional && size1 > size0) {
		pci_item_list_add(optional, bus->self, b_res, size1 - size0, align);
		dev_printk(KERN_DEBUG, &bus->self->dev, "bridge window %pR to %pR add_size %llx\n",
			   b_res, &bus->busn_res, u64(size1 - size0));
	}
}

// The smallest alignment that packs the resources of each order without gaps.
u32
min_alignment_from(const u32 *aligns, int max_order)
{
	u32 align = 1u << 20, sum = aligns[0];
	for (int order = 1; order <= max_order; order++) {
		u32 x = 1u << (order + 20);
		if (!sum)
			align = x;
		else if (round_up(sum + align, align) < x)
			align = x / 2;
		sum += aligns[order];
	}
	return align < mem_window_align ? mem_window_align : align;
}

int
pci_bus_size_mem_window(pci_bus *bus, unsigned long mask, unsigned long type,
			unsigned long type2, unsigned long type3, u32 min_size, u32 add_size,
			list_link *optional)
{
	resource *b_res = pci_bus_free_window(bus, mask | IORESOURCE_PREFETCH, type);
	if (!b_res)
		return -ENOSPC;
	u32 aligns[18] = {};
	int max_order = 0;
	u32 size = 0, children_add = 0;
	pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_list) {
		for (unsigned i = 0; i < PCI_NUM_RESOURCES; i++) {
			resource *r = &dev->res[i];
			unsigned long t = r->flags & mask;
			if (r->parent || (t != type && t != type2 && t != type3))
				continue;
			u32 r_size = resource_size(r);
			u32 a = pci_bar_alignment(dev, r);
			int order = a ? __builtin_ctz(a) - 20 : 0;
			if (order < 0)
				order = 0;
			size += r_size;
			if (r_size == a)
				aligns[order] += a;
			if (order > max_order)
				max_order = order;
			if (optional)
				children_add += pci_item_added_size(optional, r);
		}
	}
	u32 min_align = min_alignment_from(aligns, max_order);
	u32 base = size;
	if (min_size > base)
		base = min_size;
	if (old_size(b_res) > base)
		base = old_size(b_res);
	u32 size0 = round_up(base, min_align);
	if (children_add > add_size)
		add_size = children_add;
	u32 size1 = (!optional || !add_size) ? size0 : round_up(base + add_size, min_align);
	if (!size0 && !size1) {
		disable_window(bus, b_res);
		return 0;
	}
	b_res->start = min_align;
	b_res->end = min_align + size0 - 1;
	b_res->flags |= IORESOURCE_STARTALIGN;
	if (optional && size1 > size0) {
		pci_item_list_add(optional, bus->self, b_res, size1 - size0, min_align);
		dev_printk(KERN_DEBUG, &bus->self->dev, "bridge window %pR to %pR add_size %llx\n",
			   b_res, &bus->busn_res, u64(size1 - size0));
	}
	return 0;
}

void
size_cardbus(pci_dev *bridge, list_link *optional)
{
	resource *b_res = &bridge->res[PCI_BRIDGE_RESOURCES];
	auto reserve = [&](resource *r, u32 size, unsigned long flags) {
		r->start = size;
		r->end = size + size - 1;
		r->flags |= flags | IORESOURCE_STARTALIGN;
		if (optional) {
			r->end = r->start - 1;
			pci_item_list_add(optional, bridge, r, size, size);
		}
	};
	if (!b_res[0].parent)
		reserve(&b_res[0], cardbus_io_reserve, IORESOURCE_IO);
	if (!b_res[1].parent)
		reserve(&b_res[1], cardbus_io_reserve, IORESOURCE_IO);
	u16 ctl;
	pci_read_config_word(bridge, PCI_BRIDGE_CONTROL, &ctl);
	if (ctl & 0x200) {
		ctl &= ~0x200;
		pci_write_config_word(bridge, PCI_BRIDGE_CONTROL, ctl);
		pci_read_config_word(bridge, PCI_BRIDGE_CONTROL, &ctl);
	}
	if (!(ctl & 0x100)) {
		ctl |= 0x100;
		pci_write_config_word(bridge, PCI_BRIDGE_CONTROL, ctl);
		pci_read_config_word(bridge, PCI_BRIDGE_CONTROL, &ctl);
	}
	u32 b3_size = 2 * cardbus_mem_reserve;
	if (!b_res[2].parent && (ctl & 0x100)) {
		reserve(&b_res[2], cardbus_mem_reserve, IORESOURCE_MEM | IORESOURCE_PREFETCH);
		b3_size = cardbus_mem_reserve;
	}
	if (!b_res[3].parent) {
		b_res[3].start = cardbus_mem_reserve;
		b_res[3].end = b_res[3].start + b3_size - 1;
		b_res[3].flags |= IORESOURCE_MEM | IORESOURCE_STARTALIGN;
		if (optional) {
			b_res[3].end = b_res[3].start - 1;
			pci_item_list_add(optional, bridge, &b_res[3], b3_size, cardbus_mem_reserve);
		}
	}
}

} // namespace

resource *
pci_bus_free_window(pci_bus *bus, unsigned long type_mask, unsigned long type)
{
	for (unsigned i = 0;; i++) {
		resource *r = pci_bus_resource_n(bus, i);
		if (!r) {
			if (i < PCI_BRIDGE_RESOURCE_NUM)
				continue;
			return nullptr;
		}
		if (r == &ioport_resource || r == &iomem_resource)
			continue;
		if ((r->flags & type_mask) == type && !r->parent)
			return r;
	}
}

int
pci_item_list_add(list_link *head, pci_dev *dev, resource *res, u32 add_size, u32 min_align)
{
	pci_resource_item *item =
		static_cast<pci_resource_item *>(kzalloc(sizeof(*item), GFP_KERNEL));
	if (!item) {
		printk(KERN_WARNING "add_to_list: kmalloc() failed!\n");
		return -ENOMEM;
	}
	item->res = res;
	item->dev = dev;
	item->start = res->start;
	item->end = res->end;
	item->flags = res->flags;
	item->add_size = add_size;
	item->min_align = min_align;
	list_add(&item->link, head);
	return 0;
}

u32
pci_item_added_size(list_link *head, const resource *res)
{
	pci_resource_item *item;
	list_for_each_entry(item, head, link) {
		if (item->res == res) {
			dev_printk(KERN_DEBUG, &item->dev->dev,
				   "res[%d]=%pR get_res_add_size add_size %llx\n",
				   int(res - &item->dev->res[0]), res, u64(item->add_size));
			return item->add_size;
		}
	}
	return 0;
}

void
pci_item_list_free(list_link *head)
{
	pci_resource_item *item, *tmp;
	list_for_each_entry_safe(item, tmp, head, link) {
		list_del(&item->link);
		kfree(item);
	}
}

void
pci_bus_size_windows(pci_bus *bus, list_link *optional)
{
	pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_list) {
		if (!dev->subordinate)
			continue;
		if ((dev->class_ >> 8) == PCI_CLASS_BRIDGE_CARDBUS)
			size_cardbus(dev, optional);
		else
			pci_bus_size_windows(dev->subordinate, optional);
	}
	if (pci_is_root_bus(bus))
		return;
	pci_dev *self = bus->self;
	if ((self->class_ >> 8) == PCI_CLASS_BRIDGE_CARDBUS)
		return;
	u32 add_io = 0, add_mem = 0;
	if ((self->class_ >> 8) == PCI_CLASS_BRIDGE_PCI) {
		probe_bridge_ranges(bus);
		if (self->is_hotplug_bridge) {
			add_io = hotplug_io_reserve;
			add_mem = hotplug_mem_reserve;
		}
	}
	pci_bus_size_io_window(bus, optional ? 0 : add_io, add_io, optional);
	constexpr unsigned long I = IORESOURCE_MEM, P = IORESOURCE_PREFETCH,
				S = IORESOURCE_MEM_64;
	unsigned long mask = I, type2 = I, type3 = I;
	bool pref_done = false;
	resource *b_pref = &self->res[PCI_BRIDGE_RESOURCES + 2];
	if (b_pref->flags & S) {
		if (!pci_bus_size_mem_window(bus, I | P | S, I | P | S, I | P | S, I | P | S,
					     optional ? 0 : add_mem, add_mem, optional)) {
			pref_done = true;
			mask = I | P | S;
			type2 = I | P;
			type3 = I | S;
		}
	}
	if (!pref_done) {
		if (!pci_bus_size_mem_window(bus, I | P, I | P, I | P, I | P,
					     optional ? 0 : add_mem, add_mem, optional)) {
			mask = I | P;
			type2 = type3 = I;
		} else {
			add_mem += add_mem;
			mask = I;
			type2 = type3 = I;
		}
	}
	pci_bus_size_mem_window(bus, mask, I, type2, type3, optional ? 0 : add_mem, add_mem,
				optional);
}

__init void
pci_bus_size_bridges(pci_bus *bus)
{
	pci_bus_size_windows(bus, nullptr);
}

} // namespace kernel

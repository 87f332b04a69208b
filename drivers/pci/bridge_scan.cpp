// Bridges: the two-pass scan that keeps or renumbers the buses behind PCI-to-PCI and
// CardBus bridges, the child bus records with their speeds, the bus-number ranges kept as
// resources inside their parents' ranges, and the interrupt-pin swizzle.
#include <kernel/device/device_class.h>
#include <kernel/device/pci.h>
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/bug.h>
#include <lib/env.h>
#include <lib/text/vsprintf.h>

#include "pci.h"

namespace kernel {

namespace {

constexpr int cardbus_reserve_busnr = 3;
constexpr u8 cardbus_latency_timer = 176;

// One bus-number space per domain.
struct pci_domain_busn {
	list_link link;
	int domain;
	resource res;
};
list_link domain_busn_list = {&domain_busn_list, &domain_busn_list};

resource *
domain_busn(int domain)
{
	pci_domain_busn *r;
	list_for_each_entry(r, &domain_busn_list, link) {
		if (r->domain == domain)
			return &r->res;
	}
	r = static_cast<pci_domain_busn *>(kzalloc(sizeof(*r), GFP_KERNEL));
	if (!r)
		return nullptr;
	r->domain = domain;
	r->res = {0, 255, "PCI busn", IORESOURCE_BUS | (unsigned long)IORESOURCE_PCI_FIXED};
	list_add_tail(&r->link, &domain_busn_list);
	return &r->res;
}

} // namespace

const u8 pcie_link_speed[16] = {0xff, 0x14, 0x15, 0x16, 0xff, 0xff, 0xff, 0xff,
				0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

namespace {

const u8 pcix_bus_speed[16] = {0xff, 0x02, 0x03, 0x04, 0xff, 0x05, 0x06, 0x07,
			       0xff, 0x09, 0x0a, 0x0b, 0xff, 0x11, 0x12, 0x13};
const u8 agp_speeds[5] = {0x0c, 0x0d, 0x0e, 0x0f, 0x10};

u8
agp_speed(int agp3, int agpstat)
{
	int index = 0;
	if (agpstat & 4)
		index = 3;
	else if (agpstat & 2)
		index = 2;
	else if (agpstat & 1)
		index = 1;
	else
		return agp_speeds[0];
	if (agp3) {
		index += 2;
		if (index == 5)
			index = 0;
	}
	return agp_speeds[index];
}

void
set_bus_speed(pci_bus *bus)
{
	pci_dev *bridge = bus->self;
	int pos = pci_find_capability(bridge, PCI_CAP_ID_AGP);
	if (!pos)
		pos = pci_find_capability(bridge, PCI_CAP_ID_AGP3);
	if (pos) {
		u32 status, cmd;
		pci_read_config_dword(bridge, pos + 4, &status);
		pci_read_config_dword(bridge, pos + 8, &cmd);
		int agp3 = (status & 8) != 0;
		bus->max_bus_speed = agp_speed(agp3, int(status & 7));
		bus->cur_bus_speed = agp_speed(agp3, int(cmd & 7));
		return;
	}
	pos = pci_find_capability(bridge, PCI_CAP_ID_PCIX);
	if (pos) {
		u16 status;
		pci_read_config_word(bridge, pos + 2, &status);
		u8 max;
		if (status & 0x8000)
			max = 0x13;
		else if (status & 0x4000)
			max = 0x0b;
		else if (status & 0x2)
			max = ((status & 0x3000) >> 12) == 2 ? 0x07 : 0x04;
		else
			max = 0x02;
		bus->max_bus_speed = max;
		bus->cur_bus_speed = pcix_bus_speed[(status >> 6) & 0xf];
		return;
	}
	if (pci_is_pcie(bridge)) {
		u32 linkcap;
		u16 linksta;
		pcie_capability_read_dword(bridge, 12, &linkcap);
		bus->max_bus_speed = pcie_link_speed[linkcap & 0xf];
		pcie_capability_read_word(bridge, 18, &linksta);
		bus->cur_bus_speed = pcie_link_speed[linksta & 0xf];
	}
}

void
check_hidden(pci_bus *child)
{
	for (pci_bus *parent = child->parent; parent && parent->parent; parent = parent->parent) {
		const resource &c = child->busn_res, &p = parent->busn_res;
		if (c.end > p.end || c.start > p.end || c.start < p.start || c.end < p.start) {
			bool wholly = c.end < p.start || c.start > p.end;
			dev_info(&child->dev, "%pR %s hidden behind%s bridge %s %pR\n", &c,
				 wholly ? "wholly" : "partially",
				 parent->self && parent->self->transparent ? " transparent" : "",
				 dev_name(&parent->dev), &p);
		}
	}
}

bool
busn_conflict_above(pci_bus *bus, int max, int i)
{
	for (pci_bus *parent = bus; parent && parent->parent; parent = parent->parent) {
		if (!pcibios_reassign_busses() && int(parent->busn_res.end) > max &&
		    int(parent->busn_res.end) <= max + i)
			return true;
	}
	return false;
}

} // namespace

bool
pci_bus_insert_bus_numbers(pci_bus *b, int first, int last)
{
	resource *res = &b->busn_res;
	res->start = u32(first);
	res->end = u32(last);
	res->flags = IORESOURCE_BUS;
	resource *parent_res;
	if (b->parent) {
		parent_res = &b->parent->busn_res;
	} else {
		parent_res = domain_busn(pci_domain_nr(b));
		res->flags |= IORESOURCE_PCI_FIXED;
	}
	if (!parent_res)
		return false;
	resource *conflict = request_resource_child(parent_res, res);
	if (conflict) {
		dev_printk(KERN_DEBUG, &b->dev,
			   "busn_res: can not insert %pR under %s%pR (conflicts with %s %pR)\n", res,
			   b->parent ? "" : "domain ", parent_res, conflict->name, conflict);
		return false;
	}
	return true;
}

int
pci_bus_set_last_bus_number(pci_bus *b, int last)
{
	resource *res = &b->busn_res;
	if (last < int(res->start))
		return -EINVAL;
	resource old = *res;
	int ret = 0;
	if (res->parent)
		ret = adjust_resource(res, res->start, u32(last) - res->start + 1);
	else
		res->end = u32(last);
	dev_printk(KERN_DEBUG, &b->dev, "busn_res: %pR end %s updated to %02x\n", &old,
		   ret ? "can not be" : "is", last);
	if (!ret && !res->parent)
		pci_bus_insert_bus_numbers(b, int(res->start), int(res->end));
	return ret;
}

void
pci_bus_release_bus_numbers(pci_bus *b)
{
	resource *res = &b->busn_res;
	if (!res->flags || !res->parent)
		return;
	int ret = release_resource(res);
	dev_printk(KERN_DEBUG, &b->dev, "busn_res: %pR %s released\n", res,
		   ret ? "can not be" : "is");
}

pci_bus *
pci_add_new_bus(pci_bus *parent, pci_dev *bridge, int busnr)
{
	pci_bus *child = pci_alloc_bus();
	if (!child)
		return nullptr;
	child->parent = parent;
	child->ops = parent->ops;
	child->msi = parent->msi;
	child->sysdata = parent->sysdata;
	child->bus_flags = parent->bus_flags;
	child->dev.class_ = &pcibus_class;
	child->number = u8(busnr);
	child->busn_res.start = u32(busnr);
	child->primary = u8(parent->busn_res.start);
	child->busn_res.end = 255;
	device_initialize(&child->dev);
	if (dev_set_name(&child->dev, "%04x:%02x", pci_domain_nr(child), busnr)) {
		put_device(&child->dev);
		return nullptr;
	}
	if (!bridge) {
		child->dev.parent = parent->bridge;
	} else {
		child->self = bridge;
		child->bridge = get_device(&bridge->dev);
		child->dev.parent = child->bridge;
		set_bus_speed(child);
		for (unsigned i = 0; i < PCI_BRIDGE_RESOURCE_NUM; i++) {
			child->resource[i] = &bridge->res[PCI_BRIDGE_RESOURCES + i];
			child->resource[i]->name = child->name;
		}
		bridge->subordinate = child;
	}
	if (device_add(&child->dev) < 0)
		warn_slowpath_null("drivers/pci/probe", 733);
	rwsem_write_guard guard(&pci_bus_sem);
	list_add_tail(&child->node, &parent->children);
	return child;
}

int
pci_scan_bridge(pci_bus *bus, pci_dev *dev, int max, int pass)
{
	u32 buses;
	pci_read_config_dword(dev, PCI_PRIMARY_BUS, &buses);
	int primary = buses & 0xff, secondary = (buses >> 8) & 0xff;
	int subordinate = (buses >> 16) & 0xff;
	bool is_cardbus = dev->hdr_type == PCI_HEADER_TYPE_CARDBUS;
	bool broken = false;
	int domain = pci_domain_nr(bus);

	if (!primary && primary != bus->number && secondary && subordinate) {
		dev_warn(&dev->dev, "Primary bus is hard wired to 0\n");
		primary = bus->number;
	}
	if (!pass && (primary != bus->number || secondary <= primary || secondary > subordinate)) {
		dev_info(&dev->dev, "bridge configuration invalid ([bus %02x-%02x]), reconfiguring\n",
			 secondary, subordinate);
		broken = true;
	}
	u16 bctl;
	pci_read_config_word(dev, PCI_BRIDGE_CONTROL, &bctl);
	pci_write_config_word(dev, PCI_BRIDGE_CONTROL, bctl & ~PCI_BRIDGE_CTL_MASTER_ABORT);
	u16 rootcap;
	pcie_capability_read_word(dev, 30, &rootcap);
	if (rootcap & 1)	// configuration retry status can be made visible
		pcie_capability_clear_and_set_word(dev, 28, 0, 0x10);

	pci_bus *child = nullptr;
	if ((secondary || subordinate) && !pcibios_reassign_busses() && !is_cardbus && !broken) {
		if (pass)
			goto out;
		child = pci_find_bus(domain, secondary);
		if (!child) {
			child = pci_add_new_bus(bus, dev, secondary);
			if (!child)
				goto out;
			child->primary = u8(primary);
			pci_bus_insert_bus_numbers(child, secondary, subordinate);
			child->bridge_ctl = bctl;
		}
		unsigned cmax = pci_scan_child_bus(child);
		if (int(cmax) > subordinate)
			dev_warn(&dev->dev, "bridge has subordinate %02x but max busn %02x\n",
				 subordinate, cmax);
		if (subordinate > max)
			max = subordinate;
	} else {
		if (!pass) {
			if (pcibios_reassign_busses() || broken || is_cardbus)
				pci_write_config_dword(dev, PCI_PRIMARY_BUS, buses & 0xff000000);
			goto out;
		}
		pci_write_config_word(dev, PCI_STATUS, 0xffff);
		child = pci_find_bus(domain, max + 1);
		if (!child) {
			child = pci_add_new_bus(bus, dev, max + 1);
			if (!child)
				goto out;
			pci_bus_insert_bus_numbers(child, max + 1, 0xff);
		}
		max++;
		buses = (buses & 0xff000000) | u32(child->primary) |
			u32(child->busn_res.start) << 8 | u32(child->busn_res.end) << 16;
		if (!is_cardbus) {
			pci_write_config_dword(dev, PCI_PRIMARY_BUS, buses);
			child->bridge_ctl = bctl;
			max = int(pci_scan_child_bus(child));
		} else {
			buses = (buses & 0x00ffffff) | u32(cardbus_latency_timer) << 24;
			pci_write_config_dword(dev, PCI_PRIMARY_BUS, buses);
			int i = 0;
			for (; i < cardbus_reserve_busnr; i++) {
				if (pci_find_bus(domain, max + i + 1))
					break;
				if (busn_conflict_above(bus, max, i)) {
					i /= 2;
					break;
				}
			}
			max += i;
		}
		pci_bus_set_last_bus_number(child, max);
		pci_write_config_byte(dev, PCI_SUBORDINATE_BUS, u8(max));
	}
	snprintf(child->name, sizeof child->name,
		 is_cardbus ? "PCI CardBus %04x:%02x" : "PCI Bus %04x:%02x", domain, child->number);
	check_hidden(child);
out:
	pci_write_config_word(dev, PCI_BRIDGE_CONTROL, bctl);
	return max;
}

unsigned char
pci_bus_max_busnr(pci_bus *bus)
{
	unsigned char max = u8(bus->busn_res.end);
	pci_bus *child;
	list_for_each_entry(child, &bus->children, node) {
		unsigned char n = pci_bus_max_busnr(child);
		if (n > max)
			max = n;
	}
	return max;
}

u8
pci_pin_swizzle_to_root(pci_dev *dev, u8 *pinp)
{
	u8 pin = *pinp;
	while (!pci_is_root_bus(dev->bus)) {
		unsigned slot = dev->bus->self && dev->bus->self->ari_enabled ? 0
									  : PCI_SLOT(dev->devfn);
		pin = u8(((pin - 1 + slot) % 4) + 1);
		dev = dev->bus->self;
	}
	*pinp = pin;
	return u8(PCI_SLOT(dev->devfn));
}

} // namespace kernel

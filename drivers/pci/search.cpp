// Searches: root buses, a bus by domain and number, the function in a slot, and functions
// by identifiers or class. Device results carry a reference; iterations hand back the
// previous result, whose reference they drop.
#include <kernel/device/pci.h>
#include <kernel/irq/hardirq.h>
#include <lib/env.h>

#include "pci.h"

namespace kernel {

namespace {

void
warn_in_interrupt()
{
	// The searches take pci_bus_sem, which can sleep, so a call from interrupt context is
	// reported; the search still goes ahead.
	if (in_interrupt())
		warn_slowpath_null("drivers/pci/search", __LINE__);
}

// Depth first, a bus before its children; takes no lock and no reference on the result.
pci_bus *
find_in_tree(pci_bus *bus, int busnr)
{
	if (bus->number == busnr)
		return bus;
	pci_bus *child;
	list_for_each_entry(child, &bus->children, node) {
		if (pci_bus *found = find_in_tree(child, busnr))
			return found;
	}
	return nullptr;
}

int
match_id(device *dev, void *data)
{
	const pci_id_entry *id = static_cast<const pci_id_entry *>(data);
	// pci_match_id walks a table up to an all-zero entry, so the single entry is copied in front
	// of an empty one.
	const pci_id_entry one[2] = {*id, {}};
	return pci_match_id(one, to_pci_dev(dev)) != nullptr;
}

pci_dev *
search_by_id(const pci_id_entry *id, pci_dev *from)
{
	warn_in_interrupt();
	device *dev = bus_find_device(&pci_bus_type, from ? &from->dev : nullptr,
				      const_cast<pci_id_entry *>(id), match_id);
	// Dropped only after the search, which needs from as its starting point. The caller must not
	// use or put from afterwards.
	pci_dev_put(from);
	return dev ? to_pci_dev(dev) : nullptr;
}

} // namespace

pci_bus *
pci_find_next_bus(const pci_bus *from)
{
	warn_in_interrupt();
	rwsem_read_guard guard(&pci_bus_sem);
	// from must be a root bus: the end is recognised only by the head of pci_root_buses, which a
	// child bus's list never reaches.
	list_link *n = from ? from->node.next : pci_root_buses.next;
	if (n == &pci_root_buses)
		return nullptr;
	return list_entry(n, pci_bus, node);
}

pci_bus *
pci_find_bus(int domain, int busnr)
{
	for (pci_bus *bus = pci_find_next_bus(nullptr); bus; bus = pci_find_next_bus(bus)) {
		if (pci_domain_nr(bus) != domain)
			continue;
		if (pci_bus *found = find_in_tree(bus, busnr))
			return found;
	}
	return nullptr;
}

pci_dev *
pci_get_slot(pci_bus *bus, unsigned devfn)
{
	warn_in_interrupt();
	rwsem_read_guard guard(&pci_bus_sem);
	pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_list) {
		// The reference is taken while the semaphore is still held, so the device cannot be
		// removed from the list in between.
		if (dev->devfn == devfn)
			return pci_dev_get(dev);
	}
	return nullptr;
}

pci_dev *
pci_get_subsys(u32 vendor, u32 device, u32 ss_vendor, u32 ss_device, pci_dev *from)
{
	// A class mask of 0 lets every class match.
	pci_id_entry id = {vendor, device, ss_vendor, ss_device, 0, 0, 0};
	return search_by_id(&id, from);
}

pci_dev *
pci_get_device(u32 vendor, u32 device, pci_dev *from)
{
	return pci_get_subsys(vendor, device, PCI_ANY_ID, PCI_ANY_ID, from);
}

pci_dev *
pci_get_class(u32 class_, pci_dev *from)
{
	// With the full mask all class bits must agree, programming interface included: 0x0c0320 does
	// not find a 0x0c0300 function.
	pci_id_entry id = {PCI_ANY_ID, PCI_ANY_ID, PCI_ANY_ID, PCI_ANY_ID, class_, 0xffffffff, 0};
	return search_by_id(&id, from);
}

pci_dev *
pci_get_domain_bus_and_slot(int domain, unsigned bus, unsigned devfn)
{
	pci_dev *dev = nullptr;
	// Handing dev back releases each function passed over, so only the returned one stays
	// referenced.
	while ((dev = pci_get_subsys(PCI_ANY_ID, PCI_ANY_ID, PCI_ANY_ID, PCI_ANY_ID, dev))) {
		if (pci_domain_nr(dev->bus) == domain && dev->bus->number == bus &&
		    dev->devfn == devfn)
			return dev;
	}
	return nullptr;
}

int
pci_dev_present(const pci_id_entry *ids)
{
	// PCI_ANY_ID is nonzero, so a wildcard entry does not end the table.
	for (; ids->vendor || ids->subvendor || ids->class_mask; ids++) {
		if (pci_dev *found = search_by_id(ids, nullptr)) {
			pci_dev_put(found);
			return 1;
		}
	}
	return 0;
}

} // namespace kernel

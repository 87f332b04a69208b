// Taking functions out and finding them again: stop (files and drivers go, deepest
// first), then remove (devices and buses unregistered, their resources given back); a
// rescan scans a bus again, places what is new and adds it.
#include <kernel/device/pci.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/printk.h>

#include "pci.h"

namespace kernel {

namespace {

void
stop_device_tree(pci_dev *dev)
{
	if (pci_bus *sub = dev->subordinate) {
		for (list_link *l = sub->devices.prev, *prev; l != &sub->devices; l = prev) {
			prev = l->prev;
			stop_device_tree(list_entry(l, pci_dev, bus_list));
		}
	}
	if (!dev->is_added)
		return;
	pci_proc_drop_device(dev);
	pci_sysfs_remove_device_files(dev);
	device_release_driver(&dev->dev);
	pci_pme_active(dev, false);
	dev->is_added = false;
}

void
remove_device_tree(pci_dev *dev)
{
	if (pci_bus *sub = dev->subordinate) {
		pci_dev *child, *tmp;
		list_for_each_entry_safe(child, tmp, &sub->devices, bus_list)
			remove_device_tree(child);
		pci_remove_bus(sub);
		dev->subordinate = nullptr;
	}
	if (!dev->dev.kobj.parent)
		return;
	device_del(&dev->dev);
	{
		rwsem_write_guard guard(&pci_bus_sem);
		list_del_init(&dev->bus_list);
	}
	pci_rom_copy_release(dev);
	for (resource &r : dev->res)
		if (r.parent)
			(void)release_resource(&r);
	put_device(&dev->dev);
}

} // namespace

void
pci_remove_bus(pci_bus *bus)
{
	pci_proc_drop_bus(bus);
	{
		rwsem_write_guard guard(&pci_bus_sem);
		list_del_init(&bus->node);
		pci_bus_release_bus_numbers(bus);
	}
	device_unregister(&bus->dev);
}

void
pci_stop_and_remove_bus_device(pci_dev *dev)
{
	stop_device_tree(dev);
	remove_device_tree(dev);
}

void
pci_stop_and_remove_bus_device_locked(pci_dev *dev)
{
	pci_lock_rescan_remove();
	pci_stop_and_remove_bus_device(dev);
	pci_unlock_rescan_remove();
}

unsigned
pci_rescan_bus(pci_bus *bus)
{
	unsigned max = pci_scan_child_bus(bus);
	pci_bus_assign_unassigned(bus);
	pci_bus_add_devices(bus);
	return max;
}

unsigned
pci_rescan_behind_bridge(pci_dev *bridge)
{
	pci_bus *bus = bridge->subordinate;
	unsigned max = pci_scan_child_bus(bus);
	pci_assign_unassigned_bridge_resources(bridge);
	pci_bus_add_devices(bus);
	return max;
}

} // namespace kernel

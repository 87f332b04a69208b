// How a device joins and leaves its bus: the bus's device files and attribute sets, the link
// in /sys/bus/<bus>/devices and the device's "subsystem" link, the bus's device list, the
// automatic attach and the subsystem watchers. Device addition and removal (core.cpp) call
// these steps in their fixed places.
#include <kernel/device/device.h>
#include <kernel/device/device_driver.h>
#include <kernel/device/kobject.h>
#include <kernel/device/system_subsystem.h>
#include <kernel/errno.h>
#include <kernel/fstypes/sysfs.h>
#include <kernel/printk/bug.h>

#include "../base.h"

namespace kernel {

namespace {

// Three entry points share one contract: without a registered bus each does nothing, and the bus
// reference taken when a device joins is dropped when it leaves. Joining undoes its own finished
// steps on failure, so a device is fully on the bus or not at all. Probing and leaving also call
// the watchers in the bus's interfaces list, under the bus record's lock.
int
dev_attr_count(const bus_type *bus)
{
	int count = 0;
	if (bus->dev_attrs)
		while (bus->dev_attrs[count].attr.name)
			count++;
	return count;
}

void
remove_dev_attrs(bus_type *bus, device *dev, int count)
{
	// Files go in reverse order and a count of 0 removes nothing. When creation fails at index 2,
	// the caller passes 2 and files 1 and 0 are removed.
	while (count-- > 0)
		device_remove_file(dev, &bus->dev_attrs[count]);
}

int
add_dev_attrs(bus_type *bus, device *dev)
{
	const int count = dev_attr_count(bus);
	for (int i = 0; i < count; i++) {
		int error = device_create_file(dev, &bus->dev_attrs[i]);
		if (error) {
			remove_dev_attrs(bus, dev, i);
			return error;
		}
	}
	return 0;
}

} // namespace

bus_type *
bus_get(bus_type *bus)
{
	// A reference on the set's object keeps the record alive, since its release frees the record
	// and clears bus->p.
	if (!bus || !bus->p)
		return nullptr;
	(void)kobject_get(&bus->p->subsys.kobj);
	return bus;
}

void
bus_put(bus_type *bus)
{
	if (bus && bus->p)
		kobject_put(&bus->p->subsys.kobj);
}

int
bus_add_device(device *dev)
{
	bus_type *bus = bus_get(dev->bus);
	if (!bus)
		return 0;
	int error = add_dev_attrs(bus, dev);
	if (error)
		goto out_put;
	error = sysfs_create_groups(&dev->kobj, bus->dev_groups);
	if (error)
		goto out_attrs;
	error = sysfs_create_link(&bus->p->devices_kset->kobj, &dev->kobj, dev_name(dev));
	if (error)
		goto out_groups;
	error = sysfs_create_link(&dev->kobj, &bus->p->subsys.kobj, "subsystem");
	if (error)
		goto out_devices_link;
	// Listing comes last, so walks find the device with its files and links in place, and no
	// failure path has to unlist it.
	klist_add_tail(&dev->membership->knode_bus, &bus->p->klist_devices);
	return 0;

out_devices_link:
	sysfs_remove_link(&bus->p->devices_kset->kobj, dev_name(dev));
out_groups:
	sysfs_remove_groups(&dev->kobj, bus->dev_groups);
out_attrs:
	remove_dev_attrs(bus, dev, dev_attr_count(bus));
out_put:
	bus_put(bus);
	return error;
}

void
bus_probe_device(device *dev)
{
	bus_type *bus = dev->bus;
	if (!bus || !bus->p)
		return;
	// A result of 0 means that no driver bound, which is normal; only a negative one warns.
	// Watchers are told either way, even with autoprobe off.
	if (bus->p->drivers_autoprobe && device_attach(dev) < 0)
		warn_slowpath_null("drivers/base/bus", __LINE__);

	mutex_lock(&bus->p->lock);
	subsystem_watcher *watcher;
	list_for_each_entry(watcher, &bus->p->interfaces, node)
		if (watcher->add_dev)
			(void)watcher->add_dev(dev, watcher);
	mutex_unlock(&bus->p->lock);
}

void
bus_remove_device(device *dev)
{
	bus_type *bus = dev->bus;
	if (!bus || !bus->p)
		return;

	// Watchers hear first, while the device still has its links, files and driver.
	mutex_lock(&bus->p->lock);
	subsystem_watcher *watcher;
	list_for_each_entry(watcher, &bus->p->interfaces, node)
		if (watcher->remove_dev)
			watcher->remove_dev(dev, watcher);
	mutex_unlock(&bus->p->lock);

	sysfs_remove_link(&dev->kobj, "subsystem");
	sysfs_remove_link(&bus->p->devices_kset->kobj, dev_name(dev));
	remove_dev_attrs(bus, dev, dev_attr_count(bus));
	sysfs_remove_groups(&dev->kobj, bus->dev_groups);
	// Unlisting precedes the driver's release, so a walk begun afterwards cannot offer the device
	// to a driver again.
	if (dev->membership && klist_node_attached(&dev->membership->knode_bus))
		klist_del(&dev->membership->knode_bus);
	device_release_driver(dev);
	// The reference goes last because the steps above use bus->p, which the final put clears.
	bus_put(bus);
}

} // namespace kernel

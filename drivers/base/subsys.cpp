// System and virtual subsystems: a bus whose root device, named after it, sits under
// /sys/devices/system or /sys/devices/virtual, carries the subsystem-wide files and is the
// default parent of its devices; subsystem watchers; walks and id lookups over a subsystem.
// Watchers run under the subsystem's mutex, which the bus-probe and bus-remove steps take
// too, so each watcher sees every device join and leave exactly once.
#include <kernel/device/device.h>
#include <kernel/device/system_subsystem.h>
#include <kernel/errno.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/slab/slab.h>
#include <lib/compiler.h>

#include "base.h"

namespace kernel {

namespace {

void
system_root_device_release(device *dev)
{
	kfree(dev);
}

int
subsys_register(bus_type *subsys, const sysfs_attribute_set **groups, kobject *parent_of_root)
{
	int error = bus_register(subsys);
	if (error)
		return error;
	auto *dev = static_cast<device *>(kzalloc(sizeof(device), GFP_KERNEL));
	if (!dev) {
		bus_unregister(subsys);
		return -ENOMEM;
	}
	error = dev_set_name(dev, "%s", subsys->name);
	if (error) {
		kfree(dev);
		bus_unregister(subsys);
		return error;
	}
	dev->kobj.parent = parent_of_root;
	dev->groups = groups;
	dev->release = system_root_device_release;
	error = device_register(dev);
	if (error) {
		put_device(dev);
		bus_unregister(subsys);
		return error;
	}
	subsys->dev_root = dev;
	return 0;
}

device *
next_subsys_device(klist_iter *iter, const device_kind *type)
{
	klist_node *node;
	while ((node = klist_next(iter))) {
		device *dev = device_of_bus_node(node);
		if (!type || dev->type == type)
			return dev;
	}
	return nullptr;
}

} // namespace

int
subsys_system_register(bus_type *subsys, const sysfs_attribute_set **groups)
{
	return subsys_register(subsys, groups, &system_kset->kobj);
}

__init int
subsys_virtual_register(bus_type *subsys, const sysfs_attribute_set **groups)
{
	kobject *virtual_dir = virtual_device_parent(nullptr);
	if (!virtual_dir)
		return -ENOMEM;
	return subsys_register(subsys, groups, virtual_dir);
}

void
subsys_dev_iter_init(subsys_dev_iter *iter, bus_type *subsys, device *start,
		     const device_kind *type)
{
	klist_iter_init_node(&subsys->p->klist_devices, &iter->ki,
			     start && start->membership ? &start->membership->knode_bus : nullptr);
	iter->type = type;
}

device *
subsys_dev_iter_next(subsys_dev_iter *iter)
{
	return next_subsys_device(&iter->ki, iter->type);
}

void
subsys_dev_iter_exit(subsys_dev_iter *iter)
{
	klist_iter_exit(&iter->ki);
}

int
subsys_interface_register(subsystem_watcher *watcher)
{
	if (!watcher || !watcher->subsys)
		return -ENODEV;
	bus_type *subsys = bus_get(watcher->subsys);
	if (!subsys)
		return -EINVAL;
	mutex_lock(&subsys->p->lock);
	list_add_tail(&watcher->node, &subsys->p->interfaces);
	if (watcher->add_dev) {
		subsys_dev_iter iter;
		subsys_dev_iter_init(&iter, subsys, nullptr, nullptr);
		device *dev;
		while ((dev = subsys_dev_iter_next(&iter)))
			(void)watcher->add_dev(dev, watcher);
		subsys_dev_iter_exit(&iter);
	}
	mutex_unlock(&subsys->p->lock);
	return 0;
}

void
subsys_interface_unregister(subsystem_watcher *watcher)
{
	if (!watcher || !watcher->subsys || !watcher->subsys->p)
		return;
	bus_type *subsys = watcher->subsys;
	mutex_lock(&subsys->p->lock);
	list_del_init(&watcher->node);
	if (watcher->remove_dev) {
		subsys_dev_iter iter;
		subsys_dev_iter_init(&iter, subsys, nullptr, nullptr);
		device *dev;
		while ((dev = subsys_dev_iter_next(&iter)))
			watcher->remove_dev(dev, watcher);
		subsys_dev_iter_exit(&iter);
	}
	mutex_unlock(&subsys->p->lock);
	bus_put(subsys);
}

device *
subsys_find_device_by_id(bus_type *subsys, unsigned id, device *hint)
{
	if (!subsys || !subsys->p)
		return nullptr;
	klist_iter iter;
	device *dev;
	// The device after the hint is the likely one when ids are dense.
	if (hint && hint->membership) {
		klist_iter_init_node(&subsys->p->klist_devices, &iter, &hint->membership->knode_bus);
		dev = next_subsys_device(&iter, nullptr);
		if (dev && dev->id == id && get_device(dev)) {
			klist_iter_exit(&iter);
			return dev;
		}
		klist_iter_exit(&iter);
	}
	klist_iter_init_node(&subsys->p->klist_devices, &iter, nullptr);
	while ((dev = next_subsys_device(&iter, nullptr)))
		if (dev->id == id && get_device(dev))
			break;
	klist_iter_exit(&iter);
	return dev;
}

} // namespace kernel

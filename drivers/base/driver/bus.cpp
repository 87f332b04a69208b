// Buses: registration and removal of a bus_type with its directory /sys/bus/<name>, the
// "devices" and "drivers" sets beneath it and the bus files ("uevent", "drivers_probe",
// "drivers_autoprobe"), the bus notifier chain, and the walks over a bus's devices and
// drivers. The steps by which devices join and leave a bus are in bus_devices.cpp, drivers
// in driver.cpp.
//
// The device and driver lists are klists: a walk holds its current node, so devices and
// drivers can leave while a walk is at them.
#include <kernel/device/device.h>
#include <kernel/device/device_driver.h>
#include <kernel/device/kobject.h>
#include <kernel/errno.h>
#include <kernel/fstypes/sysfs.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/slab/slab.h>
#include <lib/compiler.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

#include "../base.h"

namespace kernel {

kset *bus_kset;
kset *system_kset;

namespace {

const bus_file *
to_bus_file(sysfs_attribute *attr)
{
	return reinterpret_cast<const bus_file *>(attr);
}

// A missing callback reads as nothing and accepts nothing.
ssize_t
bus_attr_show(kobject *kobj, sysfs_attribute *attr, char *buf)
{
	const bus_file *file = to_bus_file(attr);
	subsystem_record *rec = to_subsystem_record(kobj);
	return file->show ? file->show(rec->bus, buf) : 0;
}

ssize_t
bus_attr_store(kobject *kobj, sysfs_attribute *attr, const char *buf, size_t count)
{
	const bus_file *file = to_bus_file(attr);
	subsystem_record *rec = to_subsystem_record(kobj);
	return file->store ? file->store(rec->bus, buf, count) : 0;
}

const sysfs_ops bus_sysfs_ops = {
	.show = bus_attr_show,
	.store = bus_attr_store,
};

void
bus_release(kobject *kobj)
{
	subsystem_record *rec = to_subsystem_record(kobj);
	rec->bus->p = nullptr;
	kfree(rec);
}

const ktype bus_ktype = {
	.release = bus_release,
	.ops = &bus_sysfs_ops,
	.default_attributes = nullptr,
	.child_ns_type = nullptr,
	.namespace_tag = nullptr,
};

// Only the bus directories themselves send uevents, not their "devices" and "drivers" sets.
int
bus_uevent_filter(kset *, kobject *kobj)
{
	return kobj->ktype == &bus_ktype;
}

const kset_event_callbacks bus_uevent_ops = {
	.filter = bus_uevent_filter,
	.name = nullptr,
	.uevent = nullptr,
};

// An action word sends that uevent for the bus directory; anything else is ignored.
ssize_t
bus_uevent_store(bus_type *bus, const char *buf, size_t count)
{
	kobject_action action;
	if (kobject_parse_action(buf, count, &action) == 0)
		(void)kobject_uevent(&bus->p->subsys.kobj, action);
	return ssize_t(count);
}

const bus_file bus_file_uevent = {
	.attr = {.name = "uevent", .mode = 0200},
	.show = nullptr,
	.store = bus_uevent_store,
};

ssize_t
drivers_probe_store(bus_type *bus, const char *buf, size_t count)
{
	device *dev = bus_find_device_by_name(bus, nullptr, buf);
	if (!dev)
		return -ENODEV;
	ssize_t result = ssize_t(count);
	if (bus_rescan_one(dev) < 0)
		result = -EINVAL;
	put_device(dev);
	return result;
}

const bus_file bus_file_drivers_probe = {
	.attr = {.name = "drivers_probe", .mode = 0200},
	.show = nullptr,
	.store = drivers_probe_store,
};

ssize_t
drivers_autoprobe_show(bus_type *bus, char *buf)
{
	return scnprintf(buf, 4096, "%d\n", bus->p->drivers_autoprobe ? 1 : 0);
}

ssize_t
drivers_autoprobe_store(bus_type *bus, const char *buf, size_t count)
{
	bus->p->drivers_autoprobe = !(count && buf[0] == '0');
	return ssize_t(count);
}

const bus_file bus_file_drivers_autoprobe = {
	.attr = {.name = "drivers_autoprobe", .mode = 0644},
	.show = drivers_autoprobe_show,
	.store = drivers_autoprobe_store,
};

void
klist_devices_get(klist_node *node)
{
	(void)get_device(device_of_bus_node(node));
}

void
klist_devices_put(klist_node *node)
{
	put_device(device_of_bus_node(node));
}

int
add_probe_files(bus_type *bus)
{
	int error = bus_create_file(bus, &bus_file_drivers_probe);
	if (error)
		return error;
	error = bus_create_file(bus, &bus_file_drivers_autoprobe);
	if (error)
		bus_remove_file(bus, &bus_file_drivers_probe);
	return error;
}

void
remove_probe_files(bus_type *bus)
{
	bus_remove_file(bus, &bus_file_drivers_autoprobe);
	bus_remove_file(bus, &bus_file_drivers_probe);
}

device_driver *
driver_of_bus_node(klist_node *node)
{
	return container_of(node, driver_membership, knode_bus)->driver;
}

device *
next_device(klist_iter *iter)
{
	klist_node *node = klist_next(iter);
	return node ? device_of_bus_node(node) : nullptr;
}

// Whether name equals the device's name, one trailing newline in name allowed.
int
match_name(device *dev, void *data)
{
	const char *name = static_cast<const char *>(data);
	const char *own = dev_name(dev);
	size_t len = strlen(own);
	if (strncmp(own, name, len) != 0)
		return 0;
	return name[len] == '\0' || (name[len] == '\n' && name[len + 1] == '\0');
}

} // namespace

device *
device_of_bus_node(klist_node *node)
{
	return container_of(node, device_membership, knode_bus)->dev;
}

device *
device_of_driver_node(klist_node *node)
{
	return container_of(node, device_membership, knode_driver)->dev;
}

int
buses_init()
{
	bus_kset = kset_create_and_add("bus", &bus_uevent_ops, nullptr);
	if (!bus_kset)
		return -ENOMEM;
	if (!devices_kset)
		return -ENOMEM;
	system_kset = kset_create_and_add("system", nullptr, &devices_kset->kobj);
	if (!system_kset)
		return -ENOMEM;
	return 0;
}

int
bus_create_file(bus_type *bus, const bus_file *file)
{
	if (!bus || !bus->p)
		return -EINVAL;
	return sysfs_create_file(&bus->p->subsys.kobj, &file->attr);
}

void
bus_remove_file(bus_type *bus, const bus_file *file)
{
	if (bus && bus->p)
		sysfs_remove_file(&bus->p->subsys.kobj, &file->attr);
}

int
bus_register(bus_type *bus)
{
	auto *rec = static_cast<subsystem_record *>(kzalloc(sizeof(subsystem_record), GFP_KERNEL));
	if (!rec)
		return -ENOMEM;
	rec->bus = bus;
	bus->p = rec;
	rec->bus_notifier = BLOCKING_NOTIFIER_INIT(rec->bus_notifier);

	int error = kobject_set_name(&rec->subsys.kobj, "%s", bus->name);
	if (error)
		goto out_free;
	rec->subsys.kobj.kset = bus_kset;
	rec->subsys.kobj.ktype = &bus_ktype;
	rec->drivers_autoprobe = true;

	error = kset_register(&rec->subsys);
	if (error) {
		// The set's object was initialised: its release frees the record.
		kobject_put(&rec->subsys.kobj);
		return error;
	}
	error = bus_create_file(bus, &bus_file_uevent);
	if (error)
		goto out_unregister;
	rec->devices_kset = kset_create_and_add("devices", nullptr, &rec->subsys.kobj);
	if (!rec->devices_kset) {
		error = -ENOMEM;
		goto out_remove_uevent;
	}
	rec->drivers_kset = kset_create_and_add("drivers", nullptr, &rec->subsys.kobj);
	if (!rec->drivers_kset) {
		error = -ENOMEM;
		goto out_devices;
	}
	list_init(&rec->interfaces);
	mutex_init(&rec->lock);
	klist_init(&rec->klist_devices, klist_devices_get, klist_devices_put);
	klist_init(&rec->klist_drivers, nullptr, nullptr);

	error = add_probe_files(bus);
	if (error)
		goto out_drivers;
	error = sysfs_create_groups(&rec->subsys.kobj, bus->bus_groups);
	if (error)
		goto out_probe_files;
	return 0;

out_probe_files:
	remove_probe_files(bus);
out_drivers:
	kset_unregister(rec->drivers_kset);
out_devices:
	kset_unregister(rec->devices_kset);
out_remove_uevent:
	bus_remove_file(bus, &bus_file_uevent);
out_unregister:
	// The release of the set frees the record and clears bus->p.
	kset_unregister(&rec->subsys);
	bus->p = nullptr;
	return error;
out_free:
	kfree(rec);
	bus->p = nullptr;
	return error;
}

void
bus_unregister(bus_type *bus)
{
	if (!bus || !bus->p)
		return;
	// The root device is freed with its last reference; the bus must not point at it.
	if (bus->dev_root)
		device_unregister(bus->dev_root);
	bus->dev_root = nullptr;
	subsystem_record *rec = bus->p;
	sysfs_remove_groups(&rec->subsys.kobj, bus->bus_groups);
	remove_probe_files(bus);
	kset_unregister(rec->drivers_kset);
	kset_unregister(rec->devices_kset);
	bus_remove_file(bus, &bus_file_uevent);
	kset_unregister(&rec->subsys);
}

int
bus_register_notifier(bus_type *bus, notifier_block *nb)
{
	if (!bus || !bus->p)
		return -EINVAL;
	return blocking_notifier_chain_register(&bus->p->bus_notifier, nb);
}

int
bus_unregister_notifier(bus_type *bus, notifier_block *nb)
{
	if (!bus || !bus->p)
		return -EINVAL;
	return blocking_notifier_chain_unregister(&bus->p->bus_notifier, nb);
}

void
bus_notify(device *dev, unsigned long event)
{
	if (dev->bus && dev->bus->p)
		(void)blocking_notifier_call_chain(&dev->bus->p->bus_notifier, event, dev);
}

int
bus_for_each_dev(bus_type *bus, device *start, void *data, int (*fn)(device *dev, void *data))
{
	if (!bus || !bus->p)
		return -EINVAL;
	klist_iter iter;
	klist_iter_init_node(&bus->p->klist_devices, &iter,
			     start && start->membership ? &start->membership->knode_bus : nullptr);
	int result = 0;
	device *dev;
	while (!result && (dev = next_device(&iter)))
		result = fn(dev, data);
	klist_iter_exit(&iter);
	return result;
}

device *
bus_find_device(bus_type *bus, device *start, void *data, int (*match)(device *dev, void *data))
{
	if (!bus || !bus->p)
		return nullptr;
	klist_iter iter;
	klist_iter_init_node(&bus->p->klist_devices, &iter,
			     start && start->membership ? &start->membership->knode_bus : nullptr);
	device *dev;
	while ((dev = next_device(&iter)))
		if (match(dev, data) && get_device(dev))
			break;
	klist_iter_exit(&iter);
	return dev;
}

device *
bus_find_device_by_name(bus_type *bus, device *start, const char *name)
{
	return bus_find_device(bus, start, const_cast<char *>(name), match_name);
}

int
bus_for_each_drv(bus_type *bus, device_driver *start, void *data,
		 int (*fn)(device_driver *drv, void *data))
{
	if (!bus || !bus->p)
		return -EINVAL;
	klist_iter iter;
	klist_iter_init_node(&bus->p->klist_drivers, &iter,
			     start && start->p ? &start->p->knode_bus : nullptr);
	int result = 0;
	klist_node *node;
	while (!result && (node = klist_next(&iter)))
		result = fn(driver_of_bus_node(node), data);
	klist_iter_exit(&iter);
	return result;
}

// Offers one device to the bus's drivers with its parent locked, as a rescan does.
int
bus_rescan_one(device *dev)
{
	if (dev->driver)
		return 0;
	device_parent_guard parent_guard(dev);
	int result = device_attach(dev);
	return result < 0 ? result : 0;
}

namespace {

int
rescan_device(device *dev, void *)
{
	return bus_rescan_one(dev);
}

} // namespace

int
bus_rescan_devices(bus_type *bus)
{
	return bus_for_each_dev(bus, nullptr, nullptr, rescan_device);
}

__init kset *
bus_get_kset(bus_type *bus)
{
	return &bus->p->subsys;
}

klist *
bus_get_device_klist(bus_type *bus)
{
	return &bus->p->klist_devices;
}

// Insertion into a fresh list: each device goes before the first device of the new list
// that it does not compare above; equal devices end up reversed.
void
bus_sort_breadthfirst(bus_type *bus, int (*compare)(const device *a, const device *b))
{
	klist *devices = bus_get_device_klist(bus);
	list_link sorted;
	list_init(&sorted);
	list_link *pos, *tmp;
	list_for_each_safe(pos, tmp, &devices->k_list) {
		klist_node *node = container_of(pos, klist_node, n_node);
		device *dev = device_of_bus_node(node);
		list_link *place = &sorted;
		list_link *other;
		list_for_each(other, &sorted) {
			device *b = device_of_bus_node(container_of(other, klist_node, n_node));
			if (compare(dev, b) <= 0) {
				place = other;
				break;
			}
		}
		list_move_tail(pos, place);
	}
	list_splice_tail(&sorted, &devices->k_list);
}

} // namespace kernel

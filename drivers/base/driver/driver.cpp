// Drivers: registration on a bus (the directory /sys/bus/<bus>/drivers/<driver> with its
// "uevent", "bind" and "unbind" files, the bus's driver attribute sets, the module links),
// removal, lookup by name, the walks over a driver's bound devices and driver files.
#include <kernel/device/device.h>
#include <kernel/device/device_driver.h>
#include <kernel/device/kobject.h>
#include <kernel/errno.h>
#include <kernel/fstypes/sysfs.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>

#include "../base.h"

namespace kernel {

namespace {

const driver_file *
to_driver_file(sysfs_attribute *attr)
{
	return reinterpret_cast<const driver_file *>(attr);
}

ssize_t
driver_attr_show(kobject *kobj, sysfs_attribute *attr, char *buf)
{
	const driver_file *file = to_driver_file(attr);
	return file->show ? file->show(to_driver_membership(kobj)->driver, buf) : -EIO;
}

ssize_t
driver_attr_store(kobject *kobj, sysfs_attribute *attr, const char *buf, size_t count)
{
	const driver_file *file = to_driver_file(attr);
	return file->store ? file->store(to_driver_membership(kobj)->driver, buf, count) : -EIO;
}

const sysfs_ops driver_sysfs_ops = {
	.show = driver_attr_show,
	.store = driver_attr_store,
};

void
driver_release(kobject *kobj)
{
	kfree(to_driver_membership(kobj));
}

const ktype driver_ktype = {
	.release = driver_release,
	.ops = &driver_sysfs_ops,
	.default_attributes = nullptr,
	.child_ns_type = nullptr,
	.namespace_tag = nullptr,
};

// An action word sends that uevent for the driver directory; anything else is ignored.
ssize_t
driver_uevent_store(device_driver *drv, const char *buf, size_t count)
{
	kobject_action action;
	if (kobject_parse_action(buf, count, &action) == 0)
		(void)kobject_uevent(&drv->p->kobj, action);
	return ssize_t(count);
}

const driver_file driver_file_uevent = {
	.attr = {.name = "uevent", .mode = 0200},
	.show = nullptr,
	.store = driver_uevent_store,
};

int
add_bind_files(device_driver *drv)
{
	int error = driver_create_file(drv, &driver_file_unbind);
	if (error)
		return error;
	error = driver_create_file(drv, &driver_file_bind);
	if (error)
		driver_remove_file(drv, &driver_file_unbind);
	return error;
}

void
remove_bind_files(device_driver *drv)
{
	driver_remove_file(drv, &driver_file_bind);
	driver_remove_file(drv, &driver_file_unbind);
}

device *
next_bound_device(klist_iter *iter)
{
	klist_node *node = klist_next(iter);
	return node ? device_of_driver_node(node) : nullptr;
}

void
klist_start(device_driver *drv, device *start, klist_iter *iter)
{
	klist_iter_init_node(&drv->p->klist_devices, iter,
			     start && start->membership ? &start->membership->knode_driver
							: nullptr);
}

} // namespace

int
bus_add_driver(device_driver *drv)
{
	bus_type *bus = bus_get(drv->bus);
	if (!bus)
		return -EINVAL;
	auto *priv = static_cast<driver_membership *>(kzalloc(sizeof(driver_membership), GFP_KERNEL));
	if (!priv) {
		bus_put(bus);
		return -ENOMEM;
	}
	klist_init(&priv->klist_devices, nullptr, nullptr);
	priv->driver = drv;
	drv->p = priv;
	priv->kobj.kset = bus->p->drivers_kset;
	int error = kobject_init_and_add(&priv->kobj, &driver_ktype, nullptr, "%s", drv->name);
	if (error) {
		kobject_put(&priv->kobj);	// frees priv
		drv->p = nullptr;
		bus_put(bus);
		return error;
	}
	klist_add_tail(&priv->knode_bus, &bus->p->klist_drivers);
	if (bus->p->drivers_autoprobe)
		(void)driver_attach(drv);
	module_link_add(drv->owner, drv);

	// The remaining files are conveniences: the driver works without them.
	if (driver_create_file(drv, &driver_file_uevent))
		printk(KERN_ERR "%s: uevent attr (%s) failed\n", "bus_add_driver", drv->name);
	if (sysfs_create_groups(&priv->kobj, bus->drv_groups))
		printk(KERN_ERR "%s: driver_create_groups(%s) failed\n", "bus_add_driver",
		       drv->name);
	if (!drv->suppress_bind_attrs && add_bind_files(drv))
		printk(KERN_ERR "%s: add_bind_files(%s) failed\n", "bus_add_driver", drv->name);
	return 0;
}

void
bus_remove_driver(device_driver *drv)
{
	if (!drv->bus)
		return;
	if (!drv->suppress_bind_attrs)
		remove_bind_files(drv);
	sysfs_remove_groups(&drv->p->kobj, drv->bus->drv_groups);
	driver_remove_file(drv, &driver_file_uevent);
	klist_remove(&drv->p->knode_bus);
	driver_detach(drv);
	module_link_remove(drv);
	driver_membership *priv = drv->p;
	drv->p = nullptr;
	kobject_put(&priv->kobj);
	bus_put(drv->bus);
}

int
driver_register(device_driver *drv)
{
	bus_type *bus = drv->bus;
	if (bus && !bus->p)
		panic("Driver '%s' was unable to register with bus_type '%s' because the bus was "
		      "not initialized.\n", drv->name, bus->name);
	if (bus && ((bus->probe && drv->probe) || (bus->remove && drv->remove) ||
		    (bus->shutdown && drv->shutdown)))
		printk(KERN_WARNING "Driver '%s' needs updating - please use bus_type methods\n",
		       drv->name);
	if (bus && driver_find(drv->name, bus)) {
		printk(KERN_ERR "Error: Driver '%s' is already registered, aborting...\n",
		       drv->name);
		return -EBUSY;
	}
	int error = bus_add_driver(drv);
	if (error)
		return error;
	error = sysfs_create_groups(&drv->p->kobj, drv->groups);
	if (error) {
		bus_remove_driver(drv);
		return error;
	}
	(void)kobject_uevent(&drv->p->kobj, KOBJ_ADD);
	return 0;
}

void
driver_unregister(device_driver *drv)
{
	if (!drv || !drv->p) {
		warn_slowpath_fmt("drivers/base/driver", __LINE__, "Unexpected driver unregister!\n");
		return;
	}
	sysfs_remove_groups(&drv->p->kobj, drv->groups);
	bus_remove_driver(drv);
}

device_driver *
driver_find(const char *name, bus_type *bus)
{
	if (!bus || !bus->p)
		return nullptr;
	kobject *kobj = kset_lookup_by_name(bus->p->drivers_kset, name);
	if (!kobj)
		return nullptr;
	driver_membership *priv = to_driver_membership(kobj);
	// The driver stays registered while it is listed; the lookup's reference is not needed.
	kobject_put(kobj);
	return priv->driver;
}

int
driver_for_each_device(device_driver *drv, device *start, void *data,
		       int (*fn)(device *dev, void *data))
{
	if (!drv || !drv->p)
		return -EINVAL;
	klist_iter iter;
	klist_start(drv, start, &iter);
	int result = 0;
	device *dev;
	while (!result && (dev = next_bound_device(&iter)))
		result = fn(dev, data);
	klist_iter_exit(&iter);
	return result;
}

device *
driver_find_device(device_driver *drv, device *start, void *data,
		   int (*match)(device *dev, void *data))
{
	if (!drv || !drv->p)
		return nullptr;
	klist_iter iter;
	klist_start(drv, start, &iter);
	device *dev;
	while ((dev = next_bound_device(&iter)))
		if (match(dev, data) && get_device(dev))
			break;
	klist_iter_exit(&iter);
	return dev;
}

int
driver_create_file(device_driver *drv, const driver_file *file)
{
	if (!drv || !drv->p)
		return -EINVAL;
	return sysfs_create_file(&drv->p->kobj, &file->attr);
}

void
driver_remove_file(device_driver *drv, const driver_file *file)
{
	if (drv && drv->p)
		sysfs_remove_file(&drv->p->kobj, &file->attr);
}

} // namespace kernel

// Driver binding: matching a device with a driver of its bus, the probe sequence under the
// device lock with its messages, the "driver" links that record a binding, unbinding, the
// detaching of every device of a departing driver, the "bind" and "unbind" driver files, and
// the wait for probes in progress. Probes that ask for deferral are handed to deferred.cpp.
//
// Lock order: the parent's device lock, then the device's own. device_attach takes only the
// device's lock; its callers that need the parent's lock take it first.
#include <kernel/workqueue/async.h>
#include <kernel/device/device.h>
#include <kernel/device/device_driver.h>
#include <kernel/device/devres.h>
#include <kernel/errno.h>
#include <kernel/fstypes/sysfs.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/wait.h>
#include <lib/atomic.h>
#include <lib/compiler.h>
#include <lib/list.h>

#include "../base.h"
#include "deferred_probe.h"

namespace kernel {

namespace {

atomic_t probe_count = {0};
wait_queue_head probe_waitqueue = {{&probe_waitqueue.task_list, &probe_waitqueue.task_list}};

// The link in the driver's directory to the device, then "driver" in the device's directory.
int
driver_sysfs_add(device *dev)
{
	bus_notify(dev, BUS_NOTIFY_BIND_DRIVER);
	kobject *drv_kobj = &dev->driver->p->kobj;
	int error = sysfs_create_link(drv_kobj, &dev->kobj, kobject_name(&dev->kobj));
	if (error)
		return error;
	error = sysfs_create_link(&dev->kobj, drv_kobj, "driver");
	if (error)
		sysfs_remove_link(drv_kobj, kobject_name(&dev->kobj));
	return error;
}

void
driver_sysfs_remove(device *dev)
{
	device_driver *drv = dev->driver;
	if (!drv)
		return;
	sysfs_remove_link(&drv->p->kobj, kobject_name(&dev->kobj));
	sysfs_remove_link(&dev->kobj, "driver");
}

void
driver_bound(device *dev)
{
	if (klist_node_attached(&dev->membership->knode_driver)) {
		printk(KERN_WARNING "%s: device %s already bound\n", "driver_bound",
		       kobject_name(&dev->kobj));
		return;
	}
	klist_add_tail(&dev->membership->knode_driver, &dev->driver->p->klist_devices);
	driver_deferred_probe_del(dev);
	driver_deferred_probe_trigger();
	bus_notify(dev, BUS_NOTIFY_BOUND_DRIVER);
}

int
call_probe(device *dev, device_driver *drv)
{
	if (dev->bus && dev->bus->probe)
		return dev->bus->probe(dev);
	if (drv->probe)
		return drv->probe(dev);
	return 0;
}

void
probe_failed(device *dev, device_driver *drv, int result, int trigger_seen)
{
	(void)devres_drop_all(dev);
	driver_sysfs_remove(dev);
	dev->driver = nullptr;
	dev_set_drvdata(dev, nullptr);

	if (result == -EPROBE_DEFER) {
		_dev_info(dev, "Driver %s requests probe deferral\n", drv->name);
		driver_deferred_probe_add(dev);
		// A binding that happened while this probe ran must not be missed.
		if (trigger_seen != driver_deferred_probe_trigger_count())
			driver_deferred_probe_trigger();
	} else if (result != -ENODEV && result != -ENXIO) {
		printk(KERN_WARNING "%s: probe of %s failed with error %d\n", drv->name,
		       dev_name(dev), result);
	}
}

// The probe sequence; the caller holds the device lock. 1 when bound, else 0.
int
really_probe(device *dev, device_driver *drv) REQUIRES(dev->lock)
{
	lock_assert_held(&dev->lock);
	const int trigger_seen = driver_deferred_probe_trigger_count();
	atomic_inc(&probe_count);
	if (!list_empty(&dev->devres_head))
		warn_slowpath_null("drivers/base/dd", __LINE__);

	dev->driver = drv;
	int result = 0;
	int value;
	if (driver_sysfs_add(dev)) {
		printk(KERN_ERR "%s: driver_sysfs_add(%s) failed\n", "really_probe", dev_name(dev));
		value = 0;	// reported as a failed probe below
	} else {
		value = call_probe(dev, drv);
		if (value == 0) {
			driver_bound(dev);
			result = 1;
		}
	}
	if (!result)
		probe_failed(dev, drv, value, trigger_seen);
	atomic_sub_return(1, &probe_count);
	wake_up_all(&probe_waitqueue);
	return result;
}

int
attach_one_driver(device_driver *drv, void *data)
{
	device *dev = static_cast<device *>(data);
	// device_attach walks the bus's drivers with the device locked.
	lock_assert_held(&dev->lock);
	if (!driver_match_device(drv, dev))
		return 0;
	return driver_probe_device(drv, dev);
}

int
attach_to_device(device *dev, void *data)
{
	device_driver *drv = static_cast<device_driver *>(data);
	if (!driver_match_device(drv, dev))
		return 0;
	device_parent_guard parent_guard(dev);
	device_guard guard(dev);
	if (!dev->driver)
		(void)driver_probe_device(drv, dev);
	return 0;
}

} // namespace

bool
driver_match_device(device_driver *drv, device *dev)
{
	return !drv->bus->match || drv->bus->match(dev, drv);
}

int
driver_probe_device(device_driver *drv, device *dev)
{
	if (!device_is_registered(dev))
		return -ENODEV;
	return really_probe(dev, drv);
}

int
device_bind_driver(device *dev)
{
	int error = driver_sysfs_add(dev);
	if (!error)
		driver_bound(dev);
	return error;
}

int
device_attach(device *dev)
{
	device_lock(dev);
	int result;
	if (dev->driver) {
		if (klist_node_attached(&dev->membership->knode_driver)) {
			result = 1;
		} else if (device_bind_driver(dev) == 0) {
			result = 1;
		} else {
			dev->driver = nullptr;
			result = 0;
		}
	} else if (!dev->bus) {
		result = -EINVAL;
	} else {
		result = bus_for_each_drv(dev->bus, nullptr, dev, attach_one_driver);
	}
	device_unlock(dev);
	return result;
}

int
driver_attach(device_driver *drv)
{
	return bus_for_each_dev(drv->bus, nullptr, drv, attach_to_device);
}

void
device_release_driver_locked(device *dev)
{
	lock_assert_held(&dev->lock);
	device_driver *drv = dev->driver;
	if (!drv)
		return;
	driver_sysfs_remove(dev);
	bus_notify(dev, BUS_NOTIFY_UNBIND_DRIVER);
	if (dev->bus && dev->bus->remove)
		(void)dev->bus->remove(dev);
	else if (drv->remove)
		(void)drv->remove(dev);
	(void)devres_drop_all(dev);
	dev->driver = nullptr;
	dev_set_drvdata(dev, nullptr);
	if (klist_node_attached(&dev->membership->knode_driver))
		klist_remove(&dev->membership->knode_driver);
	bus_notify(dev, BUS_NOTIFY_UNBOUND_DRIVER);
}

void
device_release_driver(device *dev)
{
	device_lock(dev);
	device_release_driver_locked(dev);
	device_unlock(dev);
}

int
device_reprobe(device *dev)
{
	if (dev->driver) {
		device_parent_guard parent_guard(dev);
		device_release_driver(dev);
	}
	return bus_rescan_one(dev);
}

void
driver_detach(device_driver *drv)
{
	for (;;) {
		klist *bound = &drv->p->klist_devices;
		if (list_empty(&bound->k_list))
			return;
		klist_node *node = container_of(bound->k_list.prev, klist_node, n_node);
		device *dev = get_device(device_of_driver_node(node));
		{
			device_parent_guard parent_guard(dev);
			device_guard guard(dev);
			if (dev->driver == drv)
				device_release_driver_locked(dev);
		}
		put_device(dev);
	}
}

__init void
wait_for_device_probe()
{
	wait_event(&probe_waitqueue, [] { return atomic_read(&probe_count) == 0; });
	async_synchronize_full();
}

__init int
driver_probe_pending()
{
	return atomic_read(&probe_count) ? -EBUSY : 0;
}

} // namespace kernel

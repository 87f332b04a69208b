// What the files of the driver core share among themselves: the private records of buses,
// classes and drivers, and the steps by which device addition and removal (core.cpp) reach
// buses (bus.cpp), binding (dd.cpp) and classes (class.cpp). Nothing here is for drivers.
#pragma once

#include <kernel/device/device.h>
#include <kernel/device/device_class.h>
#include <kernel/device/device_driver.h>
#include <kernel/device/kobject.h>
#include <kernel/klist.h>
#include <kernel/locking/mutex.h>
#include <kernel/notifier.h>
#include <lib/list.h>

namespace kernel {

// One per registered bus and per registered class, allocated zeroed by the registration and
// freed by the release of its subsystem kset (which also clears the owner's pointer to it).
struct subsystem_record {
	kset subsys;			// /sys/bus/<name> or /sys/class/<name>
	kset *devices_kset;		// buses: /sys/bus/<name>/devices
	list_link interfaces;		// subsystem watchers (buses) or class watchers (classes)
	mutex lock;			// guards the watcher list and the calls of watchers
	kset *drivers_kset;		// buses: /sys/bus/<name>/drivers
	klist klist_devices;		// bus nodes or class nodes; get/put pin the device
	klist klist_drivers;		// buses: the drivers' bus nodes
	blocking_notifier_head bus_notifier;
	bool drivers_autoprobe;		// adding a device or a driver starts binding
	bus_type *bus;
	kset glue_dirs;			// classes: the class directories inside parents
	device_class *cls;
};

inline subsystem_record *
to_subsystem_record(kobject *kobj)
{
	return reinterpret_cast<subsystem_record *>(reinterpret_cast<char *>(kobj) -
		__builtin_offsetof(subsystem_record, subsys.kobj));
}

// One per registered driver, allocated zeroed by driver_register; freed by the release of
// its object (the driver directory).
struct driver_membership {
	kobject kobj;			// /sys/bus/<bus>/drivers/<driver>
	klist klist_devices;		// bound devices, through their driver nodes
	klist_node knode_bus;		// in the bus's driver list
	kobject *mkobj;			// module directory remembered for the module links
	device_driver *driver;
};

inline driver_membership *
to_driver_membership(kobject *kobj)
{
	return reinterpret_cast<driver_membership *>(reinterpret_cast<char *>(kobj) -
		__builtin_offsetof(driver_membership, kobj));
}

// Top-level sets made at start-up.
extern kset *bus_kset;
extern kset *class_kset;
extern kset *system_kset;	// /sys/devices/system

// Driver-model start-up pieces, in their order (init.cpp runs them).
[[nodiscard]] int buses_init();
[[nodiscard]] int firmware_init();
void cpu_dev_init();
void container_dev_init();

// Device addition and removal (core.cpp) call these.
// Bus-add step: the bus's device files and sets, the two links and the bus list entry.
[[nodiscard]] int bus_add_device(device *dev);
// Bus-probe step: automatic attach, then the subsystem watchers.
void bus_probe_device(device *dev);
// Bus-remove step: watchers, links, files, list entry, unbinding, the bus reference.
void bus_remove_device(device *dev);
// Calls the bus notifier chain of the device's bus (nothing for a busless device).
void bus_notify(device *dev, unsigned long event);
// Class entry and exit: the class's device list and its watchers, under the class mutex.
void class_add_device(device *dev);
void class_remove_device(device *dev);
// Takes the device off the deferred-probe lists (device_del).
void driver_deferred_probe_del(device *dev);

// Offers one unbound device to its bus's drivers with its parent locked: 0 or a negative
// error (a positive attach result counts as 0).
[[nodiscard]] int bus_rescan_one(device *dev);
// A counted reference on the bus's subsystem set: the bus, or null when it is not registered.
[[nodiscard]] bus_type *bus_get(bus_type *bus);
void bus_put(bus_type *bus);

// Driver registration's steps (driver.cpp, bus.cpp).
[[nodiscard]] int bus_add_driver(device_driver *drv);
void bus_remove_driver(device_driver *drv);
// Unbinds every device of a departing driver, last bound first (dd.cpp).
void driver_detach(device_driver *drv);
// Whether a driver matches a device on its bus.
[[nodiscard]] bool driver_match_device(device_driver *drv, device *dev);
// Probes drv for dev under the device lock: 1 bound, 0 not, -ENODEV when not in sysfs.
[[nodiscard]] int driver_probe_device(device_driver *drv, device *dev) REQUIRES(dev->lock);
// Unbinding with the device lock held.
void device_release_driver_locked(device *dev) REQUIRES(dev->lock);

// Module links of a driver (module_links.cpp).
void module_link_add(module *mod, device_driver *drv);
void module_link_remove(device_driver *drv);

// "bind" and "unbind" of a driver directory, created by the bus-add step of drivers.
extern const driver_file driver_file_bind;
extern const driver_file driver_file_unbind;

// The first device of a walk's klist node: the owners of the bus, driver and class lists.
[[nodiscard]] device *device_of_bus_node(klist_node *node);
[[nodiscard]] device *device_of_driver_node(klist_node *node);
[[nodiscard]] device *device_of_class_node(klist_node *node);

} // namespace kernel

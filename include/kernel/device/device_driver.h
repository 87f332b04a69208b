// Buses and drivers. A bus (bus_type) is a family of devices that share a way of being
// matched with drivers; a driver (device_driver) registers on one bus, and the driver core
// binds it to every device of the bus that the bus's match accepts and nobody has bound yet.
// Registered buses are directories /sys/bus/<bus> with "devices" and "drivers" beneath;
// drivers are /sys/bus/<bus>/drivers/<driver>. Binding itself (probe, unbind, deferred
// probing) is declared at the end of this header and lives in drivers/base/dd.cpp.
//
// All calls may sleep (process context only) unless said otherwise. Callbacks that may be
// null are marked so; the core then does what the comment beside it says.
#pragma once

#include <kernel/errno.h>
#include <kernel/fstypes/sysfs.h>
#include <kernel/types.h>

namespace kernel {

struct device;
struct device_driver;
struct device_file;
struct driver_membership;
struct module;
struct notifier_block;
struct subsystem_record;
struct sysfs_attribute_set;
struct uevent_environment;
struct kset;
struct klist;

struct bus_type {
	const char *name;			// /sys/bus/<name>, SUBSYSTEM of its devices
	const char *dev_name;			// may be null: names unnamed devices "%s%u"
	device *dev_root;			// default parent of parentless devices (subsystems)
	const device_file *dev_attrs;		// terminated by an entry without a name; may be null
	const sysfs_attribute_set **bus_groups;	// null-terminated; each array may be null
	const sysfs_attribute_set **dev_groups;
	const sysfs_attribute_set **drv_groups;

	int (*match)(device *dev, device_driver *drv);		// null: every driver matches
	int (*uevent)(device *dev, uevent_environment *env);	// may be null
	int (*probe)(device *dev);		// null: the driver's probe
	int (*remove)(device *dev);		// null: the driver's remove
	void (*shutdown)(device *dev);		// may be null
	int (*online)(device *dev);		// both null: devices cannot go offline
	int (*offline)(device *dev);
	int (*suspend)(device *dev, int state);	// not called in this system
	int (*resume)(device *dev);		// not called in this system
	const void *pm;				// not called in this system
	const void *iommu_ops;			// not called in this system

	subsystem_record *p;			// set by bus_register, cleared at its release
};

struct device_driver {
	const char *name;
	bus_type *bus;
	module *owner;
	const char *mod_name;			// built-in module name (for /sys/module links)
	bool suppress_bind_attrs;		// no "bind" and "unbind" files

	int (*probe)(device *dev);		// 0, -EPROBE_DEFER, -ENODEV/-ENXIO or an error
	int (*remove)(device *dev);
	void (*shutdown)(device *dev);
	int (*suspend)(device *dev, int state);	// not called in this system
	int (*resume)(device *dev);		// not called in this system
	const sysfs_attribute_set **groups;	// null-terminated, may be null
	const void *pm;				// not called in this system

	driver_membership *p;			// set by driver_register
};

// Static files of a bus directory and of a driver directory: show fills at most one page
// (4095 bytes) and returns its length; store gets at most one page of NUL-terminated text
// and returns the bytes consumed; either returns a negative error. Either may be null (a
// bus file then reads and writes nothing; a driver file answers -EIO).
struct bus_file {
	sysfs_attribute attr;
	ssize_t (*show)(bus_type *bus, char *buf);
	ssize_t (*store)(bus_type *bus, const char *buf, size_t count);
};

struct driver_file {
	sysfs_attribute attr;
	ssize_t (*show)(device_driver *drv, char *buf);
	ssize_t (*store)(device_driver *drv, const char *buf, size_t count);
};

// Bus notifier events: the action number passed with the device.
constexpr unsigned long BUS_NOTIFY_ADD_DEVICE = 1;
constexpr unsigned long BUS_NOTIFY_DEL_DEVICE = 2;
constexpr unsigned long BUS_NOTIFY_REMOVED_DEVICE = 3;
constexpr unsigned long BUS_NOTIFY_BIND_DRIVER = 4;
constexpr unsigned long BUS_NOTIFY_BOUND_DRIVER = 5;
constexpr unsigned long BUS_NOTIFY_UNBIND_DRIVER = 6;
constexpr unsigned long BUS_NOTIFY_UNBOUND_DRIVER = 7;

// Buses. 0 or a negative error.
[[nodiscard]] int bus_register(bus_type *bus);
void bus_unregister(bus_type *bus);
// -EINVAL for a null bus; the bus must be registered.
[[nodiscard]] int bus_create_file(bus_type *bus, const bus_file *file);
void bus_remove_file(bus_type *bus, const bus_file *file);
[[nodiscard]] int bus_register_notifier(bus_type *bus, notifier_block *nb);
[[nodiscard]] int bus_unregister_notifier(bus_type *bus, notifier_block *nb);

// Walks in list order, after start when given: the first non-zero result of fn, or 0;
// -EINVAL for a null or unregistered bus.
[[nodiscard]] int bus_for_each_dev(bus_type *bus, device *start, void *data,
				   int (*fn)(device *dev, void *data));
// The first device match accepts, with a reference the caller drops; null when none.
[[nodiscard]] device *bus_find_device(bus_type *bus, device *start, void *data,
				      int (*match)(device *dev, void *data));
// Name comparison tolerating one trailing newline in name.
[[nodiscard]] device *bus_find_device_by_name(bus_type *bus, device *start, const char *name);
[[nodiscard]] int bus_for_each_drv(bus_type *bus, device_driver *start, void *data,
				   int (*fn)(device_driver *drv, void *data));
// Offers every unbound device to the bus's drivers: 0 or the first negative error.
[[nodiscard]] int bus_rescan_devices(bus_type *bus);
[[nodiscard]] kset *bus_get_kset(bus_type *bus);
[[nodiscard]] klist *bus_get_device_klist(bus_type *bus);
// Reorders the device list by insertion: each device goes before the first one it does not
// compare above.
void bus_sort_breadthfirst(bus_type *bus, int (*compare)(const device *a, const device *b));

// Drivers.
[[nodiscard]] int driver_register(device_driver *drv);
void driver_unregister(device_driver *drv);
// The registered driver of that name on the bus, or null (no reference is kept).
[[nodiscard]] device_driver *driver_find(const char *name, bus_type *bus);
[[nodiscard]] int driver_for_each_device(device_driver *drv, device *start, void *data,
					 int (*fn)(device *dev, void *data));
[[nodiscard]] device *driver_find_device(device_driver *drv, device *start, void *data,
					 int (*match)(device *dev, void *data));
[[nodiscard]] int driver_create_file(device_driver *drv, const driver_file *file);
void driver_remove_file(device_driver *drv, const driver_file *file);

// Binding. device_attach: 1 bound, 0 no driver took it, or a negative error; the caller
// holds the parent's lock when the device has a parent.
[[nodiscard]] int device_attach(device *dev);
// Offers every device of the driver's bus to it: 0, or -EINVAL for an unregistered bus.
[[nodiscard]] int driver_attach(device_driver *drv);
// Binds a device whose driver field the caller set, without probing.
[[nodiscard]] int device_bind_driver(device *dev);
void device_release_driver(device *dev);
[[nodiscard]] int device_reprobe(device *dev);
// Sleeps until no probe runs and asynchronous start-up work has finished.
void wait_for_device_probe();
// -EBUSY while a probe runs, else 0.
[[nodiscard]] int driver_probe_pending();

} // namespace kernel

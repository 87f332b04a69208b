// System and virtual subsystems: buses of devices that no driver binds, each with a root
// device named after it under /sys/devices/system or /sys/devices/virtual that carries the
// subsystem-wide files and is the default parent of its devices. Subsystem watchers are told
// of every device that joins or leaves one. All calls may sleep.
#pragma once

#include <kernel/device/device_driver.h>
#include <kernel/klist.h>
#include <lib/list.h>

namespace kernel {

struct device_kind;

// Either callback may be null.
struct subsystem_watcher {
	const char *name;
	bus_type *subsys;
	list_link node;
	int (*add_dev)(device *dev, subsystem_watcher *watcher);
	void (*remove_dev)(device *dev, subsystem_watcher *watcher);
};

struct subsys_dev_iter {
	klist_iter ki;
	const device_kind *type;
};

// Registers the subsystem as a bus with a root device carrying groups: 0 or a negative error.
[[nodiscard]] int subsys_system_register(bus_type *subsys, const sysfs_attribute_set **groups);
[[nodiscard]] int subsys_virtual_register(bus_type *subsys, const sysfs_attribute_set **groups);

// 0, or -ENODEV for a null watcher or one without a subsystem.
[[nodiscard]] int subsys_interface_register(subsystem_watcher *watcher);
void subsys_interface_unregister(subsystem_watcher *watcher);

// All devices of the subsystem when type is null, else only those of that kind.
void subsys_dev_iter_init(subsys_dev_iter *iter, bus_type *subsys, device *start,
			  const device_kind *type);
[[nodiscard]] device *subsys_dev_iter_next(subsys_dev_iter *iter);
void subsys_dev_iter_exit(subsys_dev_iter *iter);
// The device with that id (the one after hint is tried first), with a reference; or null.
[[nodiscard]] device *subsys_find_device_by_id(bus_type *subsys, unsigned id, device *hint);

} // namespace kernel

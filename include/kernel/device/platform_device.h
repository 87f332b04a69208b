// The platform bus: devices the board knows by construction (on-chip controllers) rather
// than by enumeration. A platform device is a device with a name, an instance id and an
// array of resources (register windows, ports, interrupt lines); adding it claims its
// windows in the resource tree and names it "<name>.<id>" ("<name>" for id -1,
// "<name>.<n>.auto" for an allocated id). A platform driver binds to devices of its name
// (or of a name in its id table), or only to the device whose "driver_override" names it.
//
// All calls may sleep (process context only) unless said otherwise.
#pragma once

#include <kernel/device/device.h>
#include <kernel/device/device_driver.h>
#include <kernel/device/ioport.h>
#include <kernel/types.h>
#include <lib/list.h>

namespace kernel {

struct module;
struct platform_driver;

// Instance ids with a meaning of their own.
constexpr int PLATFORM_DEVID_NONE = -1;	// the device is named after its base name alone
constexpr int PLATFORM_DEVID_AUTO = -2;	// platform_device_add allocates the lowest free id

constexpr size_t PLATFORM_NAME_SIZE = 20;

// One entry of a driver's id table; a table ends with an entry whose name starts with NUL.
struct platform_id_entry {
	char name[PLATFORM_NAME_SIZE];
	unsigned long driver_data;
};

struct platform_device {
	const char *name;		// base name, and the driver name it matches
	int id;				// instance id, or PLATFORM_DEVID_NONE / PLATFORM_DEVID_AUTO
	bool id_auto;			// the id came from the allocator and goes back to it
	device dev;			// bus platform_bus_type; parent platform_bus unless set
	u32 num_resources;
	resource *resources;		// an array of num_resources
	const platform_id_entry *id_entry;	// the id-table entry that matched, or null
	char *driver_override;		// only the driver of exactly this name may bind
	void *mfd_cell;			// freed on release; not otherwise used here
};

// Devices from the outside, as drivers and the bus see them.
inline platform_device *
to_platform_device(device *dev)
{
	return reinterpret_cast<platform_device *>(reinterpret_cast<char *>(dev) -
						   __builtin_offsetof(platform_device, dev));
}

inline void *
platform_get_drvdata(const platform_device *pdev)
{
	return dev_get_drvdata(&pdev->dev);
}

inline void
platform_set_drvdata(platform_device *pdev, void *data)
{
	dev_set_drvdata(&pdev->dev, data);
}

// What platform_device_register_full builds a device from.
struct platform_device_description {
	device *parent;
	const char *name;
	int id;
	const resource *res;
	u32 num_res;
	const void *data;
	size_t size_data;
	u64 dma_mask;			// 0: none
};

// The bus and its root device /sys/devices/platform.
extern bus_type platform_bus_type;
extern device platform_bus;

// Driver-model start-up: unlinks the early devices, registers platform_bus and then
// platform_bus_type (unregistering platform_bus again when that fails). 0 or an error.
[[nodiscard]] int platform_bus_init();

// Devices. platform_device_alloc: a device owning a copy of name, initialised, whose
// release frees its platform data, resources and override; null without memory.
[[nodiscard]] platform_device *platform_device_alloc(const char *name, int id);
// Replace the resource array / the platform data by copies: 0 or -ENOMEM.
[[nodiscard]] int platform_device_add_resources(platform_device *pdev, const resource *res,
						u32 num);
[[nodiscard]] int platform_device_add_data(platform_device *pdev, const void *data,
					   size_t size);
// Names the device, claims its memory and port windows, adds it: 0, -EINVAL for null,
// -EBUSY when a window conflicts (logged), or the device core's error. Nothing stays claimed
// or allocated on failure.
[[nodiscard]] int platform_device_add(platform_device *pdev);
// device_initialize, then platform_device_add.
[[nodiscard]] int platform_device_register(platform_device *pdev);
// Removes the device, returns an allocated id and releases the claimed windows (null: no-op).
void platform_device_del(platform_device *pdev);
void platform_device_unregister(platform_device *pdev);
void platform_device_put(platform_device *pdev);
// A device allocated, filled and added in one call: the device or an error pointer.
[[nodiscard]] platform_device *platform_device_register_full(
	const platform_device_description *info);
// Registers the devices in order; on a failure unregisters those already registered, last
// first, and returns the error.
[[nodiscard]] int platform_add_devices(platform_device **devs, int num);

// Drivers. Callbacks may be null; the bus then has nothing to call.
struct platform_driver {
	int (*probe)(platform_device *pdev);
	int (*remove)(platform_device *pdev);
	void (*shutdown)(platform_device *pdev);
	int (*suspend)(platform_device *pdev, int state);	// not called in this system
	int (*resume)(platform_device *pdev);			// not called in this system
	device_driver driver;
	const platform_id_entry *id_table;	// null: match by the driver's name
	bool prevent_deferred_probe;	// set by platform_driver_probe
};

inline platform_driver *
to_platform_driver(device_driver *drv)
{
	return reinterpret_cast<platform_driver *>(reinterpret_cast<char *>(drv) -
						   __builtin_offsetof(platform_driver, driver));
}

[[nodiscard]] int __platform_driver_register(platform_driver *drv, module *owner);
[[nodiscard]] inline int
platform_driver_register(platform_driver *drv)
{
	return __platform_driver_register(drv, nullptr);
}
void platform_driver_unregister(platform_driver *drv);
// Registers a driver for devices that exist already, binding them with probe: 0, -ENODEV
// when none was bound (the driver is then unregistered again), or the registration's
// error. Devices added later are refused, and a deferred probe becomes -ENXIO.
[[nodiscard]] int platform_driver_probe(platform_driver *drv, int (*probe)(platform_device *));
// A device named after the driver (id -1) with these resources and data, then
// platform_driver_probe: the device or an error pointer (nothing left behind).
[[nodiscard]] platform_device *platform_create_bundle(platform_driver *drv,
						      int (*probe)(platform_device *),
						      const resource *res, u32 n_res,
						      const void *data, size_t size);

// Resources for drivers. type is a value of the IORESOURCE_TYPE_BITS field.
[[nodiscard]] resource *platform_get_resource(platform_device *pdev, unsigned long type,
					      u32 n);
[[nodiscard]] resource *platform_get_resource_byname(platform_device *pdev, unsigned long type,
						     const char *name);
// The n-th interrupt number (its resource's trigger bits applied first), or -ENXIO.
[[nodiscard]] int platform_get_irq(platform_device *pdev, u32 n);
[[nodiscard]] int platform_get_irq_byname(platform_device *pdev, const char *name);

// The smallest all-ones mask that covers the last page of memory.
[[nodiscard]] u64 dma_get_required_mask(device *dev);

// Early platform drivers: board start-up code may probe drivers of a class ("earlytimer",
// ...) before the driver core runs. Nothing in this system uses them; they and their lists
// are start-up only.
constexpr int EARLY_BOARD_ID_UNSET = -2;
constexpr int EARLY_BOARD_ID_ERROR = -3;

struct early_board_driver {
	const char *class_str;
	platform_driver *pdrv;
	list_link list;			// zeroed until registered
	int requested_id = EARLY_BOARD_ID_UNSET;
	char *buffer;			// receives the option text after the name and id
	int bufsize;
};

// From the driver's early option handler: adds the driver to the list once; an option value
// naming it moves it to the head and sets its requested id. 0.
[[nodiscard]] int early_board_driver_register(early_board_driver *edrv, char *buf);
void early_board_devices_add(platform_device **devs, int num);
// Runs the early option pass over class_str, so that each driver's handler runs.
void early_board_drivers_register_all(const char *class_str);
// Probes up to nr_probe early devices of the class (only the requested ids when
// user_only): the number probed.
[[nodiscard]] int early_board_drivers_probe(const char *class_str, int nr_probe, int user_only);
// Unlinks the early devices again.
void early_board_cleanup();

} // namespace kernel

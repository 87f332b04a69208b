// Chip drivers: the registry a board's flash map asks, by name, for a driver that can identify
// the chips behind the map and make their mtd_device.
#pragma once

#include <kernel/types.h>
#include <lib/list.h>

namespace kernel {

struct flash_map;
struct module;
struct mtd_device;

struct mtd_chip_driver {
	// A new device for the chips behind map, or null. Null for the command-set records, which
	// are never registered and only let map_destroy find destroy and owner.
	mtd_device *(*probe)(flash_map *map);
	// Releases what probe made; may be null.
	void (*destroy)(mtd_device *mtd);
	module *owner;	// null for built-in drivers
	const char *name;	// the registry key
	list_link list;
};

// Adds the driver at the head of the registry (newest first).
void register_mtd_chip_driver(mtd_chip_driver *drv);
void unregister_mtd_chip_driver(mtd_chip_driver *drv);

// Runs the probe of the driver called name (asking the module loader once when it is not
// registered); the new device, or null when there is no such driver or it found nothing.
// Sleeps.
[[nodiscard]] mtd_device *do_map_probe(const char *name, flash_map *map);
// Ends a device made by a command set: the driver's destroy, its module reference, the record.
void map_destroy(mtd_device *mtd);

} // namespace kernel

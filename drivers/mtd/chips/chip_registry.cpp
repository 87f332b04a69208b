// The registry of chip drivers a flash map is probed with, by name, and the end of a device a
// command set made. Changes and lookups happen at start-up and module loading, in process
// context; the registry lock keeps a lookup from seeing a half-linked record.
#include <kernel/locking/mutex.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/module/kmod.h>
#include <kernel/module/module_ref.h>
#include <kernel/mtd/mtd.h>
#include <kernel/mtd/mtd_chips.h>
#include <kernel/mtd/mtd_map.h>
#include <lib/compiler.h>
#include <lib/string.h>

namespace kernel {

namespace {

list_link chip_drivers = {&chip_drivers, &chip_drivers};
struct mutex chip_drivers_lock = MUTEX_INITIALIZER(chip_drivers_lock);

// The driver called name with a reference on its module, or null (a driver whose module is
// going away counts as absent).
__init mtd_chip_driver *
get_mtd_chip_driver(const char *name)
{
	mtd_chip_driver *found = nullptr;
	mutex_lock(&chip_drivers_lock);
	for (list_link *l = chip_drivers.next; l != &chip_drivers; l = l->next) {
		mtd_chip_driver *drv = container_of(l, mtd_chip_driver, list);
		if (!strcmp(drv->name, name)) {
			if (try_module_get(drv->owner))
				found = drv;
			break;
		}
	}
	mutex_unlock(&chip_drivers_lock);
	return found;
}

} // namespace

__init void
register_mtd_chip_driver(mtd_chip_driver *drv)
{
	mutex_lock(&chip_drivers_lock);
	list_add(&drv->list, &chip_drivers);
	mutex_unlock(&chip_drivers_lock);
}

void
unregister_mtd_chip_driver(mtd_chip_driver *drv)
{
	mutex_lock(&chip_drivers_lock);
	list_del(&drv->list);
	mutex_unlock(&chip_drivers_lock);
}

__init mtd_device *
do_map_probe(const char *name, flash_map *map)
{
	mtd_chip_driver *drv = get_mtd_chip_driver(name);
	if (!drv) {
		(void)__request_module(true, "%s", name);	// looked up again below
		drv = get_mtd_chip_driver(name);
	}
	if (!drv)
		return nullptr;
	mtd_device *mtd = drv->probe(map);
	// A command set that made a device holds its own module reference.
	module_put(drv->owner);
	return mtd;
}

__init void
map_destroy(mtd_device *mtd)
{
	flash_map *map = static_cast<flash_map *>(mtd->driver_private);
	mtd_chip_driver *drv = map->chip_driver;
	if (drv && drv->destroy)
		drv->destroy(mtd);
	if (drv)
		module_put(drv->owner);
	kfree(mtd);
}

} // namespace kernel

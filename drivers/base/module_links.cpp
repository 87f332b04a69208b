// The links between a driver and the module that provides it: "module" in the driver's
// directory, and "<bus>:<driver>" in the module's "drivers" directory. Drivers built into
// the kernel name their module (mod_name); the links exist once /sys/module does.
// module_drivers_mutex guards the creation of "drivers" directories.
#include <kernel/device/device_driver.h>
#include <kernel/device/kobject.h>
#include <kernel/fstypes/sysfs.h>
#include <kernel/locking/mutex.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/module/module_sysfs.h>
#include <lib/text/kasprintf.h>

#include "base.h"

namespace kernel {

namespace {

mutex module_drivers_mutex = MUTEX_INITIALIZER(module_drivers_mutex);

// The loader (when there is one) gives the module's own record.
kobject *
owner_module_kobject(module *)
{
	return nullptr;
}

char *
driver_link_name(device_driver *drv)
{
	return kasprintf(GFP_KERNEL, "%s:%s", drv->bus->name, drv->name);
}

} // namespace

void
module_link_add(module *mod, device_driver *drv)
{
	if (!drv)
		return;
	kobject *mkobj = mod ? owner_module_kobject(mod) : nullptr;
	if (!mkobj && drv->mod_name && module_kset) {
		mkobj = kset_lookup_by_name(module_kset, drv->mod_name);
		if (mkobj) {
			// Built-in module records live for ever: no reference is kept.
			drv->p->mkobj = mkobj;
			kobject_put(mkobj);
		}
	}
	if (!mkobj)
		return;
	(void)sysfs_create_link(&drv->p->kobj, mkobj, "module");
	char *name = driver_link_name(drv);
	if (!name)
		return;
	module_sysfs_object *mk = to_module_sysfs_object(mkobj);
	mutex_lock(&module_drivers_mutex);
	if (!mk->drivers_dir)
		mk->drivers_dir = kobject_create_and_add("drivers", mkobj);
	if (mk->drivers_dir)
		(void)sysfs_create_link(mk->drivers_dir, &drv->p->kobj, name);
	mutex_unlock(&module_drivers_mutex);
	kfree(name);
}

void
module_link_remove(device_driver *drv)
{
	if (!drv)
		return;
	sysfs_remove_link(&drv->p->kobj, "module");
	kobject *mkobj = drv->owner ? owner_module_kobject(drv->owner) : drv->p->mkobj;
	if (!mkobj)
		return;
	module_sysfs_object *mk = to_module_sysfs_object(mkobj);
	if (!mk->drivers_dir)
		return;
	char *name = driver_link_name(drv);
	if (!name)
		return;
	sysfs_remove_link(mk->drivers_dir, name);
	kfree(name);
}

} // namespace kernel

// /sys/module: one directory per module (built-in modules too, named by the prefix of their
// parameters), with a "parameters" directory of the parameters that have a file mode and a
// "drivers" directory of links to the drivers the module provides.
#pragma once

#include <kernel/device/kobject.h>
#include <kernel/module/moduleparam.h>

namespace kernel {

struct completion;
struct module;
struct module_param_group;

// The sysfs record of one module.
struct module_sysfs_object {
	kobject kobj;			// /sys/module/<name>, member of module_kset
	module *mod;			// null for built-in modules
	kobject *drivers_dir;		// "drivers", made by the first driver link
	module_param_group *mp;		// the "parameters" group, or null
	completion *kobj_completion;	// signalled by the release (the loader waits on it)
};

inline module_sysfs_object *
to_module_sysfs_object(kobject *kobj)
{
	return reinterpret_cast<module_sysfs_object *>(kobj);
}

// A file of a module directory.
struct module_attribute {
	sysfs_attribute attr;
	ssize_t (*show)(module_attribute *mattr, module_sysfs_object *mk, char *buf);
	ssize_t (*store)(module_attribute *mattr, module_sysfs_object *mk, const char *buf,
			 size_t count);
};

// The "module" kset (/sys/module); null until the "subsys" level has made it.
extern kset *module_kset;

// The record named name, found or made (with a reference the caller drops), or null.
[[nodiscard]] kobject *module_sysfs_object_find_or_create(const char *name);

// For the loader: adds mk (zeroed, kobj_completion set) as /sys/module/<name>; 0 or an error,
// after which the caller drops the object with kobject_put and waits for the completion.
[[nodiscard]] int module_sysfs_object_add(module_sysfs_object *mk, const char *name);

// For the loader: files for every parameter with a mode, and their removal. 0 or an error.
[[nodiscard]] int module_params_sysfs_add(module_sysfs_object *mk, const kernel_param *params,
					  unsigned count);
void module_params_sysfs_remove(module_sysfs_object *mk);

} // namespace kernel

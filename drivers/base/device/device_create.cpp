// Devices made here for others: class devices that carry a device number (device_create),
// and root devices that sit directly under /sys/devices. Both are allocated here and freed
// by their release callbacks when the last reference goes.
#include <kernel/device/device.h>
#include <kernel/device/device_class.h>
#include <kernel/errno.h>
#include <kernel/fstypes/sysfs.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/module/module.h>
#include <lib/err.h>

namespace kernel {

namespace {

void
device_create_release(device *dev)
{
	kfree(dev);
}

int
match_devt(device *dev, const void *data)
{
	return dev->devt == *static_cast<const u32 *>(data);
}

device *
device_create_groups_vargs(device_class *cls, device *parent, u32 devt, void *drvdata,
			   const sysfs_attribute_set **groups, const char *fmt, va_list args)
{
	if (!cls || IS_ERR(cls))
		return static_cast<device *>(ERR_PTR(-ENODEV));
	auto *dev = static_cast<device *>(kzalloc(sizeof(device), GFP_KERNEL));
	if (!dev)
		return static_cast<device *>(ERR_PTR(-ENOMEM));
	device_initialize(dev);
	dev->devt = devt;
	dev->class_ = cls;
	dev->parent = parent;
	dev->groups = groups;
	dev->release = device_create_release;
	dev_set_drvdata(dev, drvdata);
	int error = kobject_name_from_format(&dev->kobj, fmt, args);
	if (!error)
		error = device_add(dev);
	if (error) {
		put_device(dev);
		return static_cast<device *>(ERR_PTR(error));
	}
	return dev;
}

} // namespace

device *
device_create_vargs(device_class *cls, device *parent, u32 devt, void *drvdata, const char *fmt,
		    va_list args)
{
	return device_create_groups_vargs(cls, parent, devt, drvdata, nullptr, fmt, args);
}

device *
device_create(device_class *cls, device *parent, u32 devt, void *drvdata, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	device *dev = device_create_vargs(cls, parent, devt, drvdata, fmt, args);
	va_end(args);
	return dev;
}

device *
device_create_with_groups(device_class *cls, device *parent, u32 devt, void *drvdata,
			  const sysfs_attribute_set **groups, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	device *dev = device_create_groups_vargs(cls, parent, devt, drvdata, groups, fmt, args);
	va_end(args);
	return dev;
}

void
device_destroy(device_class *cls, u32 devt)
{
	device *dev = class_find_device(cls, nullptr, &devt, match_devt);
	if (!dev)
		return;
	put_device(dev);
	device_unregister(dev);
}

// Root devices.

namespace {

struct root_device {
	device dev;
	module *owner;
};

root_device *
to_root_device(device *dev)
{
	return container_of(dev, root_device, dev);
}

void
root_device_release(device *dev)
{
	kfree(to_root_device(dev));
}

} // namespace

device *
__root_device_register(const char *name, module *owner)
{
	auto *root = static_cast<root_device *>(kzalloc(sizeof(root_device), GFP_KERNEL));
	if (!root)
		return static_cast<device *>(ERR_PTR(-ENOMEM));
	int error = dev_set_name(&root->dev, "%s", name);
	if (error) {
		kfree(root);
		return static_cast<device *>(ERR_PTR(error));
	}
	root->dev.release = root_device_release;
	error = device_register(&root->dev);
	if (error) {
		put_device(&root->dev);
		return static_cast<device *>(ERR_PTR(error));
	}
	if (owner) {
		kobject *mod_kobj = module_kobject_of(owner);
		error = mod_kobj ? sysfs_create_link(&root->dev.kobj, mod_kobj, "module") : 0;
		if (error) {
			device_unregister(&root->dev);
			return static_cast<device *>(ERR_PTR(error));
		}
		root->owner = owner;
	}
	return &root->dev;
}

void
root_device_unregister(device *dev)
{
	root_device *root = to_root_device(dev);
	if (root->owner)
		sysfs_remove_link(&root->dev.kobj, "module");
	device_unregister(dev);
}

} // namespace kernel

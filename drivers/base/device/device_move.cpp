// Renaming a device and moving it under another parent. Both keep the links that name or
// point at the device consistent, and a move that cannot recreate the "device" link puts
// everything back where it was.
#include <kernel/device/device.h>
#include <kernel/device/device_class.h>
#include <kernel/errno.h>
#include <kernel/fstypes/sysfs.h>
#include <kernel/mm/slab/slab.h>

#include "../base.h"
#include "core_internal.h"

namespace kernel {

int
device_rename(device *dev, const char *new_name)
{
	dev = get_device(dev);
	if (!dev)
		return -EINVAL;
	int error = -ENOMEM;
	char *old_name = kstrdup(dev_name(dev), GFP_KERNEL);
	if (old_name) {
		error = 0;
		if (dev->class_)
			error = sysfs_rename_link_ns(&dev->class_->p->subsys.kobj, &dev->kobj,
						     old_name, new_name, kobject_ns_tag(&dev->kobj));
		if (!error)
			error = kobject_rename(&dev->kobj, new_name);
	}
	kfree(old_name);
	put_device(dev);
	return error;
}

namespace {

void
children_list_move(device *dev, device *from, device *to)
{
	if (from)
		klist_remove(&dev->membership->knode_parent);
	if (to)
		klist_add_tail(&dev->membership->knode_parent, &to->membership->children);
}

} // namespace

int
device_move(device *dev, device *new_parent, int)
{
	dev = get_device(dev);
	if (!dev)
		return -EINVAL;
	new_parent = get_device(new_parent);
	kobject *old_dir = dev->kobj.parent;
	kobject *new_dir = device_choose_parent_dir(dev, new_parent);

	int error = kobject_reparent(&dev->kobj, new_dir);
	if (error) {
		class_dir_put(dev, new_dir);
		put_device(new_parent);
		put_device(dev);
		return error;
	}
	device *old_parent = dev->parent;
	dev->parent = new_parent;
	children_list_move(dev, old_parent, new_parent);
	if (!dev->class_)
		goto done;

	if (old_parent)
		sysfs_remove_link(&dev->kobj, "device");
	if (new_parent)
		error = sysfs_create_link(&dev->kobj, &new_parent->kobj, "device");
	if (error) {
		// Put the device back under its old parent.
		sysfs_remove_link(&dev->kobj, "device");
		if (old_parent)
			(void)sysfs_create_link(&dev->kobj, &old_parent->kobj, "device");
		if (!kobject_reparent(&dev->kobj, old_dir)) {
			children_list_move(dev, new_parent, old_parent);
			dev->parent = old_parent;
		}
		class_dir_put(dev, new_dir);
		put_device(new_parent);
		put_device(dev);
		return error;
	}
done:
	// The old class directory loses this device (and goes when it was the last).
	class_dir_put(dev, old_dir);
	put_device(old_parent);
	put_device(dev);
	return 0;
}

} // namespace kernel

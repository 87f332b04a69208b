// The files of a device's directory: the keys a device adds to its uevents (the "devices"
// kset's callbacks) and the "uevent" file that shows and sends them, the "dev" file, the
// creation and removal of device files, and the generic value files.
#include <kernel/device/cdev.h>
#include <kernel/device/device.h>
#include <kernel/device/device_class.h>
#include <kernel/device/device_driver.h>
#include <kernel/errno.h>
#include <kernel/fstypes/sysfs.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/bug.h>
#include <lib/text/sscanf.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

#include "../base.h"
#include "core_internal.h"

namespace kernel {

namespace {

constexpr size_t page_size = 4096;

// Uevent callbacks of the "devices" kset.

int
dev_uevent_filter(kset *, kobject *kobj)
{
	if (kobj->ktype != &device_ktype)
		return 0;
	device *dev = kobj_to_dev(kobj);
	return dev->bus || dev->class_;
}

const char *
dev_uevent_name(kset *, kobject *kobj)
{
	device *dev = kobj_to_dev(kobj);
	if (dev->bus)
		return dev->bus->name;
	if (dev->class_)
		return dev->class_->name;
	return nullptr;
}

// The node name: the kind's or the class's devnode, else the device name with '!' as '/'.
// *tmp receives an allocation the caller frees.
const char *
device_node_name(device *dev, u16 *mode, u32 *uid, u32 *gid, char **tmp)
{
	*tmp = nullptr;
	if (dev->type && dev->type->devnode)
		*tmp = dev->type->devnode(dev, mode, uid, gid);
	if (*tmp)
		return *tmp;
	if (dev->class_ && dev->class_->devnode)
		*tmp = dev->class_->devnode(dev, mode);
	if (*tmp)
		return *tmp;
	const char *name = dev_name(dev);
	if (!strchr(name, '!'))
		return name;
	*tmp = kstrdup(name, GFP_KERNEL);
	if (!*tmp)
		return nullptr;
	for (char *c = *tmp; *c; ++c)
		if (*c == '!')
			*c = '/';
	return *tmp;
}

int
dev_uevent(kset *, kobject *kobj, uevent_environment *env)
{
	device *dev = kobj_to_dev(kobj);
	// A key that does not fit is dropped; only the callbacks' errors count.
	if (MAJOR(dev->devt)) {
		(void)add_uevent_var(env, "MAJOR=%u", MAJOR(dev->devt));
		(void)add_uevent_var(env, "MINOR=%u", MINOR(dev->devt));
		u16 mode = 0;
		u32 uid = 0, gid = 0;
		char *tmp;
		const char *name = device_node_name(dev, &mode, &uid, &gid, &tmp);
		if (name) {
			(void)add_uevent_var(env, "DEVNAME=%s", name);
			if (mode)
				(void)add_uevent_var(env, "DEVMODE=%#o", mode & 0777);
			if (uid)
				(void)add_uevent_var(env, "DEVUID=%u", uid);
			if (gid)
				(void)add_uevent_var(env, "DEVGID=%u", gid);
			kfree(tmp);
		}
	}
	if (dev->type && dev->type->name)
		(void)add_uevent_var(env, "DEVTYPE=%s", dev->type->name);
	if (dev->driver)
		(void)add_uevent_var(env, "DRIVER=%s", dev->driver->name);

	int error = 0;
	if (dev->bus && dev->bus->uevent)
		error = dev->bus->uevent(dev, env);
	if (dev->class_ && dev->class_->dev_uevent)
		error = dev->class_->dev_uevent(dev, env);
	if (dev->type && dev->type->uevent)
		error = dev->type->uevent(dev, env);
	return error;
}

// "uevent": the keys, one per line; a write sends the named event.

ssize_t
uevent_show(device *dev, const device_file *, char *buf)
{
	kobject *top = &dev->kobj;
	while (top && !top->kset)
		top = top->parent;
	if (!top)
		return 0;
	kset *set = top->kset;
	if (!set->uevent_ops || !set->uevent_ops->uevent)
		return 0;
	if (set->uevent_ops->filter && !set->uevent_ops->filter(set, &dev->kobj))
		return 0;
	auto *env = static_cast<uevent_environment *>(kzalloc(sizeof(uevent_environment),
							      GFP_KERNEL));
	if (!env)
		return -ENOMEM;
	size_t count = 0;
	if (!set->uevent_ops->uevent(set, &dev->kobj, env))
		for (int i = 0; i < env->envp_idx; ++i)
			count += static_cast<size_t>(scnprintf(buf + count, page_size - count,
							       "%s\n", env->envp[i]));
	kfree(env);
	return static_cast<ssize_t>(count);
}

ssize_t
uevent_store(device *dev, const device_file *, const char *buf, size_t count)
{
	kobject_action action;
	if (kobject_parse_action(buf, count, &action)) {
		// Reported in the log and to the writer, which must not take it for a sent event.
		dev_err(dev, "uevent: unknown action-string\n");
		return -EINVAL;
	}
	// A filtered device sends nothing and that is no failure; an event that could not be
	// sent is the writer's error.
	int error = kobject_uevent(&dev->kobj, action);
	return error ? error : static_cast<ssize_t>(count);
}

ssize_t
dev_show(device *dev, const device_file *, char *buf)
{
	return scnprintf(buf, page_size, "%u:%u\n", MAJOR(dev->devt), MINOR(dev->devt));
}

} // namespace

const kset_event_callbacks device_uevent_ops = {
	.filter = dev_uevent_filter,
	.name = dev_uevent_name,
	.uevent = dev_uevent,
};

const device_file device_uevent_file = {{"uevent", 0644}, uevent_show, uevent_store};
const device_file device_dev_file = {{"dev", 0444}, dev_show, nullptr};

int
device_create_file(device *dev, const device_file *file)
{
	if (!dev)
		return 0;
	if ((file->attr.mode & 0222) && !file->store)
		warn_slowpath_fmt("drivers/base/core", __LINE__,
				  "Attribute %s: write permission without 'store'\n",
				  file->attr.name);
	if ((file->attr.mode & 0444) && !file->show)
		warn_slowpath_fmt("drivers/base/core", __LINE__,
				  "Attribute %s: read permission without 'show'\n",
				  file->attr.name);
	return sysfs_create_file(&dev->kobj, &file->attr);
}

void
device_remove_file(device *dev, const device_file *file)
{
	if (dev)
		sysfs_remove_file(&dev->kobj, &file->attr);
}

bool
device_remove_file_self(device *dev, const device_file *file)
{
	return dev ? sysfs_file_remove_own(&dev->kobj, &file->attr) : false;
}

int
device_create_bin_file(device *dev, const sysfs_binary_attribute *attr)
{
	return dev ? sysfs_create_bin_file(&dev->kobj, attr) : -EINVAL;
}

void
device_remove_bin_file(device *dev, const sysfs_binary_attribute *attr)
{
	if (dev)
		sysfs_remove_bin_file(&dev->kobj, attr);
}

// Generic value files.

namespace {

void *
file_var(const device_file *file)
{
	return reinterpret_cast<const device_file_ext *>(file)->var;
}

} // namespace

ssize_t
device_show_ulong(device *, const device_file *file, char *buf)
{
	return scnprintf(buf, page_size, "%lx\n", *static_cast<unsigned long *>(file_var(file)));
}

ssize_t
device_store_ulong(device *, const device_file *file, const char *buf, size_t count)
{
	char *end;
	unsigned long value = simple_strtoul(buf, &end, 0);
	if (end == buf)
		return -EINVAL;
	*static_cast<unsigned long *>(file_var(file)) = value;
	return static_cast<ssize_t>(count);
}

ssize_t
device_show_int(device *, const device_file *file, char *buf)
{
	return scnprintf(buf, page_size, "%d\n", *static_cast<int *>(file_var(file)));
}

ssize_t
device_store_int(device *, const device_file *file, const char *buf, size_t count)
{
	char *end;
	long value = simple_strtol(buf, &end, 0);
	if (end == buf)
		return -EINVAL;
	*static_cast<int *>(file_var(file)) = static_cast<int>(value);
	return static_cast<ssize_t>(count);
}

ssize_t
device_show_bool(device *, const device_file *file, char *buf)
{
	return scnprintf(buf, page_size, "%d\n", *static_cast<bool *>(file_var(file)));
}

ssize_t
device_store_bool(device *, const device_file *file, const char *buf, size_t count)
{
	if (strtobool(buf, static_cast<bool *>(file_var(file))))
		return -EINVAL;
	return static_cast<ssize_t>(count);
}

} // namespace kernel

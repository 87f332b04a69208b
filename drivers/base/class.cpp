// Classes: registration and creation of a device_class with its directory /sys/class/<name>
// and class files, the class's device list with its watchers, and walks and searches over a
// class's devices. Where a class device's own directory goes is device addition's business
// (core.cpp); this file gives it the class's list of class directories.
//
// Lock: the class's mutex (subsystem_record.lock) serialises the watcher list with the
// device-list updates of device addition and removal, so every watcher sees each device's
// add and remove exactly once.
#include <kernel/device/device.h>
#include <kernel/device/device_class.h>
#include <kernel/device/kobject.h>
#include <kernel/errno.h>
#include <kernel/fstypes/sysfs.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/bug.h>
#include <lib/err.h>
#include <lib/text/vsprintf.h>
#include <lib/compiler.h>

#include "base.h"

namespace kernel {

kset *class_kset;

namespace {

const class_file *
to_class_file(sysfs_attribute *attr)
{
	return reinterpret_cast<const class_file *>(attr);
}

ssize_t
class_attr_show(kobject *kobj, sysfs_attribute *attr, char *buf)
{
	const class_file *file = to_class_file(attr);
	return file->show ? file->show(to_subsystem_record(kobj)->cls, file, buf) : -EIO;
}

ssize_t
class_attr_store(kobject *kobj, sysfs_attribute *attr, const char *buf, size_t count)
{
	const class_file *file = to_class_file(attr);
	return file->store ? file->store(to_subsystem_record(kobj)->cls, file, buf, count) : -EIO;
}

const sysfs_ops class_sysfs_ops = {
	.show = class_attr_show,
	.store = class_attr_store,
};

void
class_release(kobject *kobj)
{
	subsystem_record *rec = to_subsystem_record(kobj);
	device_class *cls = rec->cls;
	cls->p = nullptr;
	if (cls->class_release)
		cls->class_release(cls);
	kfree(rec);
}

const kobject_namespace_ops *
class_child_ns_type(kobject *kobj)
{
	return to_subsystem_record(kobj)->cls->ns_type;
}

const ktype class_ktype = {
	.release = class_release,
	.ops = &class_sysfs_ops,
	.default_attributes = nullptr,
	.child_ns_type = class_child_ns_type,
	.namespace_tag = nullptr,
};

// The set of class directories lives inside the record and goes with it.
void
glue_set_release(kobject *)
{
}

const ktype glue_set_ktype = {
	.release = glue_set_release,
	.ops = nullptr,
	.default_attributes = nullptr,
	.child_ns_type = nullptr,
	.namespace_tag = nullptr,
};

void
klist_class_dev_get(klist_node *node)
{
	(void)get_device(device_of_class_node(node));
}

void
klist_class_dev_put(klist_node *node)
{
	put_device(device_of_class_node(node));
}

int
class_attr_count(const device_class *cls)
{
	int count = 0;
	if (cls->class_attrs)
		while (cls->class_attrs[count].attr.name)
			count++;
	return count;
}

void
remove_class_attrs(device_class *cls, int count)
{
	for (int i = 0; i < count; i++)
		class_remove_file(cls, &cls->class_attrs[i]);
}

// Created in array order; a failure removes the earlier ones, last first.
int
add_class_attrs(device_class *cls)
{
	const int count = class_attr_count(cls);
	for (int i = 0; i < count; i++) {
		int error = class_create_file(cls, &cls->class_attrs[i]);
		if (error) {
			while (i-- > 0)
				class_remove_file(cls, &cls->class_attrs[i]);
			return error;
		}
	}
	return 0;
}

void
class_create_release(device_class *cls)
{
	kfree(cls);
}

// Searches over a class that never registered are programming errors, reported each time.
bool
class_usable(device_class *cls, const char *caller)
{
	if (cls->p)
		return true;
	warn_slowpath_fmt("drivers/base/class", __LINE__,
			  "%s called for class '%s' before it was initialized", caller, cls->name);
	return false;
}

} // namespace

device *
device_of_class_node(klist_node *node)
{
	return container_of(node, device, knode_class);
}

int
classes_init()
{
	class_kset = kset_create_and_add("class", nullptr, nullptr);
	return class_kset ? 0 : -ENOMEM;
}

int
__class_register(device_class *cls, void *)
{
	auto *rec = static_cast<subsystem_record *>(kzalloc(sizeof(subsystem_record), GFP_KERNEL));
	if (!rec)
		return -ENOMEM;
	klist_init(&rec->klist_devices, klist_class_dev_get, klist_class_dev_put);
	list_init(&rec->interfaces);
	list_init(&rec->glue_dirs.list);
	kobject_init(&rec->glue_dirs.kobj, &glue_set_ktype);
	mutex_init(&rec->lock);

	int error = kobject_set_name(&rec->subsys.kobj, "%s", cls->name);
	if (error) {
		kfree(rec);
		return error;
	}
	if (!cls->dev_kobj)
		cls->dev_kobj = sysfs_dev_char_kobj;
	rec->subsys.kobj.kset = class_kset;
	rec->subsys.kobj.ktype = &class_ktype;
	rec->cls = cls;
	cls->p = rec;

	error = kset_register(&rec->subsys);
	if (error) {
		// The set's object was initialised: its release frees the record.
		const auto saved_release = cls->class_release;
		cls->class_release = nullptr;
		kobject_put(&rec->subsys.kobj);
		cls->class_release = saved_release;
		cls->p = nullptr;
		return error;
	}
	(void)kobject_get(&rec->subsys.kobj);
	error = add_class_attrs(cls);
	kobject_put(&rec->subsys.kobj);
	return error;
}

void
class_unregister(device_class *cls)
{
	if (!cls || !cls->p)
		return;
	remove_class_attrs(cls, class_attr_count(cls));
	kset_unregister(&cls->p->subsys);
}

device_class *
__class_create(module *owner, const char *name, void *key)
{
	auto *cls = static_cast<device_class *>(kzalloc(sizeof(device_class), GFP_KERNEL));
	if (!cls)
		return static_cast<device_class *>(ERR_PTR(-ENOMEM));
	cls->name = name;
	cls->owner = owner;
	cls->class_release = class_create_release;
	int error = __class_register(cls, key);
	if (error) {
		kfree(cls);
		return static_cast<device_class *>(ERR_PTR(error));
	}
	return cls;
}

__init void
class_destroy(device_class *cls)
{
	if (IS_ERR_OR_NULL(cls))
		return;
	class_unregister(cls);
}

int
class_create_file_ns(device_class *cls, const class_file *file, const void *ns)
{
	if (!cls || !cls->p)
		return -EINVAL;
	return sysfs_create_file_ns(&cls->p->subsys.kobj, &file->attr, ns);
}

void
class_remove_file_ns(device_class *cls, const class_file *file, const void *ns)
{
	if (cls && cls->p)
		sysfs_remove_file_ns(&cls->p->subsys.kobj, &file->attr, ns);
}

void
class_add_device(device *dev)
{
	device_class *cls = dev->class_;
	if (!cls || !cls->p)
		return;
	subsystem_record *rec = cls->p;
	mutex_lock(&rec->lock);
	klist_add_tail(&dev->knode_class, &rec->klist_devices);
	class_watcher *watcher;
	list_for_each_entry(watcher, &rec->interfaces, node)
		if (watcher->add_dev)
			(void)watcher->add_dev(dev, watcher);
	mutex_unlock(&rec->lock);
}

void
class_remove_device(device *dev)
{
	device_class *cls = dev->class_;
	if (!cls || !cls->p)
		return;
	subsystem_record *rec = cls->p;
	mutex_lock(&rec->lock);
	class_watcher *watcher;
	list_for_each_entry(watcher, &rec->interfaces, node)
		if (watcher->remove_dev)
			watcher->remove_dev(dev, watcher);
	if (klist_node_attached(&dev->knode_class))
		klist_del(&dev->knode_class);
	mutex_unlock(&rec->lock);
}

void
class_dev_iter_init(class_dev_iter *iter, device_class *cls, device *start,
		    const device_kind *type)
{
	klist_iter_init_node(&cls->p->klist_devices, &iter->ki, start ? &start->knode_class : nullptr);
	iter->type = type;
}

device *
class_dev_iter_next(class_dev_iter *iter)
{
	for (;;) {
		klist_node *node = klist_next(&iter->ki);
		if (!node)
			return nullptr;
		device *dev = device_of_class_node(node);
		if (!iter->type || iter->type == dev->type)
			return dev;
	}
}

void
class_dev_iter_exit(class_dev_iter *iter)
{
	klist_iter_exit(&iter->ki);
}

int
class_for_each_device(device_class *cls, device *start, void *data,
		      int (*fn)(device *dev, void *data))
{
	if (!cls)
		return -EINVAL;
	if (!class_usable(cls, "class_for_each_device"))
		return -EINVAL;
	class_dev_iter iter;
	class_dev_iter_init(&iter, cls, start, nullptr);
	int result = 0;
	device *dev;
	while (!result && (dev = class_dev_iter_next(&iter)))
		result = fn(dev, data);
	class_dev_iter_exit(&iter);
	return result;
}

device *
class_find_device(device_class *cls, device *start, const void *data,
		  int (*match)(device *dev, const void *data))
{
	if (!cls || !class_usable(cls, "class_find_device"))
		return nullptr;
	class_dev_iter iter;
	class_dev_iter_init(&iter, cls, start, nullptr);
	device *dev;
	while ((dev = class_dev_iter_next(&iter)))
		if (match(dev, data) && get_device(dev))
			break;
	class_dev_iter_exit(&iter);
	return dev;
}

int
class_interface_register(class_watcher *watcher)
{
	if (!watcher || !watcher->cls || !watcher->cls->p)
		return -ENODEV;
	subsystem_record *rec = watcher->cls->p;
	// Held until unregistration: the class cannot go while it is watched.
	(void)kobject_get(&rec->subsys.kobj);
	mutex_lock(&rec->lock);
	list_add_tail(&watcher->node, &rec->interfaces);
	if (watcher->add_dev) {
		class_dev_iter iter;
		class_dev_iter_init(&iter, watcher->cls, nullptr, nullptr);
		device *dev;
		while ((dev = class_dev_iter_next(&iter)))
			(void)watcher->add_dev(dev, watcher);
		class_dev_iter_exit(&iter);
	}
	mutex_unlock(&rec->lock);
	return 0;
}

void
class_interface_unregister(class_watcher *watcher)
{
	if (!watcher || !watcher->cls || !watcher->cls->p)
		return;
	device_class *cls = watcher->cls;
	subsystem_record *rec = cls->p;
	mutex_lock(&rec->lock);
	list_del_init(&watcher->node);
	if (watcher->remove_dev) {
		class_dev_iter iter;
		class_dev_iter_init(&iter, cls, nullptr, nullptr);
		device *dev;
		while ((dev = class_dev_iter_next(&iter)))
			watcher->remove_dev(dev, watcher);
		class_dev_iter_exit(&iter);
	}
	mutex_unlock(&rec->lock);
	kobject_put(&rec->subsys.kobj);
}

ssize_t
show_class_attr_string(device_class *, const class_file *file, char *buf)
{
	const auto *string_file = reinterpret_cast<const class_file_string *>(file);
	return snprintf(buf, 4096, "%s\n", string_file->str);
}

class_compat_dir *
class_compat_register(const char *name)
{
	auto *compat = static_cast<class_compat_dir *>(kmalloc(sizeof(class_compat_dir), GFP_KERNEL));
	if (!compat)
		return nullptr;
	compat->kobj = kobject_create_and_add(name, &class_kset->kobj);
	if (!compat->kobj) {
		kfree(compat);
		return nullptr;
	}
	return compat;
}

void
class_compat_unregister(class_compat_dir *compat)
{
	kobject_put(compat->kobj);
	kfree(compat);
}

int
class_compat_create_link(class_compat_dir *compat, device *dev, device *device_link)
{
	int error = sysfs_create_link(compat->kobj, &dev->kobj, dev_name(dev));
	if (error)
		return error;
	if (device_link) {
		error = sysfs_create_link(&dev->kobj, &device_link->kobj, "device");
		if (error)
			sysfs_remove_link(compat->kobj, dev_name(dev));
	}
	return error;
}

void
class_compat_remove_link(class_compat_dir *compat, device *dev, device *device_link)
{
	if (device_link)
		sysfs_remove_link(&dev->kobj, "device");
	sysfs_remove_link(compat->kobj, dev_name(dev));
}

} // namespace kernel

// Devices: initialisation, the placement of a device's directory, device_add with its undo,
// device_del, the reference count and the release path, and the children walks.
//
// device_add runs a fixed list of steps; a failing step undoes exactly the steps before it,
// in reverse order. device_del runs the same list backwards.
//
// Locks: gdp_mutex covers the lookup, creation and last release of class directories
// ("glue" directories between a parent and its class devices). The class's own mutex and
// lists are class.cpp's (class_add_device / class_remove_device).
#include <kernel/block/genhd.h>
#include <kernel/device/cdev.h>
#include <kernel/device/device.h>
#include <kernel/device/devres.h>
#include <kernel/errno.h>
#include <kernel/fstypes/sysfs.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/printk.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

#include "../base.h"
#include "core_internal.h"

namespace kernel {

// Places devices in the sysfs tree, takes them out again and manages their lifetime.
// device_initialize gives a device its first reference, device_add makes it visible and links it
// to its parent, bus and class, device_del reverses that, and the last put_device leads to
// device_release. Directory placement depends on class, parent and bus, with class directories
// shared between devices and counted by reference. devices_init has to run before the first device
// is initialised, because device_initialize copies devices_kset into the device's object.
kset *devices_kset;
kobject *dev_kobj;
kobject *sysfs_dev_char_kobj;
kobject *sysfs_dev_block_kobj;

namespace {

mutex gdp_mutex = MUTEX_INITIALIZER(gdp_mutex);

// Class directories: a plain object between a parent and the class devices below it.
struct class_dir {
	kobject kobj;
	device_class *cls;
};

void
class_dir_release(kobject *kobj)
{
	kfree(container_of(kobj, class_dir, kobj));
}

const kobject_namespace_ops *
class_dir_child_ns_type(kobject *kobj)
{
	return container_of(kobj, class_dir, kobj)->cls->ns_type;
}

const ktype class_dir_ktype = {
	.release = class_dir_release,
	.ops = &kobj_sysfs_ops,
	.default_attributes = nullptr,
	.child_ns_type = class_dir_child_ns_type,
	.namespace_tag = nullptr,
};

kobject *
class_dir_create(device_class *cls, kobject *parent_kobj)
{
	auto *dir = static_cast<class_dir *>(kzalloc(sizeof(class_dir), GFP_KERNEL));
	if (!dir)
		return nullptr;
	dir->cls = cls;
	kobject_init(&dir->kobj, &class_dir_ktype);
	// Set before kobject_add so that the directory joins the class's glue_dirs list.
	// device_parent_dir searches that list, and is_class_dir recognises a class directory by this
	// very pointer.
	dir->kobj.kset = &cls->p->glue_dirs;
	if (kobject_add(&dir->kobj, parent_kobj, "%s", cls->name)) {
		// Once kobject_init has run, the object is given up by dropping its reference;
		// class_dir_release then frees the memory.
		kobject_put(&dir->kobj);
		return nullptr;
	}
	return &dir->kobj;
}

// The directory a device goes into; a class directory comes with a reference.
kobject *
device_parent_dir(device *dev, device *parent)
{
	// A class device without a parent goes below "virtual": class "tty" gives virtual/tty/<name>.
	// Under a parent that is itself a class device it sits directly in the parent's directory,
	// unless its class uses namespaces. In the remaining cases a directory named after the class
	// is put between the two, as in <parent>/tty/<name>.
	if (dev->class_) {
		kobject *base;
		if (!parent)
			base = virtual_device_parent(dev);
		else if (parent->class_ && !dev->class_->ns_type)
			return &parent->kobj;
		else
			base = &parent->kobj;
		if (!base)
			return nullptr;

		// Lookup and creation share one critical section. Otherwise two devices could both miss
		// the directory and create it twice, or a directory could lose its last reference between
		// being found and being taken.
		mutex_lock(&gdp_mutex);
		kobject *k;
		kobject *found = nullptr;
		list_for_each_entry(k, &dev->class_->p->glue_dirs.list, entry) {
			if (k->parent == base) {
				found = kobject_get(k);
				break;
			}
		}
		if (!found)
			found = class_dir_create(dev->class_, base);
		mutex_unlock(&gdp_mutex);
		return found;
	}
	if (parent)
		return &parent->kobj;
	if (dev->bus && dev->bus->dev_root)
		return &dev->bus->dev_root->kobj;
	return nullptr;
}

} // namespace

namespace {

bool
is_class_dir(const device *dev, const kobject *dir)
{
	// Reads dir->kset, so the caller must still hold something that keeps dir alive, even when it
	// turns out to be an ordinary parent directory.
	return dir && dev->class_ && dev->class_->p && dir->kset == &dev->class_->p->glue_dirs;
}

} // namespace

void
class_dir_put(device *dev, kobject *dir)
{
	if (!is_class_dir(dev, dir))
		return;
	mutex_lock(&gdp_mutex);
	kobject_put(dir);
	mutex_unlock(&gdp_mutex);
}

kobject *
device_choose_parent_dir(device *dev, device *parent)
{
	return device_parent_dir(dev, parent);
}

namespace {

// The device ktype.

ssize_t
dev_attr_show(kobject *kobj, sysfs_attribute *attr, char *buf)
{
	auto *file = container_of(attr, device_file, attr);
	// A file without a show callback reads as -EIO, and dev_attr_store treats a missing store the
	// same way. An overlong count is only reported in the log and still returned unchanged.
	if (!file->show)
		return -EIO;
	ssize_t n = file->show(kobj_to_dev(kobj), file, buf);
	if (n >= 4096)
		printk(KERN_ERR "dev_attr_show: %s returned bad count\n", attr->name);
	return n;
}

ssize_t
dev_attr_store(kobject *kobj, sysfs_attribute *attr, const char *buf, size_t count)
{
	auto *file = container_of(attr, device_file, attr);
	return file->store ? file->store(kobj_to_dev(kobj), file, buf, count) : -EIO;
}

const sysfs_ops dev_sysfs_ops = {
	.show = dev_attr_show,
	.store = dev_attr_store,
};

void
device_release(kobject *kobj)
{
	device *dev = kobj_to_dev(kobj);
	// Saved first because the release callback may free the device, after which dev must not be
	// read. The callbacks are tried in the order device, type, class, and only the first one found
	// runs.
	device_membership *membership = dev->membership;

	// Whatever a driver left managed goes first, while the record still exists.
	(void)devres_drop_all(dev);
	if (dev->release)
		dev->release(dev);
	else if (dev->type && dev->type->release)
		dev->type->release(dev);
	else if (dev->class_ && dev->class_->dev_release)
		dev->class_->dev_release(dev);
	else
		warn_slowpath_fmt("drivers/base/core", __LINE__,
				  "Device '%s' does not have a release() function, it is "
				  "broken and must be fixed.\n", dev_name(dev));
	kfree(membership);
}

const void *
device_namespace(kobject *kobj)
{
	device *dev = kobj_to_dev(kobj);
	if (dev->class_ && dev->class_->ns_type && dev->class_->namespace_tag)
		return dev->class_->namespace_tag(dev);
	return nullptr;
}

// The parent's children list holds a reference on each child through this pair of callbacks, so a
// child cannot be released while it is on the list or while a walk stands on it.
void
klist_children_get(klist_node *node)
{
	(void)get_device(container_of(node, device_membership, knode_parent)->dev);
}

void
klist_children_put(klist_node *node)
{
	put_device(container_of(node, device_membership, knode_parent)->dev);
}

int
device_membership_alloc(device *dev)
{
	auto *m = static_cast<device_membership *>(kzalloc(sizeof(device_membership), GFP_KERNEL));
	if (!m)
		return -ENOMEM;
	m->dev = dev;
	klist_init(&m->children, klist_children_get, klist_children_put);
	list_init(&m->deferred_probe);
	dev->membership = m;
	return 0;
}

int
device_name_apply(device *dev)
{
	if (dev->init_name) {
		int error = dev_set_name(dev, "%s", dev->init_name);
		// The initial name is used once: kobj.name holds the result, and the pointer is cleared
		// even if setting the name failed.
		dev->init_name = nullptr;
		if (error)
			return error;
	}
	// A bus can supply the name: dev_name "cpu" with id 0 gives "cpu0". A name that is already set
	// wins, and a device that ends up with none is refused with -EINVAL.
	if (!dev_name(dev) && dev->bus && dev->bus->dev_name) {
		int error = dev_set_name(dev, "%s%u", dev->bus->dev_name, dev->id);
		if (error)
			return error;
	}
	return dev_name(dev) ? 0 : -EINVAL;
}

// The device-number directory of the device: its class's, else /sys/dev/char.
kobject *
devt_dir(device *dev)
{
	if (dev->class_)
		return dev->class_->dev_kobj;
	return sysfs_dev_char_kobj;
}

void
devt_link_name(device *dev, char *buf, size_t size)
{
	snprintf(buf, size, "%u:%u", MAJOR(dev->devt), MINOR(dev->devt));
}

int
devt_link_add(device *dev)
{
	kobject *dir = devt_dir(dev);
	if (!dir)
		return 0;
	// Two full 32-bit numbers need at most 10 + 1 + 10 + 1 = 22 bytes, so the name is not cut.
	// Major 8, minor 1 gives "8:1".
	char name[24];
	devt_link_name(dev, name, sizeof(name));
	return sysfs_create_link(dir, &dev->kobj, name);
}

void
devt_link_remove(device *dev)
{
	kobject *dir = devt_dir(dev);
	if (!dir)
		return;
	char name[24];
	devt_link_name(dev, name, sizeof(name));
	sysfs_remove_link(dir, name);
}

bool
device_is_partition(const device *dev)
{
	return dev->type == &part_type;
}

int
class_links_add(device *dev)
{
	if (!dev->class_)
		return 0;
	kobject *class_kobj = &dev->class_->p->subsys.kobj;
	int error = sysfs_create_link(&dev->kobj, class_kobj, "subsystem");
	if (error)
		return error;
	// Partitions get no "device" link. class_links_remove repeats this test, so the two must stay
	// in step.
	bool parent_link = dev->parent && !device_is_partition(dev);
	if (parent_link) {
		error = sysfs_create_link(&dev->kobj, &dev->parent->kobj, "device");
		if (error)
			goto out_subsystem;
	}
	error = sysfs_create_link(class_kobj, &dev->kobj, dev_name(dev));
	if (error)
		goto out_device;
	return 0;
out_device:
	if (parent_link)
		sysfs_remove_link(&dev->kobj, "device");
out_subsystem:
	sysfs_remove_link(&dev->kobj, "subsystem");
	return error;
}

void
class_links_remove(device *dev)
{
	if (!dev->class_)
		return;
	if (dev->parent && !device_is_partition(dev))
		sysfs_remove_link(&dev->kobj, "device");
	sysfs_remove_link(&dev->kobj, "subsystem");
	sysfs_drop_link_for_target(&dev->class_->p->subsys.kobj, &dev->kobj, dev_name(dev));
}

bool
device_supports_offline(const device *dev)
{
	// Both callbacks are required. container_subsys has them, so its devices can get an "online"
	// file; cpu_subsys has neither, so processors get none.
	return dev->bus && dev->bus->online && dev->bus->offline;
}

// The attribute sets of class, kind and device, then "online".
int
device_attrs_add(device *dev)
{
	const sysfs_attribute_set **class_groups = dev->class_ ? dev->class_->dev_groups : nullptr;
	const sysfs_attribute_set **type_groups = dev->type ? dev->type->groups : nullptr;
	int error = sysfs_create_groups(&dev->kobj, class_groups);
	if (error)
		return error;
	error = sysfs_create_groups(&dev->kobj, type_groups);
	if (error)
		goto out_class;
	error = sysfs_create_groups(&dev->kobj, dev->groups);
	if (error)
		goto out_type;
	if (device_supports_offline(dev) && !(dev->offline_flags & DEVICE_OFFLINE_DISABLED)) {
		error = device_create_file(dev, &device_online_file);
		if (error)
			goto out_own;
	}
	return 0;
out_own:
	sysfs_remove_groups(&dev->kobj, dev->groups);
out_type:
	sysfs_remove_groups(&dev->kobj, type_groups);
out_class:
	sysfs_remove_groups(&dev->kobj, class_groups);
	return error;
}

void
device_attrs_remove(device *dev)
{
	device_remove_file(dev, &device_online_file);
	sysfs_remove_groups(&dev->kobj, dev->groups);
	if (dev->type)
		sysfs_remove_groups(&dev->kobj, dev->type->groups);
	if (dev->class_)
		sysfs_remove_groups(&dev->kobj, dev->class_->dev_groups);
}

} // namespace

const ktype device_ktype = {
	.release = device_release,
	.ops = &dev_sysfs_ops,
	.default_attributes = nullptr,
	.child_ns_type = nullptr,
	.namespace_tag = device_namespace,
};

const char *
dev_name(const device *dev)
{
	return dev->kobj.name;
}

int
dev_set_name(device *dev, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int error = kobject_name_from_format(&dev->kobj, fmt, args);
	va_end(args);
	return error;
}

// Leaves the device with one reference, owned by the caller. From here on it is given up with
// put_device, not freed directly, even if it is never added.
void
device_initialize(device *dev)
{
	dev->kobj.kset = devices_kset;
	kobject_init(&dev->kobj, &device_ktype);
	list_init(&dev->dma_pools);
	mutex_init(&dev->lock);
	list_init(&dev->devres_head);
	dev->power_initialized = true;
}

int
device_add(device *dev)
{
	// Keeps the device alive for the duration of the call. Both the success path and the unwinding
	// drop this reference, so the caller's own count is unchanged by device_add.
	dev = get_device(dev);
	if (!dev)
		return -EINVAL;

	int error = 0;
	device *parent = nullptr;
	kobject *dir = nullptr;
	// The record may already exist, in which case it is kept.
	if (!dev->membership) {
		error = device_membership_alloc(dev);
		if (error)
			goto out_put;
	}
	error = device_name_apply(dev);
	if (error)
		goto out_membership;

	// On success this parent reference stays with the child until device_del drops it, so
	// dev->parent must not change while the device is added.
	parent = get_device(dev->parent);
	dir = device_parent_dir(dev, parent);
	if (dir)
		dev->kobj.parent = dir;

	error = kobject_add(&dev->kobj, dev->kobj.parent, nullptr);
	if (error)
		goto out_parent;
	error = device_create_file(dev, &device_uevent_file);
	if (error)
		goto out_kobject;
	if (MAJOR(dev->devt)) {
		error = device_create_file(dev, &device_dev_file);
		if (error)
			goto out_uevent;
		error = devt_link_add(dev);
		if (error)
			goto out_dev_file;
	}
	error = class_links_add(dev);
	if (error)
		goto out_devt_link;
	error = device_attrs_add(dev);
	if (error)
		goto out_class_links;
	if (dev->bus) {
		error = bus_add_device(dev);
		if (error)
			goto out_attrs;
	}

	// Nothing below fails.
	bus_notify(dev, BUS_NOTIFY_ADD_DEVICE);
	(void)kobject_uevent(&dev->kobj, KOBJ_ADD);
	bus_probe_device(dev);
	// The parent needs a membership record by now, so parents are added before their children.
	// Adding at the tail makes the child walks follow the order of addition.
	if (parent)
		klist_add_tail(&dev->membership->knode_parent, &parent->membership->children);
	if (dev->class_)
		class_add_device(dev);
	put_device(dev);
	return 0;

out_attrs:
	device_attrs_remove(dev);
out_class_links:
	class_links_remove(dev);
out_devt_link:
	// Devices with and without a number both reach this label, so the number is tested again;
	// without one, neither the link nor the "dev" file was made.
	if (MAJOR(dev->devt))
		devt_link_remove(dev);
out_dev_file:
	if (MAJOR(dev->devt))
		device_remove_file(dev, &device_dev_file);
out_uevent:
	device_remove_file(dev, &device_uevent_file);
out_kobject:
	(void)kobject_uevent(&dev->kobj, KOBJ_REMOVE);
	kobject_del(&dev->kobj);
out_parent:
	// Must come before the parent is put: dir may be the parent's own object, and class_dir_put
	// reads it.
	class_dir_put(dev, dir);
	put_device(parent);
out_membership:
	kfree(dev->membership);
	// Cleared because device_release frees the membership as well; a stale pointer would be freed
	// twice. A later device_add then allocates a new record.
	dev->membership = nullptr;
out_put:
	put_device(dev);
	return error;
}

// If this fails, the reference from device_initialize is still held, so the caller has to finish
// with put_device.
int
device_register(device *dev)
{
	device_initialize(dev);
	return device_add(dev);
}

void
device_del(device *dev)
{
	device *parent = dev->parent;
	// Remembered now because class_dir_put needs it after kobject_del has taken the object out of
	// the tree.
	kobject *dir = dev->kobj.parent;

	bus_notify(dev, BUS_NOTIFY_DEL_DEVICE);
	if (parent)
		klist_del(&dev->membership->knode_parent);
	if (MAJOR(dev->devt)) {
		devt_link_remove(dev);
		device_remove_file(dev, &device_dev_file);
	}
	if (dev->class_) {
		class_links_remove(dev);
		class_remove_device(dev);
	}
	device_remove_file(dev, &device_uevent_file);
	device_attrs_remove(dev);
	bus_remove_device(dev);
	// The deferred_probe list node lies inside the membership record, which device_release frees,
	// so the device leaves deferred probing first.
	driver_deferred_probe_del(dev);
	bus_notify(dev, BUS_NOTIFY_REMOVED_DEVICE);
	(void)kobject_uevent(&dev->kobj, KOBJ_REMOVE);
	// The class directory outlives the object's delete by one reference: the device's.
	kobject_del(&dev->kobj);
	class_dir_put(dev, dir);
	put_device(parent);
}

void
device_unregister(device *dev)
{
	device_del(dev);
	// This may be the last reference, so dev must not be used afterwards unless the caller holds
	// another one.
	put_device(dev);
}

device *
get_device(device *dev)
{
	return dev ? kobj_to_dev(kobject_get(&dev->kobj)) : nullptr;
}

void
put_device(device *dev)
{
	if (dev)
		kobject_put(&dev->kobj);
}

namespace {

device *
next_child(klist_iter *iter)
{
	klist_node *node = klist_next(iter);
	return node ? container_of(node, device_membership, knode_parent)->dev : nullptr;
}

} // namespace

int
device_for_each_child(device *parent, void *data, int (*fn)(device *child, void *data))
{
	if (!parent->membership)
		return 0;
	klist_iter iter;
	klist_iter_init(&parent->membership->children, &iter);
	int error = 0;
	device *child;
	// The first non-zero result ends the walk and is returned. klist_iter_exit is then needed to
	// let go of the child the iterator stopped on.
	while (!error && (child = next_child(&iter)))
		error = fn(child, data);
	klist_iter_exit(&iter);
	return error;
}

// The child is returned with a reference taken while the iterator still held it; the caller drops
// it with put_device. Null means that no child matched or that the parent is null or was never
// added.
device *
device_find_child(device *parent, void *data, int (*match)(device *child, void *data))
{
	if (!parent || !parent->membership)
		return nullptr;
	klist_iter iter;
	klist_iter_init(&parent->membership->children, &iter);
	device *child;
	while ((child = next_child(&iter)))
		if (match(child, data) && get_device(child))
			break;
	klist_iter_exit(&iter);
	return child;
}

// The top of the device tree, made at driver-model start-up.

namespace {

// Children first, then the set.
void
devices_init_unwind()
{
	kobject_put(sysfs_dev_char_kobj);
	kobject_put(sysfs_dev_block_kobj);
	kobject_put(dev_kobj);
	kset_unregister(devices_kset);
	sysfs_dev_char_kobj = sysfs_dev_block_kobj = dev_kobj = nullptr;
	devices_kset = nullptr;
}

} // namespace

int
devices_init()
{
	devices_kset = kset_create_and_add("devices", &device_uevent_ops, nullptr);
	if (devices_kset)
		dev_kobj = kobject_create_and_add("dev", nullptr);
	if (dev_kobj)
		sysfs_dev_block_kobj = kobject_create_and_add("block", dev_kobj);
	if (sysfs_dev_block_kobj)
		sysfs_dev_char_kobj = kobject_create_and_add("char", dev_kobj);
	// Each step runs only if the one before it succeeded, so this one test covers them all: if
	// "block" fails, "char" is not tried and stays null.
	if (!sysfs_dev_char_kobj) {
		devices_init_unwind();
		return -ENOMEM;
	}
	return 0;
}

kobject *
virtual_device_parent(device *)
{
	static kobject *virtual_dir;
	// Made on first use and then kept. A failed creation leaves the pointer null, so the next call
	// tries again.
	if (!virtual_dir)
		virtual_dir = kobject_create_and_add("virtual", &devices_kset->kobj);
	return virtual_dir;
}

} // namespace kernel

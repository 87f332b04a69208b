// Attribute containers: for each device a registered container matches, a class device in
// the container's class, named like the device and with it as parent, carrying the
// container's files. Class devices sit on a klist per container so that walks survive
// removals. Lock: attribute_container_mutex over the registry and every walk.
#include <kernel/device/classes/attribute_container.h>
#include <kernel/errno.h>
#include <kernel/locking/mutex.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/module/export.h>
#include <kernel/printk/bug.h>

namespace kernel {

namespace {

struct internal_container {
	klist_node node;
	attribute_container_desc *cont;
	device classdev;
};

mutex attribute_container_mutex = MUTEX_INITIALIZER(attribute_container_mutex);
list_link attribute_container_list = {&attribute_container_list, &attribute_container_list};

internal_container *
to_internal(device *classdev)
{
	return container_of(classdev, internal_container, classdev);
}

void
classdev_get(klist_node *n)
{
	get_device(&container_of(n, internal_container, node)->classdev);
}

void
classdev_put(klist_node *n)
{
	put_device(&container_of(n, internal_container, node)->classdev);
}

void
classdev_release(device *classdev)
{
	internal_container *ic = to_internal(classdev);
	put_device(classdev->parent);
	kfree(ic);
}

bool
makes_classdevs(const attribute_container_desc *cont)
{
	return !(cont->flags & ATTRIBUTE_CONTAINER_NO_CLASSDEVS);
}

// Runs fn on every class device of cont whose parent is dev.
template <typename F>
void
for_each_classdev_of(attribute_container_desc *cont, device *dev, F fn)
{
	klist_iter iter;
	klist_iter_init(&cont->containers, &iter);
	while (klist_node *n = klist_next(&iter)) {
		internal_container *ic = container_of(n, internal_container, node);
		if (ic->classdev.parent == dev)
			fn(ic);
	}
	klist_iter_exit(&iter);
}

} // namespace

int
attribute_container_register(attribute_container_desc *cont)
{
	if (cont->grp && cont->attrs)
		warn_slowpath_null("drivers/base/attribute_container", __LINE__);
	klist_init(&cont->containers, classdev_get, classdev_put);
	if (cont->cls)
		cont->cls->dev_release = classdev_release;
	mutex_guard guard(&attribute_container_mutex);
	list_add_tail(&cont->node, &attribute_container_list);
	return 0;
}
EXPORT_SYMBOL(attribute_container_register);

int
attribute_container_unregister(attribute_container_desc *cont)
{
	mutex_guard guard(&attribute_container_mutex);
	if (!list_empty(&cont->containers.k_list))
		return -EBUSY;
	list_del(&cont->node);
	return 0;
}
EXPORT_SYMBOL(attribute_container_unregister);

attribute_container_desc *
attribute_container_classdev_to_container(device *classdev)
{
	return to_internal(classdev)->cont;
}
EXPORT_SYMBOL(attribute_container_classdev_to_container);

device *
attribute_container_find_class_device(attribute_container_desc *cont, device *dev)
{
	device *found = nullptr;
	klist_iter iter;
	klist_iter_init(&cont->containers, &iter);
	while (klist_node *n = klist_next(&iter)) {
		internal_container *ic = container_of(n, internal_container, node);
		if (ic->classdev.parent == dev) {
			found = &ic->classdev;
			break;
		}
	}
	klist_iter_exit(&iter);
	return found;
}
EXPORT_SYMBOL(attribute_container_find_class_device);

int
attribute_container_add_class_device(device *classdev)
{
	attribute_container_desc *cont = attribute_container_classdev_to_container(classdev);
	int error = device_add(classdev);
	if (error)
		return error;
	if (cont->grp)
		return sysfs_create_group(&classdev->kobj, cont->grp);
	for (device_file **f = cont->attrs; f && *f; f++) {
		error = device_create_file(classdev, *f);
		if (error)
			return error;
	}
	return 0;
}
EXPORT_SYMBOL(attribute_container_add_class_device);

void
attribute_container_remove_attrs(device *classdev)
{
	attribute_container_desc *cont = attribute_container_classdev_to_container(classdev);
	if (cont->grp) {
		sysfs_remove_group(&classdev->kobj, cont->grp);
		return;
	}
	for (device_file **f = cont->attrs; f && *f; f++)
		device_remove_file(classdev, *f);
}
EXPORT_SYMBOL(attribute_container_remove_attrs);

void
attribute_container_attach_device(device *dev, attribute_container_hook hook)
{
	mutex_guard guard(&attribute_container_mutex);
	attribute_container_desc *cont;
	list_for_each_entry(cont, &attribute_container_list, node) {
		if (!makes_classdevs(cont) || !cont->match(cont, dev))
			continue;
		auto *ic = static_cast<internal_container *>(kzalloc(sizeof(internal_container),
								     GFP_KERNEL));
		if (!ic) {
			dev_err(dev, "failed to allocate class container\n");
			continue;
		}
		ic->cont = cont;
		device_initialize(&ic->classdev);
		ic->classdev.parent = get_device(dev);
		ic->classdev.class_ = cont->cls;
		if (dev_set_name(&ic->classdev, "%s", dev_name(dev))) {
			put_device(&ic->classdev);
			continue;
		}
		if (hook)
			hook(cont, dev, &ic->classdev);
		else
			(void)attribute_container_add_class_device(&ic->classdev);
		klist_add_tail(&ic->node, &cont->containers);
	}
}
EXPORT_SYMBOL(attribute_container_attach_device);

void
attribute_container_detach_device(device *dev, attribute_container_hook hook)
{
	mutex_guard guard(&attribute_container_mutex);
	attribute_container_desc *cont;
	list_for_each_entry(cont, &attribute_container_list, node) {
		if (!makes_classdevs(cont) || !cont->match(cont, dev))
			continue;
		for_each_classdev_of(cont, dev, [&](internal_container *ic) {
			klist_del(&ic->node);
			if (hook) {
				hook(cont, dev, &ic->classdev);
			} else {
				attribute_container_remove_attrs(&ic->classdev);
				device_unregister(&ic->classdev);
			}
		});
	}
}
EXPORT_SYMBOL(attribute_container_detach_device);

void
attribute_container_each_for_device(device *dev, attribute_container_hook hook)
{
	mutex_guard guard(&attribute_container_mutex);
	attribute_container_desc *cont;
	list_for_each_entry(cont, &attribute_container_list, node) {
		if (!cont->match(cont, dev))
			continue;
		if (!makes_classdevs(cont)) {
			hook(cont, dev, nullptr);
			continue;
		}
		for_each_classdev_of(cont, dev,
				     [&](internal_container *ic) { hook(cont, dev, &ic->classdev); });
	}
}
EXPORT_SYMBOL(attribute_container_each_for_device);

} // namespace kernel

// Transport classes over attribute containers: a class whose hooks run for each class
// device at set-up, configuration and removal, with the container's files (and statistics)
// made when the device is added. Anonymous transport classes have a container that makes
// no class devices: their hooks see a null class device.
#include <kernel/device/classes/attribute_container.h>
#include <kernel/module/export.h>
#include <kernel/printk/bug.h>

namespace kernel {

namespace {

// Passes the stages of a device's life to the transport classes by running one hook over its
// attribute containers for each stage. The hooks reach their transport class or container through
// container_of, so a container must really be embedded in the type a hook asks for. The stages run
// in order: set-up, add, configure, remove, destroy; the last one drops the class device's
// reference. An anonymous class is recognised by its remove pointer being anon_do_nothing, and the
// teardown hooks then leave the null class device alone.
transport_class_desc *
class_of(attribute_container_desc *cont)
{
	return container_of(cont->cls, transport_class_desc, cls);
}

transport_container_desc *
transport_container_of(attribute_container_desc *cont)
{
	return container_of(cont, transport_container_desc, ac);
}

int
anon_do_nothing(transport_class_desc *, device *, device *)
{
	return 0;
}

void
setup_hook(attribute_container_desc *cont, device *dev, device *classdev)
{
	transport_class_desc *tc = class_of(cont);
	if (tc->setup)
		(void)tc->setup(tc, dev, classdev);
}

void
add_hook(attribute_container_desc *cont, device *, device *classdev)
{
	// Containers without class devices have nothing to add.
	if (!classdev || attribute_container_add_class_device(classdev))
		return;
	// The statistics group goes into the class device's sysfs directory, so it is made only once
	// the add has succeeded.
	transport_container_desc *tcont = transport_container_of(cont);
	if (tcont->statistics)
		(void)sysfs_create_group(&classdev->kobj, tcont->statistics);
}

void
configure_hook(attribute_container_desc *cont, device *dev, device *classdev)
{
	transport_class_desc *tc = class_of(cont);
	if (tc->configure)
		(void)tc->configure(tc, dev, classdev);
}

// The class's own remove runs first, while the class device is still registered with its files in
// place. The rest then undoes add_hook in reverse: statistics, attributes, device.
void
remove_hook(attribute_container_desc *cont, device *dev, device *classdev)
{
	transport_class_desc *tc = class_of(cont);
	if (tc->remove)
		(void)tc->remove(tc, dev, classdev);
	if (tc->remove == anon_do_nothing)
		return;
	transport_container_desc *tcont = transport_container_of(cont);
	if (tcont->statistics)
		sysfs_remove_group(&classdev->kobj, tcont->statistics);
	attribute_container_remove_attrs(classdev);
	device_del(classdev);
}

void
destroy_hook(attribute_container_desc *cont, device *, device *classdev)
{
	// Dropping the reference may free classdev, so this has to come after remove_hook, which still
	// uses it.
	if (class_of(cont)->remove != anon_do_nothing)
		put_device(classdev);
}

} // namespace

int
transport_class_register(transport_class_desc *tc)
{
	return class_register(&tc->cls);
}
EXPORT_SYMBOL(transport_class_register);

void
transport_class_unregister(transport_class_desc *tc)
{
	class_unregister(&tc->cls);
}
EXPORT_SYMBOL(transport_class_unregister);

int
anon_transport_class_register(anon_transport_class_desc *atc)
{
	atc->container.cls = &atc->tclass.cls;
	atc->container.flags |= ATTRIBUTE_CONTAINER_NO_CLASSDEVS;
	int error = attribute_container_register(&atc->container);
	if (error)
		return error;
	// These are set only after registration succeeds, and they replace any setup and remove the
	// caller supplied; configure is left as it was. The remove pointer also serves as the mark the
	// teardown hooks test.
	atc->tclass.setup = anon_do_nothing;
	atc->tclass.remove = anon_do_nothing;
	return 0;
}
EXPORT_SYMBOL(anon_transport_class_register);

void
anon_transport_class_unregister(anon_transport_class_desc *atc)
{
	// A refusal to unregister leads only to a warning; the caller gets no result to check.
	if (attribute_container_unregister(&atc->container))
		warn_slowpath_null("drivers/base/transport_class", __LINE__);
}
EXPORT_SYMBOL(anon_transport_class_unregister);

void
transport_setup_device(device *dev)
{
	attribute_container_attach_device(dev, setup_hook);
}
EXPORT_SYMBOL(transport_setup_device);

void
transport_add_device(device *dev)
{
	attribute_container_each_for_device(dev, add_hook);
}
EXPORT_SYMBOL(transport_add_device);

void
transport_configure_device(device *dev)
{
	attribute_container_each_for_device(dev, configure_hook);
}
EXPORT_SYMBOL(transport_configure_device);

void
transport_remove_device(device *dev)
{
	attribute_container_each_for_device(dev, remove_hook);
}
EXPORT_SYMBOL(transport_remove_device);

void
transport_destroy_device(device *dev)
{
	attribute_container_detach_device(dev, destroy_hook);
}
EXPORT_SYMBOL(transport_destroy_device);

} // namespace kernel

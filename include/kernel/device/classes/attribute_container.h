// Attribute containers and transport classes. A container gives every device its match
// callback accepts an extra class device, in the container's class and with its files; a
// transport class is a class with setup, configure and remove hooks run at fixed points of
// each device's life (setup, add, configure, remove, destroy). All calls sleep.
#pragma once

#include <kernel/device/device.h>
#include <kernel/device/device_class.h>
#include <lib/list.h>
#include <kernel/klist.h>

namespace kernel {

struct attribute_container_desc;

// Bit of attribute_container_desc::flags: the container makes no class devices.
constexpr unsigned ATTRIBUTE_CONTAINER_NO_CLASSDEVS = 1u << 0;

struct attribute_container_desc {
	list_link node;
	klist containers;	// the class devices
	device_class *cls;
	// Either the set or the array (null-terminated), never both.
	const sysfs_attribute_set *grp;
	device_file **attrs;
	int (*match)(attribute_container_desc *cont, device *dev);
	unsigned flags;
};

using attribute_container_hook = void (*)(attribute_container_desc *cont, device *dev,
					  device *classdev);

// 0.
int attribute_container_register(attribute_container_desc *cont);
// 0, or -EBUSY while the container still has class devices.
[[nodiscard]] int attribute_container_unregister(attribute_container_desc *cont);
[[nodiscard]] attribute_container_desc *attribute_container_classdev_to_container(device *classdev);
[[nodiscard]] device *attribute_container_find_class_device(attribute_container_desc *cont,
							   device *dev);
// With a null hook the class devices are registered (attach) or unregistered (detach).
void attribute_container_attach_device(device *dev, attribute_container_hook hook);
void attribute_container_detach_device(device *dev, attribute_container_hook hook);
void attribute_container_each_for_device(device *dev, attribute_container_hook hook);
// The class device's files: 0 or the first error.
[[nodiscard]] int attribute_container_add_class_device(device *classdev);
void attribute_container_remove_attrs(device *classdev);

struct transport_class_desc {
	device_class cls;
	// Each may be null.
	int (*setup)(transport_class_desc *tc, device *dev, device *classdev);
	int (*configure)(transport_class_desc *tc, device *dev, device *classdev);
	int (*remove)(transport_class_desc *tc, device *dev, device *classdev);
};

struct transport_container_desc {
	attribute_container_desc ac;
	const sysfs_attribute_set *statistics;	// may be null
};

struct anon_transport_class_desc {
	transport_class_desc tclass;
	attribute_container_desc container;
};

[[nodiscard]] int transport_class_register(transport_class_desc *tc);
void transport_class_unregister(transport_class_desc *tc);
[[nodiscard]] int anon_transport_class_register(anon_transport_class_desc *atc);
void anon_transport_class_unregister(anon_transport_class_desc *atc);
void transport_setup_device(device *dev);
void transport_add_device(device *dev);
void transport_configure_device(device *dev);
void transport_remove_device(device *dev);
void transport_destroy_device(device *dev);

} // namespace kernel

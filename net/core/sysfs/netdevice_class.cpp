// The class "net": every registered network device is a device-model object of it, so it
// appears as /sys/class/net/<name> with the attribute files, "statistics" and a "queues"
// set of one object per transmit queue. The object's reference count decides when the
// device's memory goes: free_netdev drops the allocation's reference, the release drops
// the registration's, and the last one frees the block. Directories and uevents are tagged
// with the network namespace, of which there is one.
#include <kernel/cred/capability.h>
#include <kernel/device/device.h>
#include <kernel/device/device_class.h>
#include <kernel/device/kobject.h>
#include <kernel/errno.h>
#include <kernel/net/core/net.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/printk/panic.h>
#include <uapi/capability.h>
#include <lib/compiler.h>

#include "net_sysfs.h"

namespace kernel {

namespace {

void
netdev_release(device *d)
{
	net_device *dev = to_net_dev(d);
	if (dev->reg_state != NETREG_RELEASED)
		panic("netdev_release: %s in registration state %d", dev->name, dev->reg_state);
	netdev_free_memory(dev);
}

bool
net_may_mount()
{
	return ns_capable(init_net.user_ns, CAP_SYS_ADMIN);
}

void *
net_take_current()
{
	return &init_net;
}

const void *
net_initial()
{
	return &init_net;
}

const void *
net_socket_tag(void *)
{
	return &init_net;
}

const kobject_namespace_ops net_ns_type_operations = {
	.type = KOBJ_NS_TYPE_NET,
	.may_mount = net_may_mount,
	.take_current = net_take_current,
	.socket_tag = net_socket_tag,
	.initial_tag = net_initial,
	.drop = nullptr,
};

const void *
net_namespace_tag(device *)
{
	return &init_net;
}

device_class net_class = {
	.name = "net",
	.owner = nullptr,
	.class_attrs = nullptr,
	.dev_groups = net_class_groups,
	.dev_kobj = nullptr,
	.dev_uevent = netdev_sysfs_uevent,
	.devnode = nullptr,
	.class_release = nullptr,
	.dev_release = netdev_release,
	.suspend = nullptr,
	.resume = nullptr,
	.ns_type = &net_ns_type_operations,
	.namespace_tag = net_namespace_tag,
	.pm = nullptr,
	.p = nullptr,
};

} // namespace

__init int
netdev_sysfs_init()
{
	netdev_sysfs_files_init();
	if (kobj_ns_ops_register(&net_ns_type_operations))
		return -ENOMEM;
	return class_register(&net_class) ? -ENOMEM : 0;
}

int
netdev_register_kobject(net_device *dev)
{
	device *d = &dev->dev;
	device_initialize(d);
	d->class_ = &net_class;
	d->platform_data = dev;
	dev_set_drvdata(d, dev);
	netdev_sysfs_groups_fill(dev, dev->sysfs_groups);
	d->groups = dev->sysfs_groups;
	int err = dev_set_name(d, "%s", dev->name);
	if (!err)
		err = device_add(d);
	if (err)
		return err;
	dev->queues_kset = kset_create_and_add("queues", nullptr, &d->kobj);
	if (!dev->queues_kset) {
		device_del(d);
		return -ENOMEM;
	}
	err = netdev_rx_queues_update(dev, 0, dev->real_num_rx_queues);
	if (!err) {
		err = netdev_tx_queues_update(dev, 0, dev->real_num_tx_queues);
		if (err)
			(void)netdev_rx_queues_update(dev, dev->real_num_rx_queues, 0);
	}
	if (err) {
		kset_unregister(dev->queues_kset);
		dev->queues_kset = nullptr;
		device_del(d);
		return err;
	}
	get_device(d);	// the registration's hold, dropped when the release completes
	return 0;
}

void
netdev_unregister_kobject(net_device *dev)
{
	kobject_get(&dev->dev.kobj);
	(void)netdev_rx_queues_update(dev, dev->real_num_rx_queues, 0);
	(void)netdev_tx_queues_update(dev, dev->real_num_tx_queues, 0);
	kset_unregister(dev->queues_kset);
	dev->queues_kset = nullptr;
	device_del(&dev->dev);
	kobject_put(&dev->dev.kobj);
}

int
netdev_class_create_file_ns(const class_file *file, const void *ns)
{
	return class_create_file_ns(&net_class, file, ns);
}

void
netdev_class_remove_file_ns(const class_file *file, const void *ns)
{
	class_remove_file_ns(&net_class, file, ns);
}

unsigned
net_device_ifindex(const device *d)
{
	return unsigned(to_net_dev(const_cast<device *>(d))->ifindex);
}

} // namespace kernel

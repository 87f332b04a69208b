// The class "net": every registered network device is a device-model object of it, so it
// appears as /sys/class/net/<name>. The object's reference count decides when the device's
// memory goes: free_netdev drops the allocation's reference, the release drops the
// registration's, and the last one frees the block.
#include <kernel/device/device.h>
#include <kernel/device/device_class.h>
#include <kernel/errno.h>
#include <kernel/net/net.h>
#include <kernel/net/netdevice.h>
#include <kernel/printk/panic.h>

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

device_class net_class = {
	.name = "net",
	.owner = nullptr,
	.class_attrs = nullptr,
	.dev_groups = nullptr,
	.dev_kobj = nullptr,
	.dev_uevent = nullptr,
	.devnode = nullptr,
	.class_release = nullptr,
	.dev_release = netdev_release,
	.suspend = nullptr,
	.resume = nullptr,
	.ns_type = nullptr,
	.namespace_tag = nullptr,
	.pm = nullptr,
	.p = nullptr,
};

} // namespace

int
netdev_sysfs_init()
{
	return class_register(&net_class) ? -ENOMEM : 0;
}

int
netdev_register_kobject(net_device *dev)
{
	device *d = &dev->dev;
	device_initialize(d);
	d->class_ = &net_class;
	dev_set_drvdata(d, dev);
	int err = dev_set_name(d, "%s", dev->name);
	if (!err)
		err = device_add(d);
	if (err)
		return err;
	get_device(d);	// the registration's hold, dropped when the release completes
	return 0;
}

void
netdev_unregister_kobject(net_device *dev)
{
	device_del(&dev->dev);
}

unsigned
net_device_ifindex(const device *d)
{
	return unsigned(to_net_dev(const_cast<device *>(d))->ifindex);
}

} // namespace kernel

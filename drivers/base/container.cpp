// The "container" system bus: its devices ("container%u") go online always and offline
// through their own callback when they have one.
#include <kernel/container.h>
#include <kernel/device/system_subsystem.h>
#include <kernel/printk/printk.h>

#include "base.h"

namespace kernel {

namespace {

int
container_online(device *)
{
	return 0;
}

int
container_offline(device *dev)
{
	auto *cdev = container_of(dev, container_device, dev);
	return cdev->offline ? cdev->offline(cdev) : 0;
}

} // namespace

bus_type container_subsys = {
	.name = "container",
	.dev_name = "container",
	.online = container_online,
	.offline = container_offline,
};

void
container_dev_init()
{
	int error = subsys_system_register(&container_subsys, nullptr);
	if (error)
		printk(KERN_ERR "%s() failed: %d\n", "container_dev_init", error);
}

} // namespace kernel

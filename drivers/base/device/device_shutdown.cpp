// The shutdown walk of restart, halt and power-off: every device, newest first, so that
// children are quiesced before their parents. Each device leaves the "devices" kset's list
// as it is taken, and its bus's (else its driver's) shutdown runs under the parent's lock
// and then its own, the order probing uses.
#include <kernel/device/device.h>
#include <kernel/device/device_driver.h>
#include <kernel/init/initcall.h>

namespace kernel {

namespace {

void
device_shutdown_one(device *dev)
{
	auto announce = [dev] {
		if (initcall_debug)
			dev_info(dev, "shutdown\n");
	};
	if (dev->bus && dev->bus->shutdown) {
		announce();
		dev->bus->shutdown(dev);
	} else if (dev->driver && dev->driver->shutdown) {
		announce();
		dev->driver->shutdown(dev);
	}
}

} // namespace

void
device_shutdown_all()
{
	if (!devices_kset)
		return;
	while (!list_empty(&devices_kset->list)) {
		kobject *kobj = list_last_entry(&devices_kset->list, kobject, entry);
		device *dev = get_device(kobj_to_dev(kobj));
		device *parent = get_device(dev->parent);
		list_del_init(&dev->kobj.entry);

		{
			device_parent_guard parent_guard(dev);
			device_guard guard(dev);
			device_shutdown_one(dev);
		}
		put_device(dev);
		put_device(parent);
	}
}

} // namespace kernel

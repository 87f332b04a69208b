// The "bind" and "unbind" files of a driver directory: a device name written to "bind"
// probes the driver for that device of its bus, one written to "unbind" releases the device
// from this driver. Both answer -ENODEV for anything they cannot do. The files are 0200 and
// owned by root, so only a privileged writer gets here.
#include <kernel/device/device.h>
#include <kernel/device/device_driver.h>
#include <kernel/errno.h>

#include "../base.h"

namespace kernel {

namespace {

ssize_t
bind_store(device_driver *drv, const char *buf, size_t count)
{
	device *dev = bus_find_device_by_name(drv->bus, nullptr, buf);
	ssize_t result = -ENODEV;
	if (dev && !dev->driver && driver_match_device(drv, dev)) {
		device_parent_guard parent_guard(dev);
		device_guard guard(dev);
		// Someone may have bound it while the locks were being taken.
		if (!dev->driver && driver_probe_device(drv, dev) > 0)
			result = ssize_t(count);
	}
	put_device(dev);
	return result;
}

ssize_t
unbind_store(device_driver *drv, const char *buf, size_t count)
{
	device *dev = bus_find_device_by_name(drv->bus, nullptr, buf);
	ssize_t result = -ENODEV;
	if (dev && dev->driver == drv) {
		device_parent_guard parent_guard(dev);
		device_release_driver(dev);
		result = ssize_t(count);
	}
	put_device(dev);
	return result;
}

} // namespace

const driver_file driver_file_bind = {
	.attr = {.name = "bind", .mode = 0200},
	.show = nullptr,
	.store = bind_store,
};

const driver_file driver_file_unbind = {
	.attr = {.name = "unbind", .mode = 0200},
	.show = nullptr,
	.store = unbind_store,
};

} // namespace kernel

// Platform drivers: registration with the bus-level adapters that hand the platform device
// to the driver's callbacks, the one-shot registration of drivers whose devices all exist
// already, and the bundle of such a driver with a device made for it.
#include <kernel/device/device.h>
#include <kernel/device/device_driver.h>
#include <kernel/device/platform_device.h>
#include <kernel/errno.h>
#include <lib/err.h>

namespace kernel {

namespace {

int
platform_drv_probe(device *dev)
{
	platform_driver *drv = to_platform_driver(dev->driver);
	int ret = drv->probe(to_platform_device(dev));
	if (drv->prevent_deferred_probe && ret == -EPROBE_DEFER) {
		dev_warn(dev, "probe deferral not supported\n");
		ret = -ENXIO;
	}
	return ret;
}

int
platform_drv_probe_fail(device *)
{
	return -ENXIO;
}

int
platform_drv_remove(device *dev)
{
	platform_driver *drv = to_platform_driver(dev->driver);
	return drv->remove(to_platform_device(dev));
}

void
platform_drv_shutdown(device *dev)
{
	platform_driver *drv = to_platform_driver(dev->driver);
	drv->shutdown(to_platform_device(dev));
}

int
count_bound(device *, void *data)
{
	++*static_cast<int *>(data);
	return 0;
}

} // namespace

int
__platform_driver_register(platform_driver *drv, module *owner)
{
	drv->driver.owner = owner;
	drv->driver.bus = &platform_bus_type;
	if (drv->probe)
		drv->driver.probe = platform_drv_probe;
	if (drv->remove)
		drv->driver.remove = platform_drv_remove;
	if (drv->shutdown)
		drv->driver.shutdown = platform_drv_shutdown;
	return driver_register(&drv->driver);
}

void
platform_driver_unregister(platform_driver *drv)
{
	driver_unregister(&drv->driver);
}

int
platform_driver_probe(platform_driver *drv, int (*probe)(platform_device *))
{
	drv->prevent_deferred_probe = true;
	drv->driver.suppress_bind_attrs = true;
	drv->probe = probe;
	int code = platform_driver_register(drv);
	int retval = code;

	// Registration has bound every device there is; later ones must not reach probe.
	drv->probe = nullptr;
	int bound = 0;
	if (code == 0) {
		(void)driver_for_each_device(&drv->driver, nullptr, &bound, count_bound);
		if (!bound)
			retval = -ENODEV;
	}
	drv->driver.probe = platform_drv_probe_fail;
	if (code != retval)
		platform_driver_unregister(drv);
	return retval;
}

platform_device *
platform_create_bundle(platform_driver *drv, int (*probe)(platform_device *), const resource *res,
		       u32 n_res, const void *data, size_t size)
{
	platform_device *pdev = platform_device_alloc(drv->driver.name, PLATFORM_DEVID_NONE);
	if (!pdev)
		return static_cast<platform_device *>(ERR_PTR(-ENOMEM));
	int error = platform_device_add_resources(pdev, res, n_res);
	if (!error)
		error = platform_device_add_data(pdev, data, size);
	if (!error) {
		error = platform_device_add(pdev);
		if (!error) {
			error = platform_driver_probe(drv, probe);
			if (!error)
				return pdev;
			platform_device_del(pdev);
		}
	}
	platform_device_put(pdev);
	return static_cast<platform_device *>(ERR_PTR(error));
}

} // namespace kernel

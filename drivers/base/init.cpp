// Driver-model start-up: the steps run once by the first process before the init levels, in
// this order: devices, buses, classes, firmware, the platform bus, the CPU subsystem and
// the container subsystem. A missing top-level directory is not fatal: later registrations
// that need it fail on their own. Only the CPU subsystem is indispensable.
#include <kernel/device/device.h>
#include <kernel/device/driver_model.h>
#include <kernel/device/kobject.h>
#include <kernel/device/platform_device.h>
#include <kernel/errno.h>

#include "base.h"

namespace kernel {

kobject *firmware_kobj;

int
firmware_init()
{
	firmware_kobj = kobject_create_and_add("firmware", nullptr);
	return firmware_kobj ? 0 : -ENOMEM;
}

void
driver_model_init()
{
	(void)devices_init();
	(void)buses_init();
	(void)classes_init();
	(void)firmware_init();
	(void)platform_bus_init();
	cpu_dev_init();
	container_dev_init();
}

} // namespace kernel

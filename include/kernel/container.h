// The "container" system bus: devices that stand for a group of other devices and are put
// online and offline as a whole.
#pragma once

#include <kernel/device/device.h>
#include <kernel/device/device_driver.h>

namespace kernel {

struct container_device {
	device dev;
	int (*offline)(container_device *cdev);	// may be null: offlining always succeeds
};

extern bus_type container_subsys;

} // namespace kernel

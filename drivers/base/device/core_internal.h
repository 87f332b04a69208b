// What the device-core files share among themselves.
#pragma once

#include <kernel/device/device.h>

namespace kernel {

// The files every device may get: "uevent" always, "dev" with a major number, "online" on
// buses that can take devices offline.
extern const device_file device_uevent_file;
extern const device_file device_dev_file;
extern const device_file device_online_file;

// The directory a device goes into under parent (or its default place); a class directory
// comes with a reference that class_dir_put drops (nothing for other directories).
[[nodiscard]] kobject *device_choose_parent_dir(device *dev, device *parent);
void class_dir_put(device *dev, kobject *dir);

} // namespace kernel

// Driver-model start-up: the top of the sysfs device tree (/sys/devices, /sys/dev with
// "block" and "char", /sys/bus, /sys/devices/system, /sys/class, /sys/firmware), the
// platform bus, and the "cpu" and "container" subsystems. The first process calls
// driver_model_init once, after the early init functions and before the init levels.
#pragma once

namespace kernel {

struct kobject;

void driver_model_init();

// /sys/firmware: the parent of firmware-related directories; null when it could not be made.
extern kobject *firmware_kobj;

} // namespace kernel

// Processor devices: /sys/devices/system/cpu with one device per processor (only cpu0 on
// this system) and the subsystem files "online", "possible", "present", "offline" and
// "kernel_max". The architecture owns the cpu_record and registers it (topology_init).
#pragma once

#include <kernel/device/device.h>
#include <kernel/device/device_driver.h>

namespace kernel {

struct cpu_record {
	int node_id;
	int hotpluggable;
	device dev;
};

extern bus_type cpu_subsys;

// Registers processor number's device (cpu<number>): 0 or a negative error.
[[nodiscard]] int register_cpu(cpu_record *cpu, int number);
// The processor's device, or null.
[[nodiscard]] device *get_cpu_device(unsigned number);
[[nodiscard]] bool cpu_is_hotpluggable(unsigned number);

} // namespace kernel

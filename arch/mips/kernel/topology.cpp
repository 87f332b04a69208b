// The processor as a device: cpu0 under /sys/devices/system/cpu. Processor 0 is marked
// hot-pluggable, as the subsystem expects of every processor the architecture registers.
#include <kernel/device/cpu_device.h>
#include <kernel/init/initcall.h>
#include <kernel/printk/printk.h>
#include <lib/compiler.h>

namespace kernel {

namespace {

cpu_record boot_cpu_record;

__init int
topology_init()
{
	boot_cpu_record.hotpluggable = 1;
	int error = register_cpu(&boot_cpu_record, 0);
	if (error)
		printk(KERN_WARNING "topology_init: register_cpu %d failed (%d)\n", 0, error);
	return 0;
}
subsys_initcall(topology_init);

} // namespace

} // namespace kernel

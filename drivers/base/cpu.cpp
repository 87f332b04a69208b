// The processor subsystem "cpu": /sys/devices/system/cpu with the files "online", "possible",
// "present", "offline" and "kernel_max", and one device per processor (cpu0 only on this
// single-processor system). No driver binds processors and they cannot be taken offline
// through sysfs (the subsystem has no online and offline callbacks).
#include <kernel/cpumask.h>
#include <kernel/device/cpu_device.h>
#include <kernel/device/device.h>
#include <kernel/device/system_subsystem.h>
#include <kernel/fstypes/sysfs.h>
#include <kernel/printk/panic.h>
#include <lib/bitmap.h>
#include <lib/compiler.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

#include "base.h"

namespace kernel {

namespace {

constexpr unsigned NR_CPUS = 1;
// Room for a mask in list notation: the page less the newline and the NUL.
constexpr unsigned CPU_LIST_BUFFER = 4094;

device *cpu_sys_devices[NR_CPUS];

int
cpu_subsys_match(device *, device_driver *)
{
	return 0;
}

ssize_t
print_cpu_list(char *buf, unsigned long bits)
{
	const u32 map = u32(bits);
	int n = bitmap_scnlistprintf(buf, CPU_LIST_BUFFER, &map, NR_CPUS);
	buf[n++] = '\n';
	buf[n] = '\0';
	return n;
}

ssize_t
show_online(device *, const device_file *, char *buf)
{
	return print_cpu_list(buf, cpu_online_bits);
}

ssize_t
show_possible(device *, const device_file *, char *buf)
{
	return print_cpu_list(buf, cpu_possible_bits);
}

ssize_t
show_present(device *, const device_file *, char *buf)
{
	return print_cpu_list(buf, cpu_present_bits);
}

ssize_t
show_offline(device *, const device_file *, char *buf)
{
	return print_cpu_list(buf, cpu_possible_bits & ~cpu_online_bits);
}

ssize_t
show_kernel_max(device *, const device_file *, char *buf)
{
	return snprintf(buf, 4096, "%d\n", int(NR_CPUS) - 1);
}

device_file cpu_online_file = {{"online", 0444}, show_online, nullptr};
device_file cpu_possible_file = {{"possible", 0444}, show_possible, nullptr};
device_file cpu_present_file = {{"present", 0444}, show_present, nullptr};
device_file cpu_offline_file = {{"offline", 0444}, show_offline, nullptr};
device_file cpu_kernel_max_file = {{"kernel_max", 0444}, show_kernel_max, nullptr};

sysfs_attribute *cpu_root_attrs[] = {
	&cpu_online_file.attr,
	&cpu_possible_file.attr,
	&cpu_present_file.attr,
	&cpu_offline_file.attr,
	&cpu_kernel_max_file.attr,
	nullptr,
};

const sysfs_attribute_set cpu_root_attr_group = {
	.name = nullptr,
	.is_visible = nullptr,
	.attributes = cpu_root_attrs,
	.binary_attributes = nullptr,
};

const sysfs_attribute_set *cpu_root_attr_groups[] = {&cpu_root_attr_group, nullptr};

// There are no per-processor files; the two kinds of processor keep separate arrays.
const sysfs_attribute_set *common_cpu_attr_groups[] = {nullptr};
const sysfs_attribute_set *hotplugable_cpu_attr_groups[] = {nullptr};

// The architecture owns the record.
void
cpu_device_release(device *)
{
}

} // namespace

bus_type cpu_subsys = {
	.name = "cpu",
	.dev_name = "cpu",
	.match = cpu_subsys_match,
};

void
cpu_dev_init()
{
	if (subsys_system_register(&cpu_subsys, cpu_root_attr_groups))
		panic("Failed to register CPU subsystem");
}

__init int
register_cpu(cpu_record *cpu, int number)
{
	cpu->node_id = 0;
	memset(&cpu->dev, 0, sizeof(cpu->dev));
	cpu->dev.id = unsigned(number);
	cpu->dev.bus = &cpu_subsys;
	cpu->dev.release = cpu_device_release;
	cpu->dev.offline_flags = (cpu->hotpluggable ? 0 : DEVICE_OFFLINE_DISABLED) |
				 (number != 0 ? DEVICE_OFFLINE : 0);
	cpu->dev.of_node = nullptr;
	cpu->dev.groups = cpu->hotpluggable ? hotplugable_cpu_attr_groups : common_cpu_attr_groups;
	int error = device_register(&cpu->dev);
	if (!error && unsigned(number) < NR_CPUS)
		cpu_sys_devices[number] = &cpu->dev;
	return error;
}

device *
get_cpu_device(unsigned number)
{
	return number < NR_CPUS ? cpu_sys_devices[number] : nullptr;
}

bool
cpu_is_hotpluggable(unsigned number)
{
	device *dev = get_cpu_device(number);
	return dev && container_of(dev, cpu_record, dev)->hotpluggable;
}

} // namespace kernel

// The "topology" directory of the processor device: one package, one core, one thread, so
// every sibling mask holds only the processor itself.
#include <kernel/device/cpu_device.h>
#include <kernel/fstypes/sysfs.h>
#include <kernel/init/initcall.h>
#include <lib/bitmap.h>
#include <lib/compiler.h>
#include <lib/text/vsprintf.h>

namespace kernel {

namespace {

// Attaches a group of read-only files to processor 0's device at device initialisation. Each read
// runs a show function that formats a constant into the page sysfs supplies, so there is no shared
// state to lock. The thread and core sibling files use the same two functions, one for each
// notation.
constexpr unsigned PAGE_BYTES = 4096;
constexpr unsigned NR_CPUS = 1;

// The mask of the processor itself, in hexadecimal or list form, then a newline.
ssize_t
show_own_mask(char *buf, bool as_list)
{
	// Bit 0 stands for processor 0, so the hexadecimal form reads 1 and the list form reads 0.
	const u32 map = 1;
	// The two bytes held back are for the newline and the terminator: at most 4093 characters are
	// written, so these land at offsets 4093 and 4094 at the latest.
	int n = as_list ? bitmap_scnlistprintf(buf, PAGE_BYTES - 2, &map, NR_CPUS)
			: bitmap_scnprintf(buf, PAGE_BYTES - 2, &map, NR_CPUS);
	buf[n++] = '\n';
	buf[n] = '\0';
	return n;
}

ssize_t
show_physical_package_id(device *, const device_file *, char *buf)
{
	return snprintf(buf, PAGE_BYTES, "%d\n", -1);
}

ssize_t
show_core_id(device *, const device_file *, char *buf)
{
	return snprintf(buf, PAGE_BYTES, "%d\n", 0);
}

ssize_t
show_mask(device *, const device_file *, char *buf)
{
	return show_own_mask(buf, false);
}

ssize_t
show_mask_list(device *, const device_file *, char *buf)
{
	return show_own_mask(buf, true);
}

device_file physical_package_id_file = {{"physical_package_id", 0444}, show_physical_package_id,
					nullptr};
device_file core_id_file = {{"core_id", 0444}, show_core_id, nullptr};
device_file thread_siblings_file = {{"thread_siblings", 0444}, show_mask, nullptr};
device_file thread_siblings_list_file = {{"thread_siblings_list", 0444}, show_mask_list, nullptr};
device_file core_siblings_file = {{"core_siblings", 0444}, show_mask, nullptr};
device_file core_siblings_list_file = {{"core_siblings_list", 0444}, show_mask_list, nullptr};

sysfs_attribute *topology_attrs[] = {
	&physical_package_id_file.attr,
	&core_id_file.attr,
	&thread_siblings_file.attr,
	&thread_siblings_list_file.attr,
	&core_siblings_file.attr,
	&core_siblings_list_file.attr,
	nullptr,
};

const sysfs_attribute_set topology_attr_group = {
	.name = "topology",
	.is_visible = nullptr,
	.attributes = topology_attrs,
	.binary_attributes = nullptr,
};

__init int
topology_sysfs_init()
{
	device *dev = get_cpu_device(0);
	// Without a processor device the initcall still reports success, and no directory is made.
	return dev ? sysfs_create_group(&dev->kobj, &topology_attr_group) : 0;
}
device_initcall(topology_sysfs_init);

} // namespace

} // namespace kernel

// The sysfs view of the clock devices: two system subsystems, each with one device (the one
// processor's), /sys/devices/system/clocksource/clocksource0 with the files that show the
// clock timekeeping uses and the clocks it may use and that choose or unbind one, and
// /sys/devices/system/clockevents/clockevent0 with the tick device and its unbind file.
// The texts and their locking belong to the two registries.
#include <kernel/device/device.h>
#include <kernel/device/system_subsystem.h>
#include <kernel/init/initcall.h>
#include <kernel/time/clockchips.h>
#include <kernel/time/clocksource.h>
#include <lib/compiler.h>

namespace kernel {

namespace {

ssize_t
current_clocksource_file_show(device *, const device_file *, char *buf)
{
	return current_clocksource_show(buf);
}

ssize_t
current_clocksource_file_store(device *, const device_file *, const char *buf, size_t count)
{
	return current_clocksource_store(buf, count);
}

ssize_t
available_clocksource_file_show(device *, const device_file *, char *buf)
{
	return available_clocksource_show(buf);
}

ssize_t
unbind_clocksource_file_store(device *, const device_file *, const char *buf, size_t count)
{
	return unbind_clocksource_store(buf, count);
}

ssize_t
current_device_file_show(device *, const device_file *, char *buf)
{
	return clockevent_current_show(buf);
}

ssize_t
unbind_device_file_store(device *, const device_file *, const char *buf, size_t count)
{
	return clockevent_unbind_store(buf, count);
}

const device_file clocksource_files[] = {
	{{"current_clocksource", 0644}, current_clocksource_file_show,
	 current_clocksource_file_store},
	{{"unbind_clocksource", 0200}, nullptr, unbind_clocksource_file_store},
	{{"available_clocksource", 0444}, available_clocksource_file_show, nullptr},
	{},
};

const device_file clockevent_files[] = {
	{{"current_device", 0444}, current_device_file_show, nullptr},
	{{"unbind_device", 0200}, nullptr, unbind_device_file_store},
	{},
};

bus_type clocksource_subsys = {
	.name = "clocksource",
	.dev_name = "clocksource",
};

bus_type clockevents_subsys = {
	.name = "clockevents",
	.dev_name = "clockevent",
};

device clocksource_device;
device clockevent_device;

// The records live as long as the system.
void
clock_device_release(device *)
{
}

// Registers the subsystem, its device 0 and the device's files in their order; the first
// failure.
__init int
clock_subsys_register(bus_type *subsys, device *dev, const device_file *files)
{
	int error = subsys_system_register(subsys, nullptr);
	if (error)
		return error;
	dev->id = 0;
	dev->bus = subsys;
	dev->release = clock_device_release;
	error = device_register(dev);
	for (const device_file *f = files; !error && f->attr.name; f++)
		error = device_create_file(dev, f);
	return error;
}

__init int
clocksource_sysfs_init()
{
	return clock_subsys_register(&clocksource_subsys, &clocksource_device, clocksource_files);
}

__init int
clockevents_sysfs_init()
{
	return clock_subsys_register(&clockevents_subsys, &clockevent_device, clockevent_files);
}

} // namespace

device_initcall(clockevents_sysfs_init);
device_initcall(clocksource_sysfs_init);

} // namespace kernel

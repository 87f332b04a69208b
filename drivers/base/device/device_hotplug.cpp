// The hot-plug state of devices: taking a device offline and bringing it back on buses with
// online and offline callbacks, and the "online" file that does it from user space.
//
// Locks: device_hotplug_lock serialises writers of every "online" file and is only tried,
// never waited for, so that a writer cannot deadlock against removal; the device lock
// serialises the bus callbacks with probing and unbinding.
#include <asm/thread_flags.h>
#include <asm/thread_info.h>
#include <kernel/device/device.h>
#include <kernel/device/device_driver.h>
#include <kernel/errno.h>
#include <kernel/signal/signal.h>
#include <kernel/time/timer.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

#include "core_internal.h"

namespace kernel {

namespace {

mutex device_hotplug_lock = MUTEX_INITIALIZER(device_hotplug_lock);

bool
supports_offline(const device *dev)
{
	return dev->bus && dev->bus->online && dev->bus->offline;
}

bool
is_offline(const device *dev)
{
	return dev->offline_flags & DEVICE_OFFLINE;
}

// Non-zero when dev or a descendant supports offlining and is still online.
int
online_descendant(device *dev, void *)
{
	int busy = device_for_each_child(dev, nullptr, online_descendant);
	if (busy)
		return busy;
	return supports_offline(dev) && !is_offline(dev) ? -EBUSY : 0;
}

ssize_t
online_show(device *dev, const device_file *, char *buf)
{
	device_lock(dev);
	bool online = !is_offline(dev);
	device_unlock(dev);
	return scnprintf(buf, 4096, "%u\n", online);
}

ssize_t
online_store(device *dev, const device_file *, const char *buf, size_t count)
{
	bool online;
	int error = strtobool(buf, &online);
	if (error)
		return error;
	if (!mutex_trylock(&device_hotplug_lock)) {
		// Busy: restart the write transparently a little later. The pending flag sends
		// the return through the signal code, which restarts the call.
		msleep(5);
		current_thread_info()->flags |= thread_flag::sigpending;
		return -SIGNAL_RESTART_ALWAYS;
	}
	error = online ? device_bring_online(dev) : device_take_offline(dev);
	mutex_unlock(&device_hotplug_lock);
	return error < 0 ? error : static_cast<ssize_t>(count);
}

} // namespace

const device_file device_online_file = {{"online", 0644}, online_show, online_store};

int
device_take_offline(device *dev)
{
	if (dev->offline_flags & DEVICE_OFFLINE_DISABLED)
		return -EPERM;
	int error = device_for_each_child(dev, nullptr, online_descendant);
	if (error)
		return error;
	device_lock(dev);
	if (supports_offline(dev)) {
		if (is_offline(dev)) {
			error = 1;
		} else {
			error = dev->bus->offline(dev);
			if (!error) {
				(void)kobject_uevent(&dev->kobj, KOBJ_OFFLINE);
				dev->offline_flags |= DEVICE_OFFLINE;
			}
		}
	}
	device_unlock(dev);
	return error;
}

int
device_bring_online(device *dev)
{
	int error = 0;
	device_lock(dev);
	if (supports_offline(dev)) {
		if (!is_offline(dev)) {
			error = 1;
		} else {
			error = dev->bus->online(dev);
			if (!error) {
				(void)kobject_uevent(&dev->kobj, KOBJ_ONLINE);
				dev->offline_flags &= ~DEVICE_OFFLINE;
			}
		}
	}
	device_unlock(dev);
	return error;
}

} // namespace kernel

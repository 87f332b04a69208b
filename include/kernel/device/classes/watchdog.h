// Hardware watchdogs for user space: a driver fills a watchdog_device and registers it;
// the core gives it the character device "watchdog<N>" and, for the first one, the misc
// device "watchdog". Opening starts the timer; writes and the keep-alive ioctl feed it;
// closing stops it only after the magic character 'V' (when the driver asks for that).
//
// Every driver operation runs under the device's lock and may sleep.
#pragma once

#include <kernel/device/cdev.h>
#include <kernel/locking/mutex.h>
#include <kernel/types.h>
#include <uapi/dev/watchdog.h>

namespace kernel {

struct device;
struct module;
struct watchdog_device;

// Bits of watchdog_device::state_bits.
constexpr unsigned WDOG_ACTIVE = 0;
constexpr unsigned WDOG_DEV_OPEN = 1;
constexpr unsigned WDOG_ALLOW_RELEASE = 2;
constexpr unsigned WDOG_NO_WAY_OUT = 3;
constexpr unsigned WDOG_UNREGISTERED = 4;

// A driver's answer from ioctl for a command it leaves to the core.
constexpr int WATCHDOG_IOCTL_NOT_HANDLED = -515;

// start and stop are required; the rest may be null (ping falls back to start).
struct watchdog_driver_ops {
	module *owner;
	int (*start)(watchdog_device *wdd);
	int (*stop)(watchdog_device *wdd);
	int (*ping)(watchdog_device *wdd);
	unsigned (*status)(watchdog_device *wdd);
	int (*set_timeout)(watchdog_device *wdd, unsigned seconds);
	unsigned (*get_timeleft)(watchdog_device *wdd);
	void (*ref)(watchdog_device *wdd);
	void (*unref)(watchdog_device *wdd);
	long (*ioctl)(watchdog_device *wdd, unsigned cmd, unsigned long arg);
};

struct watchdog_device {
	int number;			// set at registration, 0-31
	cdev char_dev;
	device *class_dev;
	device *parent_dev;
	const watchdog_support_info *support;
	const watchdog_driver_ops *driver_ops;
	unsigned boot_status;
	unsigned timeout_s;		// 0: unknown
	unsigned timeout_min_s;
	unsigned timeout_max_s;		// 0: no limits known
	void *drv_private;
	mutex lock;
	unsigned long state_bits;	// WDOG_* bit numbers
};

// 0, or -EINVAL for a non-zero timeout outside the device's limits. May sleep.
[[nodiscard]] int watchdog_init_timeout(watchdog_device *wdd, unsigned timeout_param,
					device *dev);
// 0 or a negative error.
[[nodiscard]] int watchdog_register_device(watchdog_device *wdd);
// Null is ignored; open files answer -ENODEV from then on.
void watchdog_unregister_device(watchdog_device *wdd);

} // namespace kernel

// Watchdog registration: the limits check, the identifier (0-31, the number of the device
// file), the device file and the class device "watchdog<N>". Identifier 0 also owns the
// misc device; when an older driver holds that, the watchdog gets a higher number.
#include <kernel/device/device.h>
#include <kernel/device/device_class.h>
#include <kernel/errno.h>
#include <kernel/init/initcall.h>
#include <kernel/irq/irqflags.h>
#include <kernel/module/export.h>
#include <kernel/printk/printk.h>
#include <lib/compiler.h>
#include <lib/err.h>
#include <lib/tree/idr.h>

#include "watchdog_internal.h"

namespace kernel {

// Takes a watchdog from a filled-in descriptor to a usable device and back, and keeps the flag
// bits that the device files work with. At boot watchdog_init sets up the id allocator, the class
// and the character region, and registration relies on all three. Registering takes an id, then
// the device file, then the class device; unregistering starts with the file and gives the id back
// last.
u32 watchdog_devt;

namespace {

constexpr unsigned MAX_DOGS = 32;

ida watchdog_ida;
device_class *watchdog_class;

void
check_limits(watchdog_device *wdd)
{
	// A maximum of 0 means no limits, so a contradictory pair such as 10 and 5 becomes 0 and 0,
	// and timeout_invalid then refuses nothing. A minimum of 10 with a maximum of 0 is dropped the
	// same way.
	if (wdd->timeout_min_s > wdd->timeout_max_s) {
		printk(KERN_INFO "watchdog: Invalid min and max timeout values, resetting to 0!\n");
		wdd->timeout_min_s = 0;
		wdd->timeout_max_s = 0;
	}
}

bool
timeout_invalid(const watchdog_device *wdd, unsigned t)
{
	return wdd->timeout_max_s && (t < wdd->timeout_min_s || t > wdd->timeout_max_s);
}

// The id in [from, MAX_DOGS) with its device file: 0, or the error (the id released).
int
take_id_and_file(watchdog_device *wdd, unsigned from)
{
	int id = ida_simple_get(&watchdog_ida, from, MAX_DOGS, GFP_KERNEL);
	if (id < 0)
		return id;
	wdd->number = id;
	int error = watchdog_dev_register(wdd);
	if (error)
		ida_simple_remove(&watchdog_ida, unsigned(id));
	return error;
}

__init int
watchdog_init()
{
	ida_init(&watchdog_ida);
	watchdog_class = class_create(nullptr, "watchdog");
	if (IS_ERR(watchdog_class)) {
		printk(KERN_ERR "watchdog: couldn't create class\n");
		return int(PTR_ERR(watchdog_class));
	}
	int error = alloc_chrdev_region(&watchdog_devt, 0, MAX_DOGS, "watchdog");
	if (error) {
		printk(KERN_ERR "watchdog: watchdog: unable to allocate char dev region\n");
		class_destroy(watchdog_class);
		// With the class null again, watchdog_register_device answers -ENODEV instead of using
		// numbers that were not reserved.
		watchdog_class = nullptr;
	}
	return error;
}
subsys_initcall(watchdog_init);

} // namespace

bool
watchdog_test_and_set(watchdog_device *wdd, unsigned bit)
{
	// The load and the store must not be split: an interrupt handler changing another bit in
	// between would have its change overwritten.
	irq_guard guard;
	const bool was = wdd->state_bits & (1ul << bit);
	wdd->state_bits |= 1ul << bit;
	return was;
}

bool
watchdog_test_and_clear(watchdog_device *wdd, unsigned bit)
{
	irq_guard guard;
	const bool was = wdd->state_bits & (1ul << bit);
	wdd->state_bits &= ~(1ul << bit);
	return was;
}

void
watchdog_set(watchdog_device *wdd, unsigned bit)
{
	(void)watchdog_test_and_set(wdd, bit);
}

void
watchdog_clear(watchdog_device *wdd, unsigned bit)
{
	(void)watchdog_test_and_clear(wdd, bit);
}

bool
watchdog_test(const watchdog_device *wdd, unsigned bit)
{
	return wdd->state_bits & (1ul << bit);
}

int
watchdog_init_timeout(watchdog_device *wdd, unsigned timeout_param, device *dev)
{
	check_limits(wdd);
	// Zero means no request, and timeout_s keeps its present value.
	if (timeout_param) {
		if (timeout_invalid(wdd, timeout_param))
			return -EINVAL;
		wdd->timeout_s = timeout_param;
		return 0;
	}
	// No device-tree property is read here: a device with a node has no other source.
	return dev && dev->of_node ? -EINVAL : 0;
}
EXPORT_SYMBOL(watchdog_init_timeout);

int
watchdog_register_device(watchdog_device *wdd)
{
	if (!wdd || !wdd->support || !wdd->driver_ops || !wdd->driver_ops->start ||
	    !wdd->driver_ops->stop)
		return -EINVAL;
	if (!watchdog_class)
		return -ENODEV;
	check_limits(wdd);
	// The lock must be ready before the device file exists, since an open can arrive at once and
	// wd_start takes it.
	mutex_init(&wdd->lock);
	int error = take_id_and_file(wdd, 0);
	// When another driver holds the misc minor, id 0 fails with -EBUSY and is released; the second
	// try starts at 1, skips the misc device and may end as watchdog1.
	if (error == -EBUSY && wdd->number == 0)
		error = take_id_and_file(wdd, 1);
	if (error)
		return error;
	const u32 devt = MKDEV(MAJOR(watchdog_devt), unsigned(wdd->number));
	device *dev = device_create(watchdog_class, wdd->parent_dev, devt, nullptr, "watchdog%d",
				    wdd->number);
	if (IS_ERR(dev)) {
		watchdog_dev_unregister(wdd);
		ida_simple_remove(&watchdog_ida, unsigned(wdd->number));
		return int(PTR_ERR(dev));
	}
	wdd->class_dev = dev;
	return 0;
}
EXPORT_SYMBOL(watchdog_register_device);

void
watchdog_unregister_device(watchdog_device *wdd)
{
	if (!wdd)
		return;
	watchdog_dev_unregister(wdd);
	device_destroy(watchdog_class, MKDEV(MAJOR(watchdog_devt), unsigned(wdd->number)));
	// Released last, so that a new registration cannot get this number while its device still
	// exists.
	ida_simple_remove(&watchdog_ida, unsigned(wdd->number));
	wdd->class_dev = nullptr;
}
EXPORT_SYMBOL(watchdog_unregister_device);

} // namespace kernel

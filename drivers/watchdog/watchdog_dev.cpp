// The watchdog device files: "watchdog<N>" for every watchdog and the misc device
// "watchdog" (minor 130) for the first. One opener at a time; opening starts the timer,
// writes and the keep-alive ioctl feed it, and closing stops it only when allowed (the
// magic 'V' seen, or a driver without magic close) and the driver does not forbid it.
// After unregistration every operation answers -ENODEV without reaching the driver.
#include <kernel/container_of.h>
#include <kernel/device/device.h>
#include <kernel/device/miscdevice.h>
#include <kernel/errno.h>
#include <kernel/fs/fs.h>
#include <kernel/fs/inode.h>
#include <kernel/file/file.h>
#include <kernel/module/module_ref.h>
#include <kernel/printk/printk.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/string.h>

#include "watchdog_internal.h"

namespace kernel {

namespace {

// Carries user requests on an open watchdog file to the driver and tracks the timer's state in
// state_bits. The wd_ helpers and locked_call take the watchdog's lock and test WDOG_UNREGISTERED
// before they enter the driver, so unregistration can cut off files that are still open.
// WDOG_DEV_OPEN admits a single opener, WDOG_ACTIVE records a running timer, and
// WDOG_ALLOW_RELEASE carries the permission to stop from a write to the close. The core calls the
// register and unregister functions at the end, which also set and clear first_watchdog.
watchdog_device *first_watchdog;	// id 0, for the misc device

int
wd_start(watchdog_device *wdd)
{
	mutex_guard guard(&wdd->lock);
	if (watchdog_test(wdd, WDOG_UNREGISTERED))
		return -ENODEV;
	// A timer left running by an earlier close that could not stop it is taken over as it is,
	// without a second start.
	if (watchdog_test(wdd, WDOG_ACTIVE))
		return 0;
	int error = wdd->driver_ops->start(wdd);
	if (!error)
		watchdog_set(wdd, WDOG_ACTIVE);
	return error;
}

int
wd_stop(watchdog_device *wdd)
{
	mutex_guard guard(&wdd->lock);
	if (watchdog_test(wdd, WDOG_UNREGISTERED))
		return -ENODEV;
	if (!watchdog_test(wdd, WDOG_ACTIVE))
		return 0;
	// WDOG_ACTIVE stays set on this path, so later pings still reach the driver.
	if (watchdog_test(wdd, WDOG_NO_WAY_OUT)) {
		dev_info(wdd->class_dev, "nowayout prevents watchdog being stopped!\n");
		return -EBUSY;
	}
	int error = wdd->driver_ops->stop(wdd);
	if (!error)
		watchdog_clear(wdd, WDOG_ACTIVE);
	return error;
}

int
wd_ping(watchdog_device *wdd)
{
	mutex_guard guard(&wdd->lock);
	if (watchdog_test(wdd, WDOG_UNREGISTERED))
		return -ENODEV;
	if (!watchdog_test(wdd, WDOG_ACTIVE))
		return 0;
	// A driver without a ping operation is fed by starting it again.
	return wdd->driver_ops->ping ? wdd->driver_ops->ping(wdd) : wdd->driver_ops->start(wdd);
}

// The driver's answer under the lock, or -ENODEV once unregistered.
template <typename F>
long
locked_call(watchdog_device *wdd, F call)
{
	mutex_guard guard(&wdd->lock);
	if (watchdog_test(wdd, WDOG_UNREGISTERED))
		return -ENODEV;
	return call();
}

long
put_u32(unsigned long arg, u32 value)
{
	return put_user(value, user_ptr<u32>(arg)) ? -EFAULT : 0;
}

long
get_u32(unsigned long arg, u32 *value)
{
	return get_user(*value, user_ptr<const u32>(arg)) ? -EFAULT : 0;
}

long
get_timeout(watchdog_device *wdd, unsigned long arg)
{
	// A timeout of 0 means that none is known, so there is nothing to report.
	if (!wdd->timeout_s)
		return -EOPNOTSUPP;
	return put_u32(arg, wdd->timeout_s);
}

long
set_timeout(watchdog_device *wdd, unsigned long arg)
{
	u32 seconds;
	if (get_u32(arg, &seconds))
		return -EFAULT;
	const watchdog_driver_ops *ops = wdd->driver_ops;
	if (!ops->set_timeout || !(wdd->support->options & WDIOF_SETTIMEOUT))
		return -EOPNOTSUPP;
	if (wdd->timeout_max_s &&
	    (seconds < wdd->timeout_min_s || seconds > wdd->timeout_max_s))
		return -EINVAL;
	// The value is not stored here: the reply comes from timeout_s through get_timeout, so the
	// caller sees what the descriptor holds after the driver's call, not an echo of the request.
	long error = locked_call(wdd, [&] { return long(ops->set_timeout(wdd, seconds)); });
	if (error < 0)
		return error;
	// Feeds a running timer after the change; on a stopped one this does nothing and returns 0.
	error = wd_ping(wdd);
	if (error < 0)
		return error;
	return get_timeout(wdd, arg);
}

long
set_options(watchdog_device *wdd, unsigned long arg)
{
	u32 options;
	if (get_u32(arg, &options))
		return -EFAULT;
	// Disable is handled before enable, so a request with both bits stops the timer and starts it
	// again. If the stop is refused, for example by nowayout with -EBUSY, the enable is not tried.
	if (options & WDIOS_DISABLECARD) {
		int error = wd_stop(wdd);
		if (error)
			return error;
	}
	if (options & WDIOS_ENABLECARD) {
		int error = wd_start(wdd);
		if (error)
			return error;
	}
	return 0;
}

long
core_ioctl(watchdog_device *wdd, unsigned cmd, unsigned long arg)
{
	const watchdog_driver_ops *ops = wdd->driver_ops;
	switch (cmd) {
	case WDIOC_GETSUPPORT:
		return copy_to_user(user_ptr<void>(arg), wdd->support, sizeof(*wdd->support)) ?
			       -EFAULT : 0;
	case WDIOC_GETSTATUS: {
		long status = locked_call(wdd, [&] {
			return ops->status ? long(ops->status(wdd)) : 0l;
		});
		// Negative results are errors and go back as they are; others are copied to the user as 32
		// bits.
		return status < 0 ? status : put_u32(arg, u32(status));
	}
	case WDIOC_GETBOOTSTATUS:
		return put_u32(arg, wdd->boot_status);
	case WDIOC_SETOPTIONS:
		return set_options(wdd, arg);
	case WDIOC_KEEPALIVE:
		if (!(wdd->support->options & WDIOF_KEEPALIVEPING))
			return -EOPNOTSUPP;
		(void)wd_ping(wdd);
		return 0;
	case WDIOC_SETTIMEOUT:
		return set_timeout(wdd, arg);
	case WDIOC_GETTIMEOUT:
		return get_timeout(wdd, arg);
	case WDIOC_GETTIMELEFT: {
		if (!ops->get_timeleft)
			return -EOPNOTSUPP;
		long left = locked_call(wdd, [&] { return long(ops->get_timeleft(wdd)); });
		return left < 0 ? left : put_u32(arg, u32(left));
	}
	default:
		return -ENOTTY;
	}
}

long
watchdog_ioctl(file *f, unsigned cmd, unsigned long arg)
{
	auto *wdd = static_cast<watchdog_device *>(f->private_data);
	// The driver sees each command first, with the lock held. WATCHDOG_IOCTL_NOT_HANDLED passes
	// the command on to core_ioctl, which runs after the lock is dropped because its helpers take
	// it themselves.
	if (wdd->driver_ops->ioctl) {
		long result = locked_call(wdd, [&] { return wdd->driver_ops->ioctl(wdd, cmd, arg); });
		if (result != WATCHDOG_IOCTL_NOT_HANDLED)
			return result;
	}
	return core_ioctl(wdd, cmd, arg);
}

ssize_t
watchdog_write(file *f, user_ptr<const char> buf, size_t count, s64 *)
{
	auto *wdd = static_cast<watchdog_device *>(f->private_data);
	if (!count)
		return 0;
	// Permission lasts only until the next non-empty write: after "V" and then "x" the close
	// counts as unexpected.
	watchdog_clear(wdd, WDOG_ALLOW_RELEASE);
	char chunk[64];
	for (size_t done = 0; done < count;) {
		// The buffer is scanned in pieces of at most 64 bytes; a write of 150 goes as 64, 64 and
		// 22, and a 'V' in any piece counts.
		const size_t n = count - done < sizeof(chunk) ? count - done : sizeof(chunk);
		if (copy_from_user(chunk, user_ptr<const void>(buf.unsafe_address() + done), n))
			return -EFAULT;
		if (memchr(chunk, 'V', n))
			watchdog_set(wdd, WDOG_ALLOW_RELEASE);
		done += n;
	}
	(void)wd_ping(wdd);
	return ssize_t(count);
}

int
watchdog_open(inode *node, file *f)
{
	watchdog_device *wdd;
	// The misc device's inode leads to no watchdog of its own, so first_watchdog stands in; other
	// nodes hold the cdev embedded in their watchdog.
	if (MAJOR(node->rdev) == MISC_MAJOR)
		wdd = first_watchdog;
	else
		wdd = container_of(static_cast<cdev *>(node->pipe_or_device), watchdog_device,
				   char_dev);
	if (!wdd)
		return -ENODEV;
	// Test and set are one step, so of two simultaneous openers one gets -EBUSY.
	if (watchdog_test_and_set(wdd, WDOG_DEV_OPEN))
		return -EBUSY;
	// The reference keeps the driver's module loaded while the file is open; watchdog_release
	// drops it.
	if (!try_module_get(wdd->driver_ops->owner)) {
		watchdog_clear(wdd, WDOG_DEV_OPEN);
		return -EBUSY;
	}
	int error = wd_start(wdd);
	if (error) {
		module_put(wdd->driver_ops->owner);
		watchdog_clear(wdd, WDOG_DEV_OPEN);
		return error;
	}
	f->private_data = wdd;
	if (wdd->driver_ops->ref)
		wdd->driver_ops->ref(wdd);
	return nonseekable_open(node, f);
}

int
watchdog_release(inode *, file *f)
{
	auto *wdd = static_cast<watchdog_device *>(f->private_data);
	int error = 0;
	// A timer already stopped through WDIOS_DISABLECARD needs no permission, and the close stays
	// quiet.
	if (watchdog_test(wdd, WDOG_ACTIVE)) {
		const bool allowed = watchdog_test_and_clear(wdd, WDOG_ALLOW_RELEASE);
		// The condition is the whole "allowed or no magic close" part: with WDIOF_MAGICCLOSE set
		// and no 'V' seen, wd_stop is not called and error is -EBUSY.
		error = allowed || !(wdd->support->options & WDIOF_MAGICCLOSE) ? wd_stop(wdd) :
										-EBUSY;
	}
	// The timer is still running, so it gets one last feed. An unregistered watchdog is skipped
	// because its class_dev is cleared on removal.
	if (error && !watchdog_test(wdd, WDOG_UNREGISTERED)) {
		dev_crit(wdd->class_dev, "watchdog did not stop!\n");
		(void)wd_ping(wdd);
	}
	module_put(wdd->driver_ops->owner);
	watchdog_clear(wdd, WDOG_DEV_OPEN);
	if (wdd->driver_ops->unref)
		wdd->driver_ops->unref(wdd);
	return 0;
}

const file_operations watchdog_fops = {
	.owner = nullptr,
	.llseek = nullptr,
	.write = watchdog_write,
	.unlocked_ioctl = watchdog_ioctl,
	.open = watchdog_open,
	.release = watchdog_release,
};

misc_entry watchdog_misc = {
	.minor = int(WATCHDOG_MINOR),
	.name = "watchdog",
	.fops = &watchdog_fops,
};

} // namespace

int
watchdog_dev_register(watchdog_device *wdd)
{
	const char *identity = reinterpret_cast<const char *>(wdd->support->identity);
	if (wdd->number == 0) {
		// Set before misc_register, because the device can be opened as soon as that succeeds.
		first_watchdog = wdd;
		watchdog_misc.parent = wdd->parent_dev;
		int error = misc_register(&watchdog_misc);
		if (error) {
			printk(KERN_ERR "watchdog: %s: cannot register miscdev on minor=%d (err=%d).\n",
			       identity, int(WATCHDOG_MINOR), error);
			if (error == -EBUSY)
				printk(KERN_ERR "watchdog: %s: a legacy watchdog module is probably present.\n",
				       identity);
			first_watchdog = nullptr;
			// The core reads -EBUSY for id 0 as the cue to try again from id 1.
			return error;
		}
	}
	cdev_init(&wdd->char_dev, &watchdog_fops);
	wdd->char_dev.owner = wdd->driver_ops->owner;
	const u32 devt = MKDEV(MAJOR(watchdog_devt), unsigned(wdd->number));
	int error = cdev_add(&wdd->char_dev, devt, 1);
	if (error) {
		printk(KERN_ERR "watchdog: watchdog%d unable to add device %d:%d\n", wdd->number,
		       int(MAJOR(watchdog_devt)), wdd->number);
		if (wdd->number == 0) {
			(void)misc_deregister(&watchdog_misc);
			first_watchdog = nullptr;
		}
	}
	return error;
}

void
watchdog_dev_unregister(watchdog_device *wdd)
{
	{
		// Taking the lock waits for a driver call in progress; whoever gets the lock afterwards
		// sees the bit and stays out of the driver.
		mutex_guard guard(&wdd->lock);
		watchdog_set(wdd, WDOG_UNREGISTERED);
	}
	// Removing the cdev prevents new opens only; files already open keep their operations, which
	// is why the bit is set first.
	cdev_del(&wdd->char_dev);
	if (wdd->number == 0) {
		(void)misc_deregister(&watchdog_misc);
		first_watchdog = nullptr;
	}
}

} // namespace kernel

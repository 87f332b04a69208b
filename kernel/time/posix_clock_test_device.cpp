// A dynamic POSIX clock of the test images, so that a program can use the clock calls on a
// descriptor: the character device "ktest-clock" (major 120, as /proc/devices shows, minor
// 0) serves a clock that reads what was last set (from 1000.000000500 on), has a resolution
// of 1 us and accepts every adjustment; it has no timers, no reads and no ioctls.
#include <kernel/device/cdev.h>
#include <kernel/errno.h>
#include <kernel/init/initcall.h>
#include <kernel/printk/printk.h>
#include <kernel/time/posix_clock.h>
#include <uapi/time.h>
#include <uapi/timex.h>

namespace kernel {

namespace {

timespec test_clock_now = {1000, 500};

int
test_clock_gettime(posix_clock_device *, timespec *ts)
{
	*ts = test_clock_now;
	return 0;
}

int
test_clock_getres(posix_clock_device *, timespec *ts)
{
	*ts = {0, 1000};
	return 0;
}

int
test_clock_settime(posix_clock_device *, const timespec *ts)
{
	if (ts->tv_sec < 0 || ts->tv_nsec < 0 || ts->tv_nsec >= 1000000000)
		return -EINVAL;
	test_clock_now = *ts;
	return 0;
}

int
test_clock_adjtime(posix_clock_device *, timex *)
{
	return TIME_OK;
}

posix_clock_device test_clock = {
	.ops = {
		.clock_adjtime = test_clock_adjtime,
		.clock_gettime = test_clock_gettime,
		.clock_getres = test_clock_getres,
		.clock_settime = test_clock_settime,
	},
};

int
posix_clock_test_device_add()
{
	// A major of the local range, so that the images' dynamic majors stay as they are.
	const u32 devt = MKDEV(120, 0);
	int err = register_chrdev_region(devt, 1, "ktest-clock");
	if (!err)
		err = posix_clock_register(&test_clock, devt);
	if (err)
		printk(KERN_ERR "ktest-clock: not registered (%d)\n", err);
	return err;
}

} // namespace

late_initcall(posix_clock_test_device_add);

} // namespace kernel

// Dynamic POSIX clocks: a driver offers a clock as a character device; a program opens the
// device and names the clock with an id made from the descriptor ((~fd << 3) | 3) in the
// ordinary clock and timer calls, which reach the driver's operations here.
//
// Lifetime: the record is the driver's. Registration holds one reference, which the
// character device gives back once it is deleted and its last open file is gone; every open
// file holds one more. The release the driver gives runs at the last put, after which
// nothing of the record is touched. Between unregistration and that point every operation
// on a descriptor still open fails with -ENODEV.
#pragma once

#include <kernel/device/cdev.h>
#include <kernel/kref.h>
#include <kernel/locking/rwsem.h>
#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>

namespace kernel {

struct file;
struct file_operations;
struct itimerspec;
struct module;
struct poll_registration;
struct posix_clock_device;
struct posix_timer;
struct timespec;
struct timex;
struct vm_area_struct;

// The driver's operations; each may be null (the call then fails with -EOPNOTSUPP, or for
// the file operations with their own default).
struct posix_clock_device_ops {
	module *owner;
	int (*clock_adjtime)(posix_clock_device *clk, timex *tx);
	int (*clock_gettime)(posix_clock_device *clk, timespec *ts);
	int (*clock_getres)(posix_clock_device *clk, timespec *ts);
	int (*clock_settime)(posix_clock_device *clk, const timespec *ts);
	int (*timer_create)(posix_clock_device *clk, posix_timer *timer);
	int (*timer_delete)(posix_clock_device *clk, posix_timer *timer);
	void (*timer_gettime)(posix_clock_device *clk, posix_timer *timer, itimerspec *out);
	int (*timer_settime)(posix_clock_device *clk, posix_timer *timer, int flags,
			     const itimerspec *new_setting, itimerspec *old_setting);
	int (*fasync)(posix_clock_device *clk, int fd, file *f, int on);
	long (*ioctl)(posix_clock_device *clk, unsigned cmd, unsigned long arg);
	int (*mmap)(posix_clock_device *clk, vm_area_struct *vma);
	int (*open)(posix_clock_device *clk, u32 fmode);
	unsigned (*poll)(posix_clock_device *clk, file *f, poll_registration *reg);
	int (*release)(posix_clock_device *clk);
	ssize_t (*read)(posix_clock_device *clk, u32 flags, user_ptr<char> buf, size_t count);
};

struct posix_clock_device {
	posix_clock_device_ops ops;
	cdev cdev;
	kref kref;
	rw_semaphore rwsem;		// read by every operation, written by unregistration
	bool zombie;			// unregistered
	void (*release)(posix_clock_device *clk);	// the driver's, at the last put
	void (*cdev_release)(struct cdev *c);	// the character device's own release, chained
};

// Serves the clock on the one device number devid: 0 or cdev_add's error. May sleep.
[[nodiscard]] int posix_clock_register(posix_clock_device *clk, u32 devid);
// Stops new opens and fails every later operation; the release follows the last close.
// May sleep.
void posix_clock_unregister(posix_clock_device *clk);

// The device's file operations; a file with them is a clock descriptor.
extern const file_operations posix_clock_file_ops;

} // namespace kernel

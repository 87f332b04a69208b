// The hardware RNG core: the list of registered generators and the current one, the misc
// device /dev/hwrng with its files rng_current and rng_available, and the "hwrng" thread
// that feeds a generator of non-zero quality into the entropy pools.
//
// Lock: rng_mutex guards everything here. The fill thread reads the current generator
// without it; so that a generator is never cleaned up under a running read, every change
// of the current generator (switch, unregistration) first stops the thread with the
// mutex held, and starts a new one afterwards when the new generator has a quality.
#include <kernel/container_of.h>
#include <kernel/device/device.h>
#include <kernel/device/classes/hw_random.h>
#include <kernel/device/miscdevice.h>
#include <kernel/errno.h>
#include <kernel/file/read_write.h>
#include <kernel/fs/fs.h>
#include <kernel/locking/mutex.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/module/moduleparam.h>
#include <kernel/printk/printk.h>
#include <kernel/random.h>
#include <kernel/sched/cond_resched.h>
#include <kernel/sched/kthread.h>
#include <kernel/sched/sched.h>
#include <kernel/signal/signal.h>
#include <kernel/time/time.h>
#include <kernel/time/timer.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/err.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>
#include <uapi/fs/fcntl.h>

#include "core.h"

namespace kernel {

namespace {

// Size of one fill, for the reader's buffer and the thread's alike.
constexpr size_t RNG_BUFFER_SIZE = 32;

// Points at itself, which is an empty list, so generators can be registered without a set-up step.
list_link rng_list = {&rng_list, &rng_list};
hwrng *current_rng;
u8 *rng_buffer;
// Bytes of rng_buffer not yet handed out, shared by all readers. They lie at the front, since
// reads take from the end.
size_t data_avail;
// Separate from rng_buffer because the thread fills it without rng_mutex while a reader may be
// using the other one.
u8 *rng_fillbuf;
u16 current_quality;
// Stands in for a generator's quality of 0; a change is picked up the next time a generator is
// made current.
u16 default_quality;
task_struct *hwrng_fill;
mutex rng_mutex = MUTEX_INITIALIZER(rng_mutex);

kernel_param_register(rng_core_current_quality, "rng_core.current_quality", &param_ops_ushort,
		      0644, &current_quality);
kernel_param_register(rng_core_default_quality, "rng_core.default_quality", &param_ops_ushort,
		      0644, &default_quality);

// Prefers read and falls back to the older pair data_present and data_read. data_read is given no
// size and writes through a u32 pointer, so buffer must be aligned for one. Returns the number of
// bytes, 0 when there is no data yet, or a negative error.
int
rng_get_data(hwrng *rng, u8 *buffer, size_t size, bool wait)
{
	if (rng->read)
		return rng->read(rng, buffer, size, wait);
	if (!rng->data_present || rng->data_present(rng, wait))
		return rng->data_read(rng, reinterpret_cast<u32 *>(buffer));
	return 0;
}

void
add_early_randomness(hwrng *rng)
{
	alignas(u32) u8 bytes[16];
	const int n = rng_get_data(rng, bytes, sizeof(bytes), true);
	if (n > 0)
		add_device_randomness(bytes, unsigned(n));
}

int
hwrng_fill_thread(void *)
{
	while (!kthread_should_stop()) {
		hwrng *rng = current_rng;
		if (!rng)
			break;
		const int n = rng_get_data(rng, rng_fillbuf, RNG_BUFFER_SIZE, true);
		if (n <= 0) {
			printk(KERN_WARNING "hwrng: no data available\n");
			(void)schedule_timeout_interruptible(long(msecs_to_jiffies(10000)));
			continue;
		}
		// Quality is in bits of entropy per 1024 bits of data. A full 32-byte fill at quality 1024
		// is credited with 32 * 1024 * 8 >> 10 = 256 bits, and at 512 with 128.
		add_hwgenerator_randomness(reinterpret_cast<const char *>(rng_fillbuf), size_t(n),
					   (size_t(n) * current_quality * 8) >> 10);
	}
	hwrng_fill = nullptr;
	return 0;
}

void
start_fill_thread()
{
	task_struct *task = kthread_run(hwrng_fill_thread, nullptr, "hwrng");
	if (IS_ERR(task)) {
		// The generator stays current without a thread, so /dev/hwrng can still read from it.
		printk(KERN_ERR "hwrng_fill thread creation failed");
		return;
	}
	hwrng_fill = task;
}

// Returns only when the thread has left its loop, so no read by it is still running in the
// generator. Callers hold rng_mutex, which means the thread must never take that mutex, or both
// would wait for ever.
void
stop_fill_thread()
{
	if (task_struct *task = hwrng_fill) {
		(void)kthread_stop(task);
		hwrng_fill = nullptr;
	}
}

// Makes rng current with the thread its quality asks for (rng may be null).
void
set_current_rng(hwrng *rng)
{
	current_rng = rng;
	if (!rng)
		return;
	// Capped at full quality (1024 bits per 1024): masking with 1023 would turn a
	// generator of full quality into one of none.
	const u16 quality = rng->quality ? rng->quality : default_quality;
	current_quality = quality > 1024 ? 1024 : quality;
	if (current_quality && !hwrng_fill)
		start_fill_thread();
}

// The first steps of making rng current: its init and 16 bytes for the pools.
int
hwrng_init(hwrng *rng)
{
	if (rng->init) {
		const int err = rng->init(rng);
		if (err)
			return err;
	}
	add_early_randomness(rng);
	return 0;
}

void
hwrng_cleanup(hwrng *rng)
{
	if (rng && rng->cleanup)
		rng->cleanup(rng);
}

int
hwrng_dev_open(inode *, file *f)
{
	if ((f->flags & O_ACCMODE) != O_RDONLY)
		return -EINVAL;
	return 0;
}

// Copies from the shared buffer, refilling it when empty, until size is met. The mutex is released
// on every round so that other readers, a switch or an unregistration can get in between. An error
// is reported only if nothing was copied; otherwise the short count is returned.
ssize_t
hwrng_dev_read(file *f, user_ptr<char> buf, size_t size, s64 *)
{
	ssize_t copied = 0;
	int err = 0;
	while (size) {
		if (mutex_lock_interruptible(&rng_mutex)) {
			err = -ERESTARTSYS;
			break;
		}
		if (!current_rng) {
			mutex_unlock(&rng_mutex);
			err = -ENODEV;
			break;
		}
		if (!data_avail) {
			const int n = rng_get_data(current_rng, rng_buffer, RNG_BUFFER_SIZE,
						   !(f->flags & O_NONBLOCK));
			if (n < 0) {
				mutex_unlock(&rng_mutex);
				err = n;
				break;
			}
			data_avail = size_t(n);
		}
		if (!data_avail) {
			if (f->flags & O_NONBLOCK) {
				mutex_unlock(&rng_mutex);
				err = -EAGAIN;
				break;
			}
		} else {
			const size_t take = size < data_avail ? size : data_avail;
			// Counted out before the copy, so bytes are not offered again even if the copy fails.
			// With 32 available, a read of 8 gets bytes 24 to 31 and leaves 24.
			data_avail -= take;
			if (copy_to_user(user_ptr<void>(buf.unsafe_address() + uintptr_t(copied)),
					 rng_buffer + data_avail, take)) {
				mutex_unlock(&rng_mutex);
				err = -EFAULT;
				break;
			}
			size -= take;
			copied += ssize_t(take);
		}
		mutex_unlock(&rng_mutex);
		if (need_resched())
			(void)schedule_timeout_interruptible(1);
		if (signal_pending(get_current())) {
			err = -ERESTARTSYS;
			break;
		}
	}
	return copied ? copied : err;
}

const file_operations rng_chrdev_ops = {
	.llseek = noop_llseek,
	.read = hwrng_dev_read,
	.open = hwrng_dev_open,
};

ssize_t
hwrng_current_show(device *, const device_file *, char *buf)
{
	if (mutex_lock_interruptible(&rng_mutex))
		return -ERESTARTSYS;
	const ssize_t len = snprintf(buf, 4096, "%s\n", current_rng ? current_rng->name : "none");
	mutex_unlock(&rng_mutex);
	return len;
}

ssize_t
hwrng_current_store(device *, const device_file *, const char *buf, size_t len)
{
	if (mutex_lock_interruptible(&rng_mutex))
		return -ERESTARTSYS;
	hwrng *found = nullptr;
	hwrng *rng;
	list_for_each_entry(rng, &rng_list, list) {
		// The name must match over the whole length written: "name\n" with its newline finds
		// nothing and gives -ENODEV.
		if (strlen(rng->name) == len && !memcmp(rng->name, buf, len)) {
			found = rng;
			break;
		}
	}
	int err = found ? 0 : -ENODEV;
	if (found && found != current_rng) {
		hwrng *old = current_rng;
		// The thread reads current_rng without the mutex, so it has to be gone before the old
		// generator is cleaned up.
		stop_fill_thread();
		err = hwrng_init(found);
		if (err) {
			// The old generator has not been cleaned up yet, so it simply continues, and its
			// thread is started again if it has a quality.
			set_current_rng(old);
		} else {
			hwrng_cleanup(old);
			// Drops bytes left over from the old generator, so that later reads return only the
			// new one's.
			data_avail = 0;
			set_current_rng(found);
		}
	}
	mutex_unlock(&rng_mutex);
	return err ? err : ssize_t(len);
}

ssize_t
hwrng_available_show(device *, const device_file *, char *buf)
{
	if (mutex_lock_interruptible(&rng_mutex))
		return -ERESTARTSYS;
	size_t len = 0;
	buf[0] = '\0';
	hwrng *rng;
	list_for_each_entry(rng, &rng_list, list) {
		const size_t n = strlen(rng->name);
		// Keeps room for the space after this name and the final newline within the 4096-byte
		// buffer; names that do not fit are left out.
		if (len + n + 2 >= 4096)
			break;
		memcpy(buf + len, rng->name, n);
		len += n;
		buf[len++] = ' ';
	}
	buf[len++] = '\n';
	mutex_unlock(&rng_mutex);
	return ssize_t(len);
}

} // namespace

const device_file rng_current_file = {{"rng_current", 0644}, hwrng_current_show,
				      hwrng_current_store};
const device_file rng_available_file = {{"rng_available", 0444}, hwrng_available_show, nullptr};

namespace {

// Makes the device first, since the files hang on its this_device, and undoes the finished steps
// in reverse if one fails.
int
register_miscdev()
{
	int err = misc_register(&rng_miscdev);
	if (err)
		return err;
	err = device_create_file(rng_miscdev.this_device, &rng_current_file);
	if (!err) {
		err = device_create_file(rng_miscdev.this_device, &rng_available_file);
		if (!err)
			return 0;
		device_remove_file(rng_miscdev.this_device, &rng_current_file);
	}
	(void)misc_deregister(&rng_miscdev);
	return err;
}

void
unregister_miscdev()
{
	device_remove_file(rng_miscdev.this_device, &rng_available_file);
	device_remove_file(rng_miscdev.this_device, &rng_current_file);
	(void)misc_deregister(&rng_miscdev);
}

// Both buffers are kept once allocated, so later registrations find them and do nothing. If the
// second allocation fails, the first is given back.
int
allocate_buffers()
{
	if (!rng_buffer) {
		rng_buffer = static_cast<u8 *>(kmalloc(RNG_BUFFER_SIZE, GFP_KERNEL));
		if (!rng_buffer)
			return -ENOMEM;
	}
	if (!rng_fillbuf) {
		rng_fillbuf = static_cast<u8 *>(kmalloc(RNG_BUFFER_SIZE, GFP_KERNEL));
		if (!rng_fillbuf) {
			kfree(rng_buffer);
			rng_buffer = nullptr;
			return -ENOMEM;
		}
	}
	return 0;
}

} // namespace

misc_entry rng_miscdev = {
	.minor = HWRNG_MINOR,
	.name = "hw_random",
	.fops = &rng_chrdev_ops,
	.nodename = "hwrng",
};

task_struct *
hwrng_fill_task()
{
	return hwrng_fill;
}

// Fails with -EINVAL without a name or a read method and with -EEXIST for a name already taken.
// The generator joins the list last, so a failure leaves the list as it was.
int
hwrng_register(hwrng *rng)
{
	if (!rng->name || (!rng->data_read && !rng->read))
		return -EINVAL;
	mutex_lock(&rng_mutex);
	int err = allocate_buffers();
	if (err)
		goto out;
	hwrng *other;
	list_for_each_entry(other, &rng_list, list) {
		if (!strcmp(other->name, rng->name)) {
			err = -EEXIST;
			goto out;
		}
	}
	// With no current generator, the new one takes the role and the device is made for it.
	if (!current_rng) {
		err = hwrng_init(rng);
		if (err)
			goto out;
		set_current_rng(rng);
		err = register_miscdev();
		if (err) {
			stop_fill_thread();
			hwrng_cleanup(rng);
			current_rng = nullptr;
			goto out;
		}
	} else if (!rng->init) {
		// Seeds the pools from a new generator now; one with init is set up only when
		// it becomes current.
		add_early_randomness(rng);
	}
	list_add_tail(&rng->list, &rng_list);
out:
	mutex_unlock(&rng_mutex);
	return err;
}

void
hwrng_unregister(hwrng *rng)
{
	mutex_lock(&rng_mutex);
	// Taken off the list first, so that the search for a successor below cannot choose the
	// generator that is leaving.
	list_del(&rng->list);
	if (current_rng == rng) {
		stop_fill_thread();
		hwrng_cleanup(rng);
		current_rng = nullptr;
		data_avail = 0;
		if (!list_empty(&rng_list)) {
			hwrng *last = list_last_entry(&rng_list, hwrng, list);
			// If the successor's init fails, no generator is current and reads return -ENODEV.
			if (!hwrng_init(last))
				set_current_rng(last);
		}
	}
	if (list_empty(&rng_list)) {
		unregister_miscdev();
		stop_fill_thread();
	}
	mutex_unlock(&rng_mutex);
}

} // namespace kernel

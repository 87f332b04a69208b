// The terminal layer's side of the console: the fixed nodes 5:0 /dev/tty and 5:1
// /dev/console with their class devices, the redirection of console output to another
// file (request 0x80047478), and the console device's "active" attribute, which lists the
// enabled consoles.
//
// Locks: redirect_lock guards console_redirect_file; the console lock guards the console
// list that "active" walks.
#include <kernel/cred/capability.h>
#include <kernel/device/cdev.h>
#include <kernel/device/device.h>
#include <kernel/errno.h>
#include <kernel/file/file.h>
#include <kernel/file/read_write.h>
#include <kernel/fs/fs.h>
#include <kernel/fstypes/sysfs.h>
#include <kernel/locking/mutex.h>
#include <kernel/printk/console.h>
#include <kernel/printk/panic.h>
#include <kernel/tty/tty.h>
#include <kernel/tty/tty_console.h>
#include <kernel/tty/tty_ldisc.h>
#include <kernel/tty/tty_termios.h>
#include <lib/compiler.h>
#include <lib/err.h>
#include <lib/text/vsprintf.h>
#include <uapi/capability.h>

namespace kernel {

namespace {

constexpr int active_consoles_max = 16;

mutex redirect_lock = MUTEX_INITIALIZER(redirect_lock);
file *console_redirect_file;	// holds a file reference

cdev tty_cdev;
cdev console_cdev;
device *console_device;

ssize_t
tty_console_redirect_write(file *f, user_ptr<const char> buf, size_t count, s64 *pos)
{
	mutex_lock(&redirect_lock);
	file *redirect = console_redirect_file ? get_file(console_redirect_file) : nullptr;
	mutex_unlock(&redirect_lock);
	if (!redirect)
		return tty_write(f, buf, count, pos);
	ssize_t result = vfs_write(redirect, buf, count, &redirect->pos);
	fput(redirect);
	return result;
}

// The name a console shows in "active": its terminal line when it has one.
int
console_active_name(console *con, char *buf, size_t size)
{
	int index = 0;
	tty_driver *driver = con->device(con, &index);
	if (driver && (con->index > 0 || driver->major != 4)) {
		char name[64];
		tty_format_line_name(driver, index, name, sizeof name);
		return snprintf(buf, size, "%s", name);
	}
	return snprintf(buf, size, "%s%d", con->name, con->index);
}

ssize_t
console_active_show(device *, const device_file *, char *buf)
{
	console *found[active_consoles_max];
	int n = 0;
	console_lock();
	for (console *con = console_drivers; con && n < active_consoles_max; con = con->next)
		if (con->device && con->write && (con->flags & CON_ENABLED))
			found[n++] = con;
	int length = 0;
	for (int i = n - 1; i >= 0; i--) {
		length += console_active_name(found[i], buf + length, size_t(4095 - length));
		length += snprintf(buf + length, size_t(4096 - length), "%c", i ? ' ' : '\n');
	}
	console_unlock();
	return length;
}

const device_file console_active_file = {
	.attr = {"active", 0444},
	.show = console_active_show,
	.store = nullptr,
};

// 5:n: the region, the character device and the class device; panics when the node cannot
// be made, since the system has no terminal without it.
__init device *
fixed_node_register(cdev *c, u32 devt, const file_operations *ops, const char *region,
		    const char *name, const char *panic_text)
{
	cdev_init(c, ops);
	if (cdev_add(c, devt, 1) || register_chrdev_region(devt, 1, region))
		panic("%s", panic_text);
	device *dev = device_create(tty_class, nullptr, devt, nullptr, "%s", name);
	return IS_ERR(dev) ? nullptr : dev;
}

} // namespace

const file_operations console_file_ops = {
	.llseek = no_llseek,
	.read = tty_read,
	.write = tty_console_redirect_write,
	.poll = tty_poll,
	.unlocked_ioctl = tty_ioctl,
	.compat_ioctl = tty_ioctl,
	.open = tty_open,
	.release = tty_release,
	.fasync = tty_fasync,
};

int
tty_console_redirect(file *f)
{
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	mutex_lock(&redirect_lock);
	if (f->ops->write == tty_console_redirect_write) {
		file *old = console_redirect_file;
		console_redirect_file = nullptr;
		mutex_unlock(&redirect_lock);
		if (old)
			fput(old);
		return 0;
	}
	if (console_redirect_file) {
		mutex_unlock(&redirect_lock);
		return -EBUSY;
	}
	console_redirect_file = get_file(f);
	mutex_unlock(&redirect_lock);
	return 0;
}

void
tty_console_redirect_drop(tty_struct *tty)
{
	mutex_lock(&redirect_lock);
	file *old = console_redirect_file;
	if (old && file_tty(old) == tty)
		console_redirect_file = nullptr;
	else
		old = nullptr;
	mutex_unlock(&redirect_lock);
	if (old)
		fput(old);
}

void
tty_console_active_notify()
{
	if (console_device)
		sysfs_notify(&console_device->kobj, nullptr, "active");
}

__init void
tty_console_setup_early()
{
	// The console start-up table is empty here: the serial console registers itself when
	// its driver probes.
	ldisc_register_default();
}

__init int
tty_nodes_init()
{
	(void)fixed_node_register(&tty_cdev, MKDEV(5, 0), &tty_file_ops, "/dev/tty", "tty",
				  "Couldn't register /dev/tty driver\n");
	console_device = fixed_node_register(&console_cdev, MKDEV(5, 1), &console_file_ops,
					     "/dev/console", "console",
					     "Couldn't register /dev/console driver\n");
	if (console_device && device_create_file(console_device, &console_active_file))
		warn_slowpath_null("drivers/tty/tty_io", 3642);
	return 0;
}

} // namespace kernel

// Terminal drivers: allocation with their per-line tables, registration of their device
// numbers and line nodes (class devices in the class "tty"), the last reference that frees
// them, the lookup of a driver by device number, and line names.
//
// Locks: tty_mutex guards tty_driver_list. Everything here may sleep.
#include <kernel/device/cdev.h>
#include <kernel/device/device.h>
#include <kernel/device/device_class.h>
#include <kernel/errno.h>
#include <kernel/fs/fs.h>
#include <kernel/fstypes/proc_fs.h>
#include <kernel/init/initcall.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/printk.h>
#include <kernel/tty/tty.h>
#include <lib/compiler.h>
#include <lib/err.h>
#include <lib/text/vsprintf.h>

namespace kernel {

list_link tty_driver_list = {&tty_driver_list, &tty_driver_list};
mutex tty_mutex = MUTEX_INITIALIZER(tty_mutex);

device_class *tty_class;

namespace {

template <typename T>
T *
table_alloc(unsigned count)
{
	size_t bytes;
	if (__builtin_mul_overflow(size_t(count), sizeof(T), &bytes))
		return nullptr;
	return static_cast<T *>(kzalloc(bytes, GFP_KERNEL));
}

u32
driver_base(const tty_driver *driver)
{
	return MKDEV(u32(driver->major), u32(driver->minor_start));
}

void
driver_tables_free(tty_driver *driver)
{
	kfree(driver->cdevs);
	kfree(driver->ports);
	kfree(driver->termios);
	kfree(driver->ttys);
	kfree(driver);
}

// Pseudo-terminal lines are named by the old BSD scheme: a letter for each block of 16 and a
// hexadecimal digit within it.
void
pty_line_name(const tty_driver *driver, int index, char *buf, unsigned size)
{
	static const char letters[] = "pqrstuvwxyzabcde";
	unsigned n = unsigned(index + driver->name_base) % 256;
	const char *prefix = driver->subtype == PTY_TYPE_SLAVE ? "tty" : driver->name;
	snprintf(buf, size, "%s%c%x", prefix, letters[n / 16], n % 16);
}

void
line_cdev_init(tty_driver *driver, cdev *c)
{
	cdev_init(c, &tty_file_ops);
	c->owner = driver->owner;
}

// Node modes: /dev/tty and /dev/ptmx are for everyone.
char *
tty_node_mode(device *dev, u16 *mode)
{
	if (mode && (dev->devt == MKDEV(5, 0) || dev->devt == MKDEV(5, 2)))
		*mode = 0666;
	return nullptr;
}

__init int
tty_class_setup()
{
	tty_class = class_create(nullptr, "tty");
	if (IS_ERR(tty_class))
		return int(PTR_ERR(tty_class));
	tty_class->devnode = tty_node_mode;
	return 0;
}

void
driver_last_put(kref *k)
{
	tty_driver *driver = container_of(k, tty_driver, kref);
	if (driver->flags & TTYDRV_REGISTERED) {
		proc_tty_driver_unregister_hook(driver);
		for (unsigned i = 0; i < driver->num; i++) {
			if (driver->termios) {
				kfree(driver->termios[i]);
				driver->termios[i] = nullptr;
			}
			if (!(driver->flags & TTYDRV_OWN_NODES))
				tty_unregister_device(driver, i);
		}
		if (driver->flags & TTYDRV_ONE_CDEV)
			cdev_del(&driver->cdevs[0]);
	}
	driver->magic = 0;
	driver_tables_free(driver);
}

} // namespace

postcore_initcall(tty_class_setup);

tty_driver *
__tty_alloc_driver(unsigned lines, module *owner, unsigned long flags)
{
	if (!lines || ((flags & TTYDRV_UNNUMBERED) && lines > 1))
		return static_cast<tty_driver *>(ERR_PTR(-EINVAL));
	auto *driver = static_cast<tty_driver *>(kzalloc(sizeof(tty_driver), GFP_KERNEL));
	if (!driver)
		return static_cast<tty_driver *>(ERR_PTR(-ENOMEM));
	kref_init(&driver->kref);
	driver->magic = TTY_DRIVER_MAGIC;
	driver->num = lines;
	driver->owner = owner;
	driver->flags = flags;
	list_init(&driver->tty_drivers);
	bool failed = false;
	if (!(flags & TTYDRV_DEVPTS_LINES)) {
		driver->ttys = table_alloc<tty_struct *>(lines);
		driver->termios = table_alloc<termios *>(lines);
		failed = !driver->ttys || !driver->termios;
	}
	if (!(flags & TTYDRV_ONE_CDEV)) {
		driver->ports = table_alloc<tty_port *>(lines);
		driver->cdevs = table_alloc<cdev>(lines);
		failed = failed || !driver->ports || !driver->cdevs;
	} else {
		driver->cdevs = table_alloc<cdev>(1);
		failed = failed || !driver->cdevs;
	}
	if (failed) {
		driver_tables_free(driver);
		return static_cast<tty_driver *>(ERR_PTR(-ENOMEM));
	}
	return driver;
}

__init void
tty_set_operations(tty_driver *driver, const tty_driver_operations *ops)
{
	driver->ops = ops;
}

void
tty_driver_kref_put(tty_driver *driver)
{
	kref_put(&driver->kref, driver_last_put);
}

__init int
tty_register_driver(tty_driver *driver)
{
	int error;
	u32 base;
	if (!driver->major) {
		error = alloc_chrdev_region(&base, unsigned(driver->minor_start), driver->num,
					    driver->name);
		if (!error) {
			driver->major = int(MAJOR(base));
			driver->minor_start = int(MINOR(base));
		}
	} else {
		base = driver_base(driver);
		error = register_chrdev_region(base, driver->num, driver->name);
	}
	if (error)
		return error;

	if (driver->flags & TTYDRV_ONE_CDEV) {
		line_cdev_init(driver, &driver->cdevs[0]);
		error = cdev_add(&driver->cdevs[0], base, driver->num);
		if (error) {
			unregister_chrdev_region(base, driver->num);
			return error;
		}
	}

	mutex_lock(&tty_mutex);
	list_add(&driver->tty_drivers, &tty_driver_list);
	mutex_unlock(&tty_mutex);

	if (!(driver->flags & TTYDRV_OWN_NODES)) {
		for (unsigned i = 0; i < driver->num; i++) {
			device *dev = tty_register_device(driver, i, nullptr);
			if (!IS_ERR(dev))
				continue;
			error = int(PTR_ERR(dev));
			while (i--)
				tty_unregister_device(driver, i);
			mutex_lock(&tty_mutex);
			list_del_init(&driver->tty_drivers);
			mutex_unlock(&tty_mutex);
			if (driver->flags & TTYDRV_ONE_CDEV)
				cdev_del(&driver->cdevs[0]);
			unregister_chrdev_region(base, driver->num);
			return error;
		}
	}
	driver->flags |= TTYDRV_REGISTERED;
	proc_tty_driver_register_hook(driver);
	return 0;
}

int
tty_unregister_driver(tty_driver *driver)
{
	unregister_chrdev_region(driver_base(driver), driver->num);
	mutex_lock(&tty_mutex);
	list_del_init(&driver->tty_drivers);
	mutex_unlock(&tty_mutex);
	return 0;
}

void
tty_format_line_name(tty_driver *driver, int index, char *buf, unsigned size)
{
	if (driver->flags & TTYDRV_UNNUMBERED)
		snprintf(buf, size, "%s", driver->name);
	else
		snprintf(buf, size, "%s%d", driver->name, index + driver->name_base);
}

device *
tty_register_device_attr(tty_driver *driver, unsigned index, device *parent, void *drvdata,
			 const sysfs_attribute_set **attr_groups)
{
	if (index >= driver->num) {
		printk(KERN_ERR "Attempt to register invalid tty line number  (%d).\n", int(index));
		return static_cast<device *>(ERR_PTR(-EINVAL));
	}
	char name[64];
	if (driver->type == TTY_DRIVER_TYPE_PTY)
		pty_line_name(driver, int(index), name, sizeof name);
	else
		tty_format_line_name(driver, int(index), name, sizeof name);

	u32 devt = driver_base(driver) + index;
	bool own_cdev = !(driver->flags & TTYDRV_ONE_CDEV);
	if (own_cdev) {
		line_cdev_init(driver, &driver->cdevs[index]);
		int error = cdev_add(&driver->cdevs[index], devt, 1);
		if (error)
			return static_cast<device *>(ERR_PTR(error));
	}
	device *dev = device_create_with_groups(tty_class, parent, devt, drvdata, attr_groups,
						"%s", name);
	if (IS_ERR(dev) && own_cdev)
		cdev_del(&driver->cdevs[index]);
	return dev;
}

device *
tty_register_device(tty_driver *driver, unsigned index, device *parent)
{
	return tty_register_device_attr(driver, index, parent, nullptr, nullptr);
}

void
tty_unregister_device(tty_driver *driver, unsigned index)
{
	device_destroy(tty_class, driver_base(driver) + index);
	if (!(driver->flags & TTYDRV_ONE_CDEV))
		cdev_del(&driver->cdevs[index]);
}

tty_driver *
tty_driver_lookup_devnum(u32 dev, int *index)
{
	tty_driver *driver;
	list_for_each_entry(driver, &tty_driver_list, tty_drivers) {
		u32 base = driver_base(driver);
		if (dev < base || dev - base >= driver->num)
			continue;
		*index = int(dev - base);
		return tty_driver_kref_get(driver);
	}
	return nullptr;
}

u32
tty_devnum(const tty_struct *tty)
{
	return driver_base(tty->driver) + u32(tty->index);
}

const char *
tty_name(const tty_struct *tty, char *buf)
{
	snprintf(buf, 64, "%s", tty ? tty->name : "NULL tty");
	return buf;
}

tty_struct *
tty_pair_get_tty(tty_struct *tty)
{
	bool master = tty->driver->type == TTY_DRIVER_TYPE_PTY &&
		      tty->driver->subtype == PTY_TYPE_MASTER;
	return master ? tty->link : tty;
}

tty_struct *
tty_pair_get_pty(tty_struct *tty)
{
	bool master = tty->driver->type == TTY_DRIVER_TYPE_PTY &&
		      tty->driver->subtype == PTY_TYPE_MASTER;
	return master ? tty : tty->link;
}

} // namespace kernel

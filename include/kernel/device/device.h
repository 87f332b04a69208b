// Devices: the record every piece of hardware or pseudo-hardware is known by. A device embeds
// a kobject of the "devices" kset, so each added device is a directory under /sys/devices,
// placed under its parent's directory (or its bus's root device, a class directory or
// "virtual"), with a "uevent" file, a "dev" file and /sys/dev link when it has a number, and
// uevents that carry its keys. Subsystems embed a device in their own records (PCI, AMBA,
// platform, terminals ...) or have one allocated by device_create.
//
// References: device_initialize leaves one reference; get_device/put_device change it and
// the last put releases the managed resources and calls the release callback (the device's,
// else its kind's, else its class's). An added device holds a reference on its parent.
// The device lock is held around probe, unbind, online/offline and shutdown, parent first.
// All calls may sleep unless said otherwise.
#pragma once

#include <stdarg.h>

#include <kernel/device/kobject.h>
#include <kernel/klist.h>
#include <kernel/locking/mutex.h>
#include <kernel/types.h>
#include <lib/list.h>

namespace kernel {

struct bus_type;
struct device;
struct device_class;
struct device_driver;
struct device_node;
struct dma_coherent_mem;
struct module;

// What device_add allocates: the lists a device is on, kept out of the embedded record so
// that owners need not see them.
struct device_membership {
	klist children;			// holds a reference on every child
	klist_node knode_parent;
	klist_node knode_driver;
	klist_node knode_bus;
	list_link deferred_probe;	// empty when not deferred
	device *dev;
};

// A kind of device within its bus or class. Every member may be null.
struct device_kind {
	const char *name;		// DEVTYPE
	const sysfs_attribute_set **groups;
	int (*uevent)(device *dev, uevent_environment *env);
	char *(*devnode)(device *dev, u16 *mode, u32 *uid, u32 *gid);
	void (*release)(device *dev);
	const void *pm;			// power-management operations, not called here
};

// A file of a device's directory: show fills at most one page and returns its length,
// store returns the bytes consumed; either returns a negative error and either may be null
// (the file then answers -EIO).
struct device_file {
	sysfs_attribute attr;
	ssize_t (*show)(device *dev, const device_file *file, char *buf);
	ssize_t (*store)(device *dev, const device_file *file, const char *buf, size_t count);
};

// The generic value files: a device_file with the variable it shows and stores.
struct device_file_ext {
	device_file file;
	void *var;
};

// Offline flags.
constexpr unsigned DEVICE_OFFLINE_DISABLED = 1u << 0;
constexpr unsigned DEVICE_OFFLINE = 1u << 1;

struct device {
	device *parent;
	device_membership *membership;
	kobject kobj;
	const char *init_name;		// consumed by device_add
	const device_kind *type;
	mutex lock;			// probe, unbind, online/offline, shutdown
	bus_type *bus;
	device_driver *driver;
	void *platform_data;
	void *driver_data;
	bool power_initialized;
	u64 *dma_mask;
	u64 coherent_dma_mask;
	list_link dma_pools;
	dma_coherent_mem *dma_mem;
	device_node *of_node;
	u32 devt;			// major:12, minor:20; 0 means no node
	u32 id;				// instance within the bus ("%s%u" with its prefix)
	list_link devres_head;		// managed resources, oldest first
	klist_node knode_class;
	device_class *class_;
	const sysfs_attribute_set **groups;
	void (*release)(device *dev);
	unsigned offline_flags;		// DEVICE_OFFLINE_* bits
};

inline device *
kobj_to_dev(kobject *kobj)
{
	return reinterpret_cast<device *>(reinterpret_cast<char *>(kobj) -
					  __builtin_offsetof(device, kobj));
}

// The device's name (its kobject's).
[[nodiscard]] const char *dev_name(const device *dev);

inline void *
dev_get_drvdata(const device *dev)
{
	return dev->driver_data;
}

inline void
dev_set_drvdata(device *dev, void *data)
{
	dev->driver_data = data;
}

inline void *
dev_get_platdata(const device *dev)
{
	return dev->platform_data;
}

inline bool
device_is_registered(const device *dev)
{
	return dev->kobj.state & KOBJ_STATE_IN_SYSFS;
}

inline void
device_lock(device *dev) ACQUIRE(dev->lock)
{
	mutex_lock(&dev->lock);
}

inline void
device_unlock(device *dev) RELEASE(dev->lock)
{
	mutex_unlock(&dev->lock);
}

// The device's lock for the guard's scope.
class SCOPED_CAPABILITY device_guard {
public:
	explicit device_guard(device *dev) ACQUIRE(dev->lock) : dev_(dev) { device_lock(dev_); }
	~device_guard() RELEASE() { device_unlock(dev_); }
	device_guard(const device_guard &) = delete;
	device_guard &operator=(const device_guard &) = delete;

private:
	device *dev_;
};

// The parent's lock, where the device has a parent, for the guard's scope. Unchecked inside:
// the lock is taken only when there is a parent, which the analysis cannot follow; to
// callers it is the parent's lock.
class SCOPED_CAPABILITY device_parent_guard {
public:
	explicit device_parent_guard(device *dev)
		ACQUIRE(dev->parent->lock) NO_THREAD_SAFETY_ANALYSIS
		: parent_(dev->parent)
	{
		if (parent_)
			device_lock(parent_);
	}
	~device_parent_guard() RELEASE() NO_THREAD_SAFETY_ANALYSIS
	{
		if (parent_)
			device_unlock(parent_);
	}
	device_parent_guard(const device_parent_guard &) = delete;
	device_parent_guard &operator=(const device_parent_guard &) = delete;

private:
	device *parent_;
};

// Life cycle.
void device_initialize(device *dev);
[[nodiscard]] int device_add(device *dev);
// device_initialize then device_add; on failure the caller still drops its reference.
[[nodiscard]] int device_register(device *dev);
void device_del(device *dev);
void device_unregister(device *dev);
device *get_device(device *dev);
void put_device(device *dev);
[[nodiscard]] int dev_set_name(device *dev, const char *fmt, ...)
	__attribute__((format(printf, 2, 3)));
[[nodiscard]] int device_rename(device *dev, const char *new_name);
// order is ignored.
[[nodiscard]] int device_move(device *dev, device *new_parent, int order);

// Children: the first non-zero result of fn; the first child match accepts, with a
// reference the caller drops.
[[nodiscard]] int device_for_each_child(device *parent, void *data,
					int (*fn)(device *child, void *data));
[[nodiscard]] device *device_find_child(device *parent, void *data,
					int (*match)(device *child, void *data));

// Device files. device_create_file: 0 or an error (0 for a null device); it warns when the
// mode has write bits but no store, or read bits but no show, and creates the file anyway.
[[nodiscard]] int device_create_file(device *dev, const device_file *file);
void device_remove_file(device *dev, const device_file *file);
// From a store of that very file: whether this call removed it.
bool device_remove_file_self(device *dev, const device_file *file);
[[nodiscard]] int device_create_bin_file(device *dev, const sysfs_binary_attribute *attr);
void device_remove_bin_file(device *dev, const sysfs_binary_attribute *attr);
// Generic value files over device_file_ext::var (unsigned long, int, bool). Stores accept
// any radix prefix and return the full count, or -EINVAL when nothing parses.
[[nodiscard]] ssize_t device_show_ulong(device *dev, const device_file *file, char *buf);
[[nodiscard]] ssize_t device_store_ulong(device *dev, const device_file *file, const char *buf,
					 size_t count);
[[nodiscard]] ssize_t device_show_int(device *dev, const device_file *file, char *buf);
[[nodiscard]] ssize_t device_store_int(device *dev, const device_file *file, const char *buf,
				       size_t count);
[[nodiscard]] ssize_t device_show_bool(device *dev, const device_file *file, char *buf);
[[nodiscard]] ssize_t device_store_bool(device *dev, const device_file *file, const char *buf,
					size_t count);

// Class devices with a device number, allocated here and freed when released.
[[nodiscard]] device *device_create(device_class *cls, device *parent, u32 devt, void *drvdata,
				    const char *fmt, ...) __attribute__((format(printf, 5, 6)));
[[nodiscard]] device *device_create_vargs(device_class *cls, device *parent, u32 devt,
					  void *drvdata, const char *fmt, va_list args)
	__attribute__((format(printf, 5, 0)));
[[nodiscard]] device *device_create_with_groups(device_class *cls, device *parent, u32 devt,
						void *drvdata, const sysfs_attribute_set **groups,
						const char *fmt, ...)
	__attribute__((format(printf, 6, 7)));
void device_destroy(device_class *cls, u32 devt);

// Root devices: a device directly under /sys/devices, optionally linked to its module.
[[nodiscard]] device *__root_device_register(const char *name, module *owner);
[[nodiscard]] inline device *
root_device_register(const char *name)
{
	return __root_device_register(name, nullptr);
}
void root_device_unregister(device *root);

// The "devices" kset (/sys/devices), the "dev" object (/sys/dev) and its "block" and "char"
// children: set up by devices_init at driver-model start-up.
extern kset *devices_kset;
extern kobject *dev_kobj;
extern kobject *sysfs_dev_char_kobj;
extern kobject *sysfs_dev_block_kobj;
// Creates them: 0 or -ENOMEM.
[[nodiscard]] int devices_init();
// The device's uevent keys (the "devices" kset's callback), for buses and classes that
// build their own events.
extern const kset_event_callbacks device_uevent_ops;
extern const ktype device_ktype;
// /sys/devices/virtual, created on first use.
[[nodiscard]] kobject *virtual_device_parent(device *dev);

// Device messages: "<driver> <device>: text", with the device's identity attached to the log
// record. dev_driver_string: the driver's name, else the bus's, else the class's, else "".
[[nodiscard]] const char *dev_driver_string(const device *dev);
int dev_vprintk_emit(int level, const device *dev, const char *fmt, va_list args)
	__attribute__((format(printf, 3, 0)));
int dev_printk_emit(int level, const device *dev, const char *fmt, ...)
	__attribute__((format(printf, 3, 4)));
void dev_printk(const char *level, const device *dev, const char *fmt, ...)
	__attribute__((format(printf, 3, 4)));
void dev_emerg(const device *dev, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void dev_alert(const device *dev, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void dev_crit(const device *dev, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void dev_err(const device *dev, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void dev_warn(const device *dev, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void dev_notice(const device *dev, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void _dev_info(const device *dev, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
#define dev_info(dev, ...) ::kernel::_dev_info(dev, __VA_ARGS__)

// Hot-plug state: 0 done, 1 already so, or a negative error (EPERM, EBUSY, the bus's).
[[nodiscard]] int device_take_offline(device *dev);
[[nodiscard]] int device_bring_online(device *dev);

// Quiesces every device, newest first (children before parents), at restart, halt and
// power-off.
void device_shutdown_all();

} // namespace kernel

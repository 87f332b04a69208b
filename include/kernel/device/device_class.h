// Classes: devices grouped by what they do for user space (terminals, memory devices, GPIO
// lines ...) rather than by how they are attached. A registered class is the directory
// /sys/class/<name>, which links to the directory of every device of the class; the class
// decides where its devices' number links go (/sys/dev/char unless it names another
// directory), may add uevent keys, name device nodes and tag its devices' directories with
// a namespace. Class watchers (class_watcher) are told of every device that enters or
// leaves a class.
//
// All calls may sleep (process context only).
#pragma once

#include <kernel/fstypes/sysfs.h>
#include <kernel/klist.h>
#include <kernel/types.h>
#include <lib/list.h>

namespace kernel {

struct device;
struct device_kind;
struct kobject;
struct kobject_namespace_ops;
struct module;
struct subsystem_record;
struct sysfs_attribute_set;
struct uevent_environment;
struct class_file;

struct device_class {
	const char *name;			// /sys/class/<name>; SUBSYSTEM of busless devices
	module *owner;
	const class_file *class_attrs;		// terminated by an entry without a name; may be null
	const sysfs_attribute_set **dev_groups;	// null-terminated, may be null
	kobject *dev_kobj;			// device-number links; null: /sys/dev/char

	int (*dev_uevent)(device *dev, uevent_environment *env);	// may be null
	char *(*devnode)(device *dev, u16 *mode);	// allocated node name, or null
	void (*class_release)(device_class *cls);	// may be null
	void (*dev_release)(device *dev);		// for devices without a release
	int (*suspend)(device *dev, int state);		// not called in this system
	int (*resume)(device *dev);			// not called in this system

	const kobject_namespace_ops *ns_type;		// may be null
	const void *(*namespace_tag)(device *dev);	// a device's tag when ns_type is set
	const void *pm;					// not called in this system

	subsystem_record *p;			// set by registration
};

// A file of /sys/class/<name>: show fills at most one page and returns its length, store
// returns the bytes consumed; either may be null (the file answers -EIO). The string variant
// shows its text with show_class_attr_string.
struct class_file {
	sysfs_attribute attr;
	ssize_t (*show)(device_class *cls, const class_file *file, char *buf);
	ssize_t (*store)(device_class *cls, const class_file *file, const char *buf,
			 size_t count);
};

struct class_file_string {
	class_file file;
	const char *str;
};

// Told of every device that enters or leaves the class; either callback may be null.
struct class_watcher {
	list_link node;
	device_class *cls;
	int (*add_dev)(device *dev, class_watcher *watcher);
	void (*remove_dev)(device *dev, class_watcher *watcher);
};

// A walk over a class's devices that tolerates their removal.
struct class_dev_iter {
	klist_iter ki;
	const device_kind *type;
};

// A compatibility directory under /sys/class.
struct class_compat_dir {
	kobject *kobj;
};

// 0 or a negative error. key is unused (lock-class key of debugging builds).
[[nodiscard]] int __class_register(device_class *cls, void *key);
[[nodiscard]] inline int
class_register(device_class *cls)
{
	return __class_register(cls, nullptr);
}
void class_unregister(device_class *cls);
// An allocated class, registered, freed by its release; an error pointer on failure.
[[nodiscard]] device_class *__class_create(module *owner, const char *name, void *key);
[[nodiscard]] inline device_class *
class_create(module *owner, const char *name)
{
	return __class_create(owner, name, nullptr);
}
// For classes of __class_create; null and error pointers are ignored.
void class_destroy(device_class *cls);

[[nodiscard]] int class_create_file_ns(device_class *cls, const class_file *file, const void *ns);
void class_remove_file_ns(device_class *cls, const class_file *file, const void *ns);
[[nodiscard]] inline int
class_create_file(device_class *cls, const class_file *file)
{
	return class_create_file_ns(cls, file, nullptr);
}
inline void
class_remove_file(device_class *cls, const class_file *file)
{
	class_remove_file_ns(cls, file, nullptr);
}

// Walk of the class's devices in list order, after start when given, only of kind type
// when type is not null.
void class_dev_iter_init(class_dev_iter *iter, device_class *cls, device *start,
			 const device_kind *type);
[[nodiscard]] device *class_dev_iter_next(class_dev_iter *iter);
void class_dev_iter_exit(class_dev_iter *iter);
// The first non-zero result of fn, or 0; -EINVAL for a null or unregistered class.
[[nodiscard]] int class_for_each_device(device_class *cls, device *start, void *data,
					int (*fn)(device *dev, void *data));
// The first device match accepts, with a reference the caller drops, or null.
[[nodiscard]] device *class_find_device(device_class *cls, device *start, const void *data,
					int (*match)(device *dev, const void *data));

// 0, or -ENODEV for a null watcher or one without a class.
[[nodiscard]] int class_interface_register(class_watcher *watcher);
void class_interface_unregister(class_watcher *watcher);

[[nodiscard]] ssize_t show_class_attr_string(device_class *cls, const class_file *file, char *buf);

[[nodiscard]] class_compat_dir *class_compat_register(const char *name);
void class_compat_unregister(class_compat_dir *compat);
[[nodiscard]] int class_compat_create_link(class_compat_dir *compat, device *dev,
					   device *device_link);
void class_compat_remove_link(class_compat_dir *compat, device *dev, device *device_link);

// The "class" kset (/sys/class), made at driver-model start-up: 0 or -ENOMEM.
[[nodiscard]] int classes_init();

} // namespace kernel

// /sys/module: one directory per module with a "uevent" file and a "parameters" directory
// holding one file per parameter that has a file mode. Built-in parameters are published at
// the "subsys" level: "printk.time" becomes /sys/module/printk/parameters/time, a name
// without a module prefix goes under /sys/module/kernel.
//
// A parameter file reads through the type's get and writes through its set, both under the
// parameter lock. The group of a module grows by one attribute per parameter; it is removed
// and made again around each growth, because the attribute array moves.
#include <kernel/device/kobject.h>
#include <kernel/errno.h>
#include <kernel/fstypes/sysfs.h>
#include <kernel/init/initcall.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/module/module_sysfs.h>
#include <kernel/module/moduleparam.h>
#include <kernel/printk/printk.h>
#include <kernel/printk/taint.h>
#include <kernel/sched/completion.h>
#include <lib/compiler.h>
#include <lib/string.h>

namespace kernel {

struct param_attribute {
	module_attribute mattr;
	const kernel_param *param;
};

// The "parameters" group: count attributes and the null-terminated pointer array the
// group lists them by.
struct module_param_group {
	sysfs_attribute_set grp;
	sysfs_attribute **pointers;
	unsigned count;
	param_attribute *attrs;
};

kset *module_kset;

namespace {

constexpr size_t PAGE_BYTES = 4096;

ssize_t
module_attr_show(kobject *kobj, sysfs_attribute *attr, char *buf)
{
	auto *mattr = reinterpret_cast<module_attribute *>(attr);
	return mattr->show ? mattr->show(mattr, to_module_sysfs_object(kobj), buf) : -EIO;
}

ssize_t
module_attr_store(kobject *kobj, sysfs_attribute *attr, const char *buf, size_t count)
{
	auto *mattr = reinterpret_cast<module_attribute *>(attr);
	return mattr->store ? mattr->store(mattr, to_module_sysfs_object(kobj), buf, count)
			    : -EIO;
}

const sysfs_ops module_sysfs_ops = {
	.show = module_attr_show,
	.store = module_attr_store,
};

// An action word sends that uevent for the module; a word that is none, or an event that
// could not be sent, is the writer's error.
ssize_t
module_uevent_store(module_attribute *, module_sysfs_object *mk, const char *buf, size_t count)
{
	kobject_action action;
	int error = kobject_parse_action(buf, count, &action);
	if (!error)
		error = kobject_uevent(&mk->kobj, action);
	return error ? error : ssize_t(count);
}

module_attribute module_uevent = {{"uevent", 0200}, nullptr, module_uevent_store};

sysfs_attribute *module_default_attrs[] = {&module_uevent.attr, nullptr};

// The loader waits for the last reference of a module it removes.
void
module_kobj_release(kobject *kobj)
{
	module_sysfs_object *mk = to_module_sysfs_object(kobj);
	if (mk->kobj_completion)
		complete(mk->kobj_completion);
}

const ktype module_ktype = {
	.release = module_kobj_release,
	.ops = &module_sysfs_ops,
	.default_attributes = module_default_attrs,
	.child_ns_type = nullptr,
	.namespace_tag = nullptr,
};

int
module_uevent_filter(kset *, kobject *kobj)
{
	return kobj->ktype == &module_ktype;
}

const kset_event_callbacks module_uevent_ops = {
	.filter = module_uevent_filter,
	.name = nullptr,
	.uevent = nullptr,
};

const kernel_param *
to_param(module_attribute *mattr)
{
	return reinterpret_cast<param_attribute *>(mattr)->param;
}

ssize_t
param_attr_read(module_attribute *mattr, module_sysfs_object *, char *buf)
{
	const kernel_param *kp = to_param(mattr);
	if (!kp->ops->get)
		return -EPERM;
	__kernel_param_lock();
	int count = kp->ops->get(buf, kp);
	__kernel_param_unlock();
	if (count > 0 && size_t(count) < PAGE_BYTES - 1) {
		buf[count++] = '\n';
		buf[count] = '\0';
	}
	return count;
}

ssize_t
param_attr_write(module_attribute *mattr, module_sysfs_object *, const char *buf, size_t count)
{
	const kernel_param *kp = to_param(mattr);
	if (!kp->ops->set)
		return -EPERM;
	// The setters may cut their text up; they get a copy of their own.
	char *text = static_cast<char *>(kmalloc(count + 1, GFP_KERNEL));
	if (!text)
		return -ENOMEM;
	memcpy(text, buf, count);
	text[count] = '\0';
	__kernel_param_lock();
	if (kp->flags & KERNEL_PARAM_FL_UNSAFE) {
		printk(KERN_WARNING "Setting dangerous option %s - tainting kernel\n", kp->name);
		add_taint(TAINT_USER, LOCKDEP_STILL_OK);
	}
	int error = kp->ops->set(text, kp);
	__kernel_param_unlock();
	// A string the setter kept (charp before the allocator, which cannot happen here) would
	// point into text; every setter copies what it keeps.
	kfree(text);
	return error ? error : ssize_t(count);
}

void
free_module_param_group(module_param_group *mp)
{
	if (!mp)
		return;
	kfree(mp->pointers);
	kfree(mp->attrs);
	kfree(mp);
}

// Grows the group by one file for kp named name; -ENOMEM frees the whole group.
int
param_sysfs_add_attribute(module_sysfs_object *mk, const kernel_param *kp, const char *name)
{
	module_param_group *mp = mk->mp;
	if (!mp) {
		mp = static_cast<module_param_group *>(kzalloc(sizeof(*mp), GFP_KERNEL));
		if (!mp)
			return -ENOMEM;
		mp->grp.name = "parameters";
		mk->mp = mp;
	}
	const unsigned count = mp->count + 1;
	auto *attrs = static_cast<param_attribute *>(krealloc(mp->attrs, count * sizeof(param_attribute),
							       GFP_KERNEL));
	if (!attrs)
		goto fail;
	mp->attrs = attrs;
	{
		auto *pointers = static_cast<sysfs_attribute **>(
			krealloc(mp->pointers, (count + 1) * sizeof(sysfs_attribute *), GFP_KERNEL));
		if (!pointers)
			goto fail;
		mp->pointers = pointers;
	}
	attrs[count - 1] = param_attribute{
		{{name, kp->perm}, param_attr_read, param_attr_write},
		kp,
	};
	mp->count = count;
	for (unsigned i = 0; i < count; i++)
		mp->pointers[i] = &attrs[i].mattr.attr;
	mp->pointers[count] = nullptr;
	mp->grp.attributes = mp->pointers;
	return 0;

fail:
	free_module_param_group(mp);
	mk->mp = nullptr;
	return -ENOMEM;
}

// The part of a built-in parameter's name before the first '.' names its module.
void
kernel_add_sysfs_param(const char *module_name, const kernel_param *kp, const char *file_name)
{
	kobject *kobj = module_sysfs_object_find_or_create(module_name);
	if (!kobj)
		return;
	module_sysfs_object *mk = to_module_sysfs_object(kobj);
	if (mk->mp)
		sysfs_remove_group(kobj, &mk->mp->grp);
	if (param_sysfs_add_attribute(mk, kp, file_name) == 0 && mk->mp &&
	    sysfs_create_group(kobj, &mk->mp->grp) != 0)
		printk(KERN_ERR "%s: cannot create the parameter file %s\n", module_name, kp->name);
	(void)kobject_uevent(kobj, KOBJ_ADD);
	kobject_put(kobj);
}

void
param_sysfs_builtin()
{
	// The module part of a name, as a short NUL-terminated copy.
	char module_name[60];
	for (const kernel_param *kp = kernel_param_table(); kp < __kernel_param_end; kp++) {
		if (!kp->perm)
			continue;
		const char *dot = strchr(kp->name, '.');
		const char *file_name = kp->name;
		if (dot) {
			size_t len = size_t(dot - kp->name);
			if (len >= sizeof(module_name))
				len = sizeof(module_name) - 1;
			memcpy(module_name, kp->name, len);
			module_name[len] = '\0';
			file_name = dot + 1;
		} else {
			strcpy(module_name, "kernel");
		}
		kernel_add_sysfs_param(module_name, kp, file_name);
	}
}

__init int
param_sysfs_setup_builtin()
{
	module_kset = kset_create_and_add("module", &module_uevent_ops, nullptr);
	if (!module_kset) {
		printk(KERN_WARNING "%s (%d): error creating kset\n", "kernel/params.c", 944);
		return -ENOMEM;
	}
	param_sysfs_builtin();
	return 0;
}
subsys_initcall(param_sysfs_setup_builtin);

} // namespace

int
module_sysfs_object_add(module_sysfs_object *mk, const char *name)
{
	mk->kobj.kset = module_kset;
	return kobject_init_and_add(&mk->kobj, &module_ktype, nullptr, "%s", name);
}

__init kobject *
module_sysfs_object_find_or_create(const char *name)
{
	if (!module_kset)
		return nullptr;
	kobject *kobj = kset_lookup_by_name(module_kset, name);
	if (kobj)
		return kobj;
	auto *mk = static_cast<module_sysfs_object *>(kzalloc(sizeof(module_sysfs_object), GFP_KERNEL));
	if (!mk)
		return nullptr;
	mk->kobj.kset = module_kset;
	int error = kobject_init_and_add(&mk->kobj, &module_ktype, nullptr, "%s", name);
	if (error) {
		kobject_put(&mk->kobj);
		printk(KERN_CRIT "Adding module '%s' to sysfs failed (%d), the system may be "
				 "unstable.\n", name, error);
		return nullptr;
	}
	// The set keeps the first reference; the caller gets one of its own, as on a find.
	return kobject_get(&mk->kobj);
}

int
module_params_sysfs_add(module_sysfs_object *mk, const kernel_param *params, unsigned count)
{
	bool added = false;
	for (unsigned i = 0; i < count; i++) {
		if (!params[i].perm)
			continue;
		int error = param_sysfs_add_attribute(mk, &params[i], params[i].name);
		if (error)
			return error;
		added = true;
	}
	if (!added)
		return 0;
	int error = sysfs_create_group(&mk->kobj, &mk->mp->grp);
	if (error) {
		free_module_param_group(mk->mp);
		mk->mp = nullptr;
	}
	return error;
}

void
module_params_sysfs_remove(module_sysfs_object *mk)
{
	if (!mk->mp)
		return;
	sysfs_remove_group(&mk->kobj, &mk->mp->grp);
	free_module_param_group(mk->mp);
	mk->mp = nullptr;
}

} // namespace kernel

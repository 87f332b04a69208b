// Kernel objects: initialisation, naming, adding to sysfs under a parent and a kset, the
// reference count with its release sequence, paths, renaming and moving.
//
// Layers: naming and the count at the top; kobject_add_internal makes the directory and the
// default attributes and is undone completely on failure; the release sequence of the last
// put sends the pending "remove" uevent, deletes the directory, then calls the ktype.
// Member lists of ksets change without a lock: callers run in process context on a
// uniprocessor kernel that is not preemptible.
#include <kernel/device/kobject.h>
#include <kernel/errno.h>
#include <kernel/fstypes/kernfs.h>
#include <kernel/fstypes/sysfs.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/printk.h>
#include <lib/string.h>
#include <lib/text/kasprintf.h>
#include <lib/text/string_const.h>
#include <lib/text/vsprintf.h>

#include "kobject_internal.h"

namespace kernel {

// Leaves name, parent, kset and ktype alone, so an owner may set the kset before or after this
// call.
void
kobject_init_internal(kobject *kobj)
{
	kref_init(&kobj->refcount);
	list_init(&kobj->entry);
	kobj->state &= ~(KOBJ_STATE_IN_SYSFS | KOBJ_STATE_ADD_SENT | KOBJ_STATE_REMOVE_SENT);
	kobj->state |= KOBJ_STATE_INITIALIZED;
}

namespace {

// The member's reference keeps the set, and with it the list head, alive for as long as the object
// is listed.
void
kset_join(kobject *kobj)
{
	if (!kobj->kset)
		return;
	kobject_get(&kobj->kset->kobj);
	list_add_tail(&kobj->entry, &kobj->kset->list);
}

void
kset_leave(kobject *kobj)
{
	if (!kobj->kset)
		return;
	// Unlink before the put: that put may be the set's last and free the list head the entry hangs
	// on.
	list_del_init(&kobj->entry);
	kobject_put(&kobj->kset->kobj);
}

// The directory and its default attributes; the directory goes again when one fails.
int
kobject_make_dir(kobject *kobj)
{
	int error = sysfs_make_kobject_dir(kobj, kobject_ns_tag(kobj));
	if (error)
		return error;
	if (kobj->ktype->default_attributes) {
		for (sysfs_attribute **attr = kobj->ktype->default_attributes; *attr; ++attr) {
			// On failure the files made so far are not removed one by one; dropping the directory
			// takes them along.
			error = sysfs_create_file_ns(kobj, *attr, nullptr);
			if (error) {
				sysfs_drop_kobject_dir(kobj);
				return error;
			}
		}
	}
	// A second hold on the node, given back by kobject_del after the directory has been dropped.
	if (kobj->node)
		kernfs_get(kobj->node);
	if (kobj->ktype->child_ns_type) {
		const kobject_namespace_ops *ops = kobj->ktype->child_ns_type(kobj);
		if (ops && kobj->node)
			kernfs_enable_ns(kobj->node);
	}
	return 0;
}

} // namespace

// On success the object holds a reference on its parent until kobject_del. An object with a kset
// but no parent therefore holds two on the set, one as member and one as child. The caller's own
// reference is untouched either way.
int
kobject_add_internal(kobject *kobj)
{
	if (!kobj)
		return -ENOENT;
	if (!kobj->name || !kobj->name[0]) {
		warn_slowpath_fmt("lib/kobject", __LINE__,
				  "kobject: (%p): attempted to be registered with empty name!\n",
				  static_cast<void *>(kobj));
		return -EINVAL;
	}
	kobject *parent = kobject_get(kobj->parent);
	if (kobj->kset) {
		if (!parent)
			parent = kobject_get(&kobj->kset->kobj);
		kset_join(kobj);
	}
	// Set before the directory is made, because kobject_ns_tag finds the tag through kobj->parent.
	kobj->parent = parent;

	int error = kobject_make_dir(kobj);
	if (error) {
		if (error == -EEXIST)
			warn_slowpath_fmt("lib/kobject", __LINE__,
					  "%s failed for %s with -EEXIST, don't try to register "
					  "things with the same name in the same directory.\n",
					  "kobject_add_internal", kobject_name(kobj));
		else
			warn_slowpath_fmt("lib/kobject", __LINE__,
					  "%s failed for %s (error: %d parent: %s)\n",
					  "kobject_add_internal", kobject_name(kobj), error,
					  parent ? kobject_name(parent) : "'none'");
		// Undoes both references in turn. The in-sysfs bit was never set, so a later last put will
		// not run kobject_del and drop them a second time.
		kset_leave(kobj);
		kobject_put(parent);
		kobj->parent = nullptr;
		return error;
	}
	kobj->state |= KOBJ_STATE_IN_SYSFS;
	return 0;
}

namespace {

int
kobject_add_varg(kobject *kobj, kobject *parent, const char *fmt, va_list args)
{
	int error = kobject_name_from_format(kobj, fmt, args);
	if (error) {
		printk(KERN_ERR "kobject: can not set name properly!\n");
		return error;
	}
	// The argument replaces whatever parent was set earlier, even when it is null;
	// kobject_add_internal then falls back to the kset's own object, if there is a kset.
	kobj->parent = parent;
	return kobject_add_internal(kobj);
}

// The release sequence of the last reference.
void
kobject_release(kref *ref)
{
	kobject *kobj = container_of(ref, kobject, refcount);
	// Type and name are read now because type->release usually frees the memory that holds the
	// object; the name is a separate allocation and is freed last.
	const ktype *type = kobj->ktype;
	const char *name = kobj->name;

	// True only when "add" went out and "remove" did not, so an owner that sent "remove" itself
	// causes no second one. It has to come before kobject_del, which clears the parent the event's
	// path is built from.
	if ((kobj->state & (KOBJ_STATE_ADD_SENT | KOBJ_STATE_REMOVE_SENT)) == KOBJ_STATE_ADD_SENT)
		(void)kobject_uevent(kobj, KOBJ_REMOVE);
	if (kobj->state & KOBJ_STATE_IN_SYSFS)
		kobject_del(kobj);
	if (type && type->release)
		type->release(kobj);
	kfree_const(name);
}

void
dynamic_kobject_release(kobject *kobj)
{
	kfree(kobj);
}

// The kobject is embedded in the kset, so the block to free is the enclosing kset.
void
dynamic_kset_release(kobject *kobj)
{
	kfree(to_kset(kobj));
}

// "DEVPATH_OLD=<path>" in a kmalloc block, or null.
char *
devpath_old_key(kobject *kobj)
{
	char *path = kobject_get_path(kobj, GFP_KERNEL);
	if (!path)
		return nullptr;
	// "DEVPATH_OLD=" is 12 characters and the NUL one more, so 15 covers them with two to spare:
	// for "/ktest-move/old" the block is 30 bytes and 28 are used.
	size_t size = strlen(path) + 15;
	char *key = static_cast<char *>(kmalloc(size, GFP_KERNEL));
	if (key)
		snprintf(key, size, "DEVPATH_OLD=%s", path);
	kfree(path);
	return key;
}

} // namespace

const ktype dynamic_kobject_type = {
	.release = dynamic_kobject_release,
	.ops = &kobj_sysfs_ops,
	.default_attributes = nullptr,
	.child_ns_type = nullptr,
	.namespace_tag = nullptr,
};

const ktype dynamic_kset_type = {
	.release = dynamic_kset_release,
	.ops = &kobj_sysfs_ops,
	.default_attributes = nullptr,
	.child_ns_type = nullptr,
	.namespace_tag = nullptr,
};

// The memory must be zeroed beforehand, since the state bits are read here before anything sets
// them. The count starts at 1, and that reference belongs to the caller.
void
kobject_init(kobject *kobj, const ktype *type)
{
	const char *error;
	if (!kobj) {
		error = "invalid kobject pointer!";
		goto fail;
	}
	if (!type) {
		error = "must have a ktype to be initialized properly!\n";
		goto fail;
	}
	if (kobj->state & KOBJ_STATE_INITIALIZED) {
		printk(KERN_ERR "kobject (%p): tried to init an initialized object, something is "
				"seriously wrong.\n", static_cast<void *>(kobj));
		dump_stack();
	}
	kobject_init_internal(kobj);
	kobj->ktype = type;
	return;
fail:
	printk(KERN_ERR "kobject (%p): %s\n", static_cast<void *>(kobj), error);
	dump_stack();
}

int
kobject_name_from_format(kobject *kobj, const char *fmt, va_list args)
{
	if (kobj->name && !fmt)
		return 0;
	// Most objects are named by one of the image's own strings: those are not copied.
	const char *name = kvasprintf_const(GFP_KERNEL, fmt, args);
	if (!name)
		return -ENOMEM;
	// A slash would make two directory levels of one name.
	if (strchr(name, '/')) {
		// A string in the image must not be written to, so it is copied first; any other result is
		// already a private block and is edited in place. "c/with/slashes" becomes
		// "c!with!slashes".
		char *copy = in_image_rodata(name) ? kstrdup(name, GFP_KERNEL) : const_cast<char *>(name);
		if (!copy)
			return -ENOMEM;
		for (char *c = copy; *c; ++c)
			if (*c == '/')
				*c = '!';
		name = copy;
	}
	// The old name goes only once the new one is complete, so a failed allocation leaves the
	// object named as before.
	kfree_const(kobj->name);
	kobj->name = name;
	return 0;
}

int
kobject_set_name(kobject *kobj, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int error = kobject_name_from_format(kobj, fmt, args);
	va_end(args);
	return error;
}

int
kobject_add(kobject *kobj, kobject *parent, const char *fmt, ...)
{
	if (!kobj)
		return -EINVAL;
	if (!(kobj->state & KOBJ_STATE_INITIALIZED)) {
		printk(KERN_ERR "kobject '%s' (%p): tried to add an uninitialized object, "
				"something is seriously wrong.\n",
		       kobject_name(kobj), static_cast<void *>(kobj));
		dump_stack();
		return -EINVAL;
	}
	va_list args;
	va_start(args, fmt);
	int error = kobject_add_varg(kobj, parent, fmt, args);
	va_end(args);
	return error;
}

// After an error the caller still owns the initial reference and ends the object with kobject_put,
// which also frees the name, rather than with a bare kfree.
int
kobject_init_and_add(kobject *kobj, const ktype *type, kobject *parent, const char *fmt, ...)
{
	kobject_init(kobj, type);
	va_list args;
	va_start(args, fmt);
	int error = kobject_add_varg(kobj, parent, fmt, args);
	va_end(args);
	return error;
}

kobject *
kobject_create_and_add(const char *name, kobject *parent)
{
	auto *kobj = static_cast<kobject *>(kzalloc(sizeof(kobject), GFP_KERNEL));
	if (!kobj)
		return nullptr;
	kobject_init(kobj, &dynamic_kobject_type);
	// Passing the name through "%s" keeps a percent sign in it from being read as a format.
	int error = kobject_add(kobj, parent, "%s", name);
	if (error) {
		printk(KERN_WARNING "%s: kobject_add error: %d\n", "kobject_create_and_add", error);
		kobject_put(kobj);
		return nullptr;
	}
	return kobj;
}

kobject *
kobject_get(kobject *kobj)
{
	if (kobj)
		kref_get(&kobj->refcount);
	return kobj;
}

// For lookups that can meet an object whose release has begun: a count of zero stays zero and the
// result is null.
kobject *
kobject_get_unless_zero(kobject *kobj)
{
	if (kobj && !kref_get_unless_zero(&kobj->refcount))
		return nullptr;
	return kobj;
}

// On the last reference kobject_release runs inside this call, so the object must not be touched
// afterwards unless another reference is held.
void
kobject_put(kobject *kobj)
{
	if (!kobj)
		return;
	if (!(kobj->state & KOBJ_STATE_INITIALIZED))
		warn_slowpath_fmt("lib/kobject", __LINE__,
				  "kobject: '%s' (%p): is not initialized, yet kobject_put() is "
				  "being called.\n", kobject_name(kobj), static_cast<void *>(kobj));
	kref_put(&kobj->refcount, kobject_release);
}

void
kobject_del(kobject *kobj)
{
	if (!kobj)
		return;
	// Kept in a local so that the put reaches the same node whatever the drop does to kobj->node.
	kernfs_node *node = kobj->node;
	if (node) {
		sysfs_drop_kobject_dir(kobj);
		kernfs_put(node);
	}
	kobj->state &= ~KOBJ_STATE_IN_SYSFS;
	kset_leave(kobj);
	// May release the parent on the spot, before this object's own release runs.
	kobject_put(kobj->parent);
	kobj->parent = nullptr;
}

// The caller frees the result with kfree. Two walks up the parents: the first adds up the lengths,
// the second writes. For ktest-a, b and "c!with!slashes" the length is 1 + 8 + 2 + 15 = 26; end
// starts at 25, the names land at 11, 9 and 1, and the last slash at 0.
char *
kobject_get_path(kobject *kobj, gfp_t gfp)
{
	size_t length = 1;	// the NUL
	for (kobject *k = kobj; k; k = k->parent) {
		if (!k->name || !k->name[0])
			return nullptr;
		length += strlen(k->name) + 1;
	}
	auto *path = static_cast<char *>(kzalloc(length, gfp));
	if (!path)
		return nullptr;
	// Fill from the end: the object's own name last.
	size_t end = length - 1;
	for (kobject *k = kobj; k; k = k->parent) {
		size_t n = strlen(k->name);
		end -= n;
		memcpy(path + end, k->name, n);
		path[--end] = '/';
	}
	return path;
}

int
kobject_rename(kobject *kobj, const char *new_name)
{
	kobj = kobject_get(kobj);
	if (!kobj)
		return -EINVAL;
	if (!kobj->parent) {
		kobject_put(kobj);
		return -EINVAL;
	}
	int error = -ENOMEM;
	// Built while the old name is still in place; afterwards the old path could no longer be
	// derived.
	char *devpath_key = devpath_old_key(kobj);
	const char *name = devpath_key ? kstrdup(new_name, GFP_KERNEL) : nullptr;
	if (name) {
		error = sysfs_rename_kobject_dir(kobj, new_name, kobject_ns_tag(kobj));
		if (!error) {
			const char *old_name = kobj->name;
			// The name changes only after the directory has, and before the event, whose DEVPATH
			// must show the new path.
			kobj->name = name;
			name = old_name;	// freed below
			char *keys[] = {devpath_key, nullptr};
			(void)kobject_uevent_env(kobj, KOBJ_MOVE, keys);
		}
	}
	// Frees whichever name lost: the old one after a rename, the unused copy after a failure.
	kfree_const(name);
	kfree(devpath_key);
	kobject_put(kobj);
	return error;
}

int
kobject_reparent(kobject *kobj, kobject *new_parent)
{
	kobj = kobject_get(kobj);
	if (!kobj)
		return -EINVAL;
	new_parent = kobject_get(new_parent);
	// Without a kset either, the new parent stays null and is passed on as such.
	if (!new_parent && kobj->kset)
		new_parent = kobject_get(&kobj->kset->kobj);

	int error = -ENOMEM;
	char *devpath_key = devpath_old_key(kobj);
	if (devpath_key) {
		error = sysfs_move_kobject_dir(kobj, new_parent, kobject_ns_tag(kobj));
		if (!error) {
			kobject *old_parent = kobj->parent;
			kobj->parent = new_parent;
			new_parent = old_parent;	// its reference is dropped below
			char *keys[] = {devpath_key, nullptr};
			(void)kobject_uevent_env(kobj, KOBJ_MOVE, keys);
		}
	}
	// After a move this drops the reference on the old parent; after a failure, the one just taken
	// on the new parent.
	kobject_put(new_parent);
	kfree(devpath_key);
	kobject_put(kobj);
	return error;
}

} // namespace kernel

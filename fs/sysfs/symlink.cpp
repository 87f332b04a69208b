// Links between kobjects' directories: a kernfs link node in the kobject's directory (or
// the sysfs root) whose text is the relative path to the target's directory.
#include <kernel/device/kobject.h>
#include <kernel/errno.h>
#include <kernel/fstypes/kernfs.h>
#include <kernel/fstypes/sysfs.h>
#include <kernel/irq/irqflags.h>
#include <lib/err.h>

#include "sysfs_internal.h"

namespace kernel {

namespace {

kernfs_node *
link_dir(kobject *kobj)
{
	return kobj ? kobj->node : sysfs_root_kn;
}

// The target's directory with a reference, or null; sysfs_drop_kobject_dir clears the
// pointer under the same lock before it removes the directory.
kernfs_node *
target_dir_get(kobject *target)
{
	irq_guard target_lock;
	kernfs_node *kn = target->node;
	kernfs_get(kn);
	return kn;
}

} // namespace

int
sysfs_link_create_in(kernfs_node *parent, kobject *target, const char *name, bool warn)
{
	kernfs_node *target_kn = target_dir_get(target);
	if (!target_kn)
		return -ENOENT;
	kernfs_node *kn = kernfs_link_create(parent, name, target_kn);
	kernfs_put(target_kn);
	if (!IS_ERR(kn))
		return 0;
	if (warn && PTR_ERR(kn) == -EEXIST)
		sysfs_warn_duplicate(parent, name);
	return int(PTR_ERR(kn));
}

int
sysfs_create_link(kobject *kobj, kobject *target, const char *name)
{
	kernfs_node *parent = link_dir(kobj);
	if (!parent)
		return -EFAULT;
	return sysfs_link_create_in(parent, target, name, true);
}

void
sysfs_remove_link(kobject *kobj, const char *name)
{
	(void)kernfs_remove_child(link_dir(kobj), name, nullptr);
}

int
sysfs_rename_link_ns(kobject *kobj, kobject *target, const char *old_name,
		     const char *new_name, const void *new_ns)
{
	kernfs_node *parent = link_dir(kobj);
	if (!parent)
		return -ENOENT;
	kernfs_node *target_kn = target_dir_get(target);
	const void *old_ns = target_kn ? target_kn->ns : nullptr;
	kernfs_put(target_kn);

	kernfs_node *kn = kernfs_find_and_get_ns(parent, old_name, old_ns);
	int err = -ENOENT;
	if (kn) {
		err = -EINVAL;
		if (kernfs_type(kn) == kernfs_flag::link && kn->link.target->priv == target)
			err = kernfs_node_rename(kn, parent, new_name, new_ns);
	}
	kernfs_put(kn);
	return err;
}

void
sysfs_drop_link_for_target(kobject *kobj, kobject *target, const char *name)
{
	kernfs_node *dir = kobj->node;
	if (!dir)
		return;
	const void *ns = nullptr;
	if (kernfs_ns_enabled(dir)) {
		kernfs_node *target_kn = target_dir_get(target);
		ns = target_kn ? target_kn->ns : nullptr;
		kernfs_put(target_kn);
	}
	(void)kernfs_remove_child(dir, name, ns);
}

} // namespace kernel

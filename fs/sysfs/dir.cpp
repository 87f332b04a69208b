// The directories of kobjects: made under the parent kobject's directory (or the sysfs
// root), renamed and moved with their kobject, and removed with everything in them. The
// kobject is the directory node's private pointer.
#include <kernel/device/kobject.h>
#include <kernel/errno.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/namei.h>
#include <kernel/fstypes/kernfs.h>
#include <kernel/fstypes/sysfs.h>
#include <kernel/irq/irqflags.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/printk.h>
#include <lib/err.h>

#include "sysfs_internal.h"

namespace kernel {

void
sysfs_warn_duplicate(kernfs_node *parent, const char *name)
{
	auto *buf = static_cast<char *>(kzalloc(PATH_MAX, GFP_KERNEL));
	const char *path = buf ? kernfs_path(parent, buf, PATH_MAX) : nullptr;
	warn_slowpath_fmt("fs/sysfs/dir", __LINE__,
			  KERN_WARNING "sysfs: cannot create duplicate filename '%s/%s'\n",
			  path ? path : "(null)", name);
	kfree(buf);
}

int
sysfs_make_kobject_dir(kobject *kobj, const void *ns)
{
	kernfs_node *parent = kobj->parent ? kobj->parent->node : sysfs_root_kn;
	if (!parent)
		return -ENOENT;
	kernfs_node *kn = kernfs_dir_create(parent, kobject_name(kobj), S_IFDIR | 0755, kobj, ns);
	if (IS_ERR(kn)) {
		if (PTR_ERR(kn) == -EEXIST)
			sysfs_warn_duplicate(parent, kobject_name(kobj));
		return int(PTR_ERR(kn));
	}
	kobj->node = kn;
	return 0;
}

void
sysfs_drop_kobject_dir(kobject *kobj)
{
	kernfs_node *kn;
	{
		// A link made to kobj from now on finds no directory.
		irq_guard target_lock;
		kn = kobj->node;
		kobj->node = nullptr;
	}
	if (!kn)
		return;
	static bool warned;
	if (kernfs_type(kn) != kernfs_flag::dir && !warned) {
		warned = true;
		warn_slowpath_null("fs/sysfs/dir", __LINE__);
	}
	kernfs_node_remove(kn);
}

int
sysfs_rename_kobject_dir(kobject *kobj, const char *new_name, const void *new_ns)
{
	kernfs_node *parent = kernfs_parent_get(kobj->node);
	const int err = kernfs_node_rename(kobj->node, parent, new_name, new_ns);
	kernfs_put(parent);
	return err;
}

int
sysfs_move_kobject_dir(kobject *kobj, kobject *new_parent, const void *new_ns)
{
	kernfs_node *kn = kobj->node;
	if (new_parent && !new_parent->node)
		return -ENOENT;
	kernfs_node *to = new_parent ? new_parent->node : sysfs_root_kn;
	return kernfs_node_rename(kn, to, kn->name, new_ns);
}

} // namespace kernel

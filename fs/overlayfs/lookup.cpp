// Looking a name up through both layers: the upper object wins; a whiteout hides the lower
// name, an opaque directory the lower directory, and an upper object of another type covers
// the lower one.
#include <kernel/errno.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/dcache/dentry.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/namei.h>
#include <kernel/locking/mutex.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/slab/slab.h>
#include <lib/err.h>

#include "overlayfs.h"

namespace kernel {

// The name in a layer directory: a positive dentry, null when absent, or an error pointer.
static dentry *
lookup_in_layer(dentry *dir, const hashed_name *name)
{
	mutex_lock(&dir->inode->i_mutex);
	dentry *d = lookup_one_len(name->name, int(name->len), dir);
	mutex_unlock(&dir->inode->i_mutex);
	if (IS_ERR(d))
		return PTR_ERR(d) == -ENOENT ? nullptr : d;
	if (!d->inode) {
		dput(d);
		return nullptr;
	}
	return d;
}

// The mark is read straight from the upper file system: the caller of a lookup need not be
// allowed to read "trusted." attributes.
static bool
is_opaque_dir(dentry *upper)
{
	inode *node = upper->inode;
	if (!S_ISDIR(node->i_mode) || !node->iops || !node->iops->getxattr)
		return false;
	char val;
	return node->iops->getxattr(upper, OVERLAY_XATTR_OPAQUE, &val, 1) == 1 && val == 'y';
}

dentry *
overlay_lookup(inode *, dentry *d, unsigned)
{
	auto *info = static_cast<overlay_dentry_info *>(
		kzalloc(sizeof(overlay_dentry_info), GFP_KERNEL));
	if (!info)
		return static_cast<dentry *>(ERR_PTR(-ENOMEM));
	auto *parent = static_cast<overlay_dentry_info *>(d->d_parent->fsdata);
	dentry *upper_dir = parent->upper;
	dentry *lower_dir = parent->lower;
	dentry *upper = nullptr;
	dentry *lower = nullptr;
	if (upper_dir) {
		upper = lookup_in_layer(upper_dir, &d->d_name);
		if (IS_ERR(upper)) {
			kfree(info);
			return upper;
		}
		if (upper && lower_dir) {
			if (overlay_is_whiteout(upper)) {
				dput(upper);
				upper = nullptr;
				info->opaque = true;
			} else if (is_opaque_dir(upper)) {
				info->opaque = true;
			}
		}
	}
	if (lower_dir && !info->opaque) {
		lower = lookup_in_layer(lower_dir, &d->d_name);
		if (IS_ERR(lower)) {
			dput(upper);
			kfree(info);
			return lower;
		}
	}
	if (upper && lower && !(S_ISDIR(upper->inode->i_mode) && S_ISDIR(lower->inode->i_mode))) {
		dput(lower);
		lower = nullptr;
		info->opaque = true;
	}
	inode *node = nullptr;
	if (dentry *real = upper ? upper : lower) {
		node = overlay_new_inode(d->sb, real->inode->i_mode, info);
		if (!node) {
			dput(upper);
			dput(lower);
			kfree(info);
			return static_cast<dentry *>(ERR_PTR(-ENOMEM));
		}
		overlay_copy_attr(real->inode, node);
	}
	info->upper = upper;
	info->lower = lower;
	d->fsdata = info;
	d_add(d, node);
	return nullptr;
}

} // namespace kernel

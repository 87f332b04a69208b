// Namespace changes through an overlay. Everything happens in the upper layer; a name whose
// lower object must stay hidden gets a whiteout, and a directory that replaces a lower one is
// opaque. Steps that would otherwise be visible half-done are built in the work directory and
// moved into place by one rename of the upper file system.
#include <kernel/errno.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/dcache/dentry.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/name_ops.h>
#include <kernel/fs/namei.h>
#include <kernel/fs/stat.h>
#include <kernel/locking/mutex.h>
#include <kernel/printk/bug.h>
#include <lib/err.h>

#include "overlayfs.h"

namespace kernel {

static dentry *
upper_parent(dentry *d)
{
	return overlay_upper_dentry(d->d_parent);
}

static void
instantiate_upper(dentry *d, dentry *upper, inode *node)
{
	overlay_version_bump(d->d_parent);
	overlay_attach_upper(d, upper);
	overlay_copy_attr(upper->inode, node);
	d_instantiate(d, node);
}

// No whiteout under the name: create straight in the upper directory.
static int
create_upper(dentry *d, inode *node, file_attrs *attrs, const char *link, dentry *hardlink)
{
	dentry *upper_dir = upper_parent(d);
	mutex_lock(&upper_dir->inode->i_mutex);
	dentry *upper = lookup_one_len(d->d_name.name, int(d->d_name.len), upper_dir);
	int err = IS_ERR(upper) ? int(PTR_ERR(upper)) : 0;
	if (!err) {
		err = overlay_create_real(upper_dir->inode, upper, attrs, link, hardlink);
		if (!err)
			instantiate_upper(d, upper, node);
		else
			dput(upper);
	}
	mutex_unlock(&upper_dir->inode->i_mutex);
	return err;
}

// Moves the object built under a temporary name over the whiteout: a directory is exchanged
// with it (and must hide the lower directory), anything else replaces it.
static int
replace_whiteout(dentry *work, dentry *temp, dentry *upper_dir, dentry *whiteout)
{
	if (!S_ISDIR(temp->inode->i_mode))
		return vfs_rename(work->inode, temp, upper_dir->inode, whiteout, nullptr, 0);
	int err = overlay_set_opaque_xattr(temp);
	if (!err)
		err = vfs_rename(work->inode, temp, upper_dir->inode, whiteout, nullptr,
				 RENAME_EXCHANGE);
	if (!err)
		overlay_remove_real(work->inode, whiteout);
	return err;
}

static int
create_over_whiteout(dentry *d, inode *node, file_attrs *attrs, const char *link,
		     dentry *hardlink)
{
	dentry *work = overlay_work_dir(d);
	if (!work) {
		warn_slowpath_null("fs/overlayfs/dir", __LINE__);
		return -EROFS;
	}
	dentry *upper_dir = upper_parent(d);
	int err = overlay_lock_work_and_upper(work, upper_dir);
	if (err)
		return err;
	dentry *temp = overlay_temp_lookup(work, d);
	dentry *whiteout = nullptr;
	err = IS_ERR(temp) ? int(PTR_ERR(temp)) : 0;
	if (!err) {
		whiteout = lookup_one_len(d->d_name.name, int(d->d_name.len), upper_dir);
		err = IS_ERR(whiteout) ? int(PTR_ERR(whiteout)) : 0;
	}
	if (!err)
		err = overlay_create_real(work->inode, temp, attrs, link, hardlink);
	if (!err) {
		err = replace_whiteout(work, temp, upper_dir, whiteout);
		if (err)
			overlay_remove_real(work->inode, temp);
	}
	if (!err) {
		instantiate_upper(d, temp, node);
		temp = nullptr;
	}
	if (!IS_ERR_OR_NULL(whiteout))
		dput(whiteout);
	if (!IS_ERR_OR_NULL(temp))
		dput(temp);
	unlock_rename(work, upper_dir);
	return err;
}

static int
overlay_create_or_link(dentry *d, file_attrs *attrs, const char *link, dentry *hardlink)
{
	inode *node = overlay_new_inode(d->sb, attrs->mode,
					static_cast<overlay_dentry_info *>(d->fsdata));
	if (!node)
		return -ENOMEM;
	int err = overlay_copy_up(d->d_parent);
	if (!err && !overlay_is_opaque(d)) {
		err = create_upper(d, node, attrs, link, hardlink);
	} else if (!err) {
		cred *raised;
		const cred *old = overlay_raise_creds(OVERLAY_CAPS_CREATE, &raised);
		err = raised ? create_over_whiteout(d, node, attrs, link, hardlink) : -ENOMEM;
		if (raised)
			overlay_restore_creds(old, raised);
	}
	if (d->inode != node)
		iput(node);
	return err;
}

static int
overlay_create_object(dentry *d, u16 mode, u32 rdev, const char *link)
{
	int err = overlay_want_write(d);
	if (err)
		return err;
	file_attrs attrs = {};
	attrs.mode = mode;
	attrs.rdev = rdev;
	err = overlay_create_or_link(d, &attrs, link, nullptr);
	overlay_drop_write(d);
	return err;
}

static int
overlay_create(inode *, dentry *d, u16 mode, bool)
{
	return overlay_create_object(d, u16((mode & 07777) | S_IFREG), 0, nullptr);
}

static int
overlay_mkdir(inode *, dentry *d, u16 mode)
{
	return overlay_create_object(d, u16((mode & 07777) | S_IFDIR), 0, nullptr);
}

static int
overlay_mknod(inode *, dentry *d, u16 mode, u32 rdev)
{
	// A device 0:0 would read back as a whiteout.
	if (S_ISCHR(mode) && rdev == 0)
		return -EPERM;
	return overlay_create_object(d, mode, rdev, nullptr);
}

static int
overlay_symlink(inode *, dentry *d, const char *target)
{
	return overlay_create_object(d, S_IFLNK, 0, target);
}

static int
overlay_link(dentry *old, inode *, dentry *d)
{
	int err = overlay_want_write(old);
	if (err)
		return err;
	err = overlay_copy_up(old);
	if (!err) {
		dentry *upper = overlay_upper_dentry(old);
		file_attrs attrs = {};
		attrs.mode = upper->inode->i_mode;
		err = overlay_create_or_link(d, &attrs, nullptr, upper);
	}
	overlay_drop_write(old);
	return err;
}

// Nothing below to hide: the upper object just goes.
static int
remove_upper(dentry *d, bool is_dir)
{
	dentry *upper_dir = upper_parent(d);
	dentry *upper = overlay_upper_dentry(d);
	inode *dir = upper_dir->inode;
	mutex_lock(&dir->i_mutex);
	int err = -ESTALE;
	if (upper->d_parent == upper_dir) {
		dget(upper);
		err = is_dir ? vfs_rmdir(dir, upper) : vfs_unlink(dir, upper, nullptr);
		dput(upper);
	}
	overlay_version_bump(d->d_parent);
	if (!err)
		d_drop(d);
	mutex_unlock(&dir->i_mutex);
	return err;
}

// Puts a whiteout in place of the upper name (which may be empty): a directory there is
// exchanged with it and then removed from the work directory.
static int
whiteout_upper_name(dentry *d, dentry *work, dentry *upper_dir, dentry *upper)
{
	dentry *whiteout = overlay_temp_lookup(work, d);
	if (IS_ERR(whiteout))
		return int(PTR_ERR(whiteout));
	int err = vfs_whiteout(work->inode, whiteout);
	if (!err) {
		bool dir_there = upper->inode && S_ISDIR(upper->inode->i_mode);
		err = vfs_rename(work->inode, whiteout, upper_dir->inode, upper, nullptr,
				 dir_there ? RENAME_EXCHANGE : 0);
		if (!err && dir_there)
			overlay_remove_real(work->inode, upper);
		else if (err)
			overlay_remove_real(work->inode, whiteout);
	}
	dput(whiteout);
	return err;
}

static int
remove_and_whiteout(dentry *d, bool is_dir)
{
	dentry *work = overlay_work_dir(d);
	if (!work) {
		warn_slowpath_null("fs/overlayfs/dir", __LINE__);
		return -EROFS;
	}
	dentry *cleared = nullptr;
	if (is_dir) {
		cleared = overlay_empty_and_clear(d);
		if (IS_ERR(cleared))
			return int(PTR_ERR(cleared));
	}
	dentry *upper_dir = upper_parent(d);
	int err = overlay_lock_work_and_upper(work, upper_dir);
	if (err) {
		dput(cleared);
		return err;
	}
	dentry *upper = lookup_one_len(d->d_name.name, int(d->d_name.len), upper_dir);
	err = IS_ERR(upper) ? int(PTR_ERR(upper)) : 0;
	if (!err) {
		dentry *expected = cleared ? cleared : overlay_upper_dentry(d);
		if (expected && upper != expected)
			err = -ESTALE;
		if (!err)
			err = whiteout_upper_name(d, work, upper_dir, upper);
		if (!err)
			overlay_version_bump(d->d_parent);
		dput(upper);
	}
	d_drop(d);
	unlock_rename(work, upper_dir);
	dput(cleared);
	return err;
}

static int
overlay_remove(dentry *d, bool is_dir)
{
	if (overlay_sticky_refuses(d))
		return -EPERM;
	int err = overlay_want_write(d);
	if (err)
		return err;
	err = overlay_copy_up(d->d_parent);
	if (!err && overlay_layer_kind_of(d) == layer_upper_only) {
		err = remove_upper(d, is_dir);
	} else if (!err) {
		cred *raised;
		const cred *old = overlay_raise_creds(OVERLAY_CAPS_REMOVE, &raised);
		err = raised ? remove_and_whiteout(d, is_dir) : -ENOMEM;
		if (raised)
			overlay_restore_creds(old, raised);
	}
	// Each overlay name has an inode of its own, so the object is gone with the name; its
	// watchers hear IN_DELETE_SELF when the last reference to the name goes.
	if (!err)
		clear_nlink(d->inode);
	overlay_drop_write(d);
	return err;
}

static int
overlay_unlink(inode *, dentry *d)
{
	return overlay_remove(d, false);
}

static int
overlay_rmdir(inode *, dentry *d)
{
	return overlay_remove(d, true);
}

const inode_operations overlay_dir_inode_ops = {
	.lookup = overlay_lookup,
	.permission = overlay_permission,
	.create = overlay_create,
	.link = overlay_link,
	.unlink = overlay_unlink,
	.symlink = overlay_symlink,
	.mkdir = overlay_mkdir,
	.rmdir = overlay_rmdir,
	.mknod = overlay_mknod,
	.rename2 = overlay_rename,
	.setattr = overlay_setattr,
	.getattr = overlay_dir_getattr,
	.setxattr = overlay_setxattr,
	.getxattr = overlay_getxattr,
	.listxattr = overlay_listxattr,
	.removexattr = overlay_removexattr,
};

} // namespace kernel

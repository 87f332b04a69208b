// Overlay inodes: they hold no data of their own. Attributes and permissions are answered
// by the real object underneath, changes go to the upper object after a copy-up, and opening
// a file opens the real inode (copied up first when it is opened for writing).
#include <kernel/errno.h>
#include <kernel/fs/attr.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/dcache/dentry.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/mount.h>
#include <kernel/fs/namei.h>
#include <kernel/fs/stat.h>
#include <kernel/fs/super.h>
#include <kernel/locking/mutex.h>
#include <kernel/printk/bug.h>
#include <lib/err.h>
#include <uapi/fs/fcntl.h>

#include "overlayfs.h"

namespace kernel {

// Creates the inodes of overlay objects and passes their permission, attribute and open requests
// on to real ones. Each request picks the real object afresh from the dentry record, so it moves
// to the upper copy once a copy-up has attached it. Changes run between overlay_want_write and
// overlay_drop_write, copy the object up first and then act on the upper dentry. The operation
// tables at the end connect these handlers to file and symlink inodes.
inode *
overlay_new_inode(superblock *sb, u16 mode, overlay_dentry_info *info)
{
	inode *node = new_inode(sb);
	if (!node)
		return nullptr;
	node->ino = get_next_ino();
	node->i_mode = mode;
	// Timestamps belong to the real inode, so the VFS must not maintain them here.
	node->flags |= inode_flag::noatime | inode_flag::nocmtime;
	switch (mode & S_IFMT) {
	case S_IFDIR:
		// The record is borrowed from the dentry, which frees it; with it permission_real_dentry
		// can answer for a directory without searching for an alias.
		node->private_data = info;
		node->iops = &overlay_dir_inode_ops;
		node->fops = &overlay_dir_file_ops;
		break;
	case S_IFLNK:
		node->iops = &overlay_symlink_inode_ops;
		break;
	case S_IFREG:
	case S_IFCHR:
	case S_IFBLK:
	case S_IFIFO:
	case S_IFSOCK:
		node->iops = &overlay_file_inode_ops;
		break;
	default:
		warn_slowpath_fmt("fs/overlayfs/inode", __LINE__, "illegal file type: %i\n",
				  mode & S_IFMT);
		iput(node);
		return nullptr;
	}
	return node;
}

// Only type, mode and owner are mirrored, after lookup, creation and attribute changes. Size and
// times are not, and come from the real object through getattr.
void
overlay_copy_attr(inode *from, inode *to)
{
	to->i_mode = from->i_mode;
	to->uid = from->uid;
	to->gid = from->gid;
}

// Finds the real dentry behind an inode. A non-directory reaches its record only through one of
// its dentries, and that takes a reference whose release may sleep; a walk that must not block
// therefore gets -ECHILD and is retried in blocking mode. The caller drops *alias, which stays
// null for directories and on errors.
static dentry *
permission_real_dentry(inode *node, int mask, dentry **alias, bool *is_upper)
{
	*alias = nullptr;
	if (S_ISDIR(node->i_mode))
		return overlay_info_real_dentry(
			static_cast<overlay_dentry_info *>(node->private_data), is_upper);
	if (mask & MAY_NOT_BLOCK)
		return static_cast<dentry *>(ERR_PTR(-ECHILD));
	*alias = d_find_any_alias(node);
	if (!*alias) {
		warn_slowpath_null("fs/overlayfs/inode", __LINE__);
		return static_cast<dentry *>(ERR_PTR(-ENOENT));
	}
	return overlay_info_real_dentry(static_cast<overlay_dentry_info *>((*alias)->fsdata),
				       is_upper);
}

int
overlay_permission(inode *node, int mask)
{
	dentry *alias;
	bool is_upper;
	dentry *real = permission_real_dentry(node, mask, &alias, &is_upper);
	if (IS_ERR(real))
		return int(PTR_ERR(real));
	// Loaded once, so that the pointer tested is the pointer used: during a non-blocking walk the
	// real dentry can turn negative at any moment, which is why that case gives no warning below.
	inode *real_inode = __atomic_load_n(&real->inode, __ATOMIC_RELAXED);
	int err;
	if (!real_inode) {
		if (!(mask & MAY_NOT_BLOCK))
			warn_slowpath_null("fs/overlayfs/inode", __LINE__);
		err = -ENOENT;
	} else {
		// __inode_permission does not test for a read-only superblock, so that is done here. With
		// a read-only upper layer under a writable overlay, MAY_WRITE on an upper regular file
		// gives -EROFS, but on an upper FIFO it goes on to the ordinary check, since writing to a
		// FIFO does not modify the file system.
		u16 type = real_inode->i_mode & S_IFMT;
		// Writes go to the upper layer, so only a read-only upper layer refuses them.
		if ((mask & MAY_WRITE) && is_upper && !(node->sb->flags & SB_RDONLY) &&
		    (real_inode->sb->flags & SB_RDONLY) &&
		    (type == S_IFREG || type == S_IFDIR || type == S_IFLNK))
			err = -EROFS;
		else
			err = __inode_permission(real_inode, mask);
	}
	dput(alias);
	return err;
}

int
overlay_setattr(dentry *d, attr_change *change)
{
	int err = overlay_want_write(d);
	if (err)
		return err;
	err = overlay_copy_up(d);
	if (!err) {
		dentry *upper = overlay_upper_dentry(d);
		// The upper file system derives the new mode from the set-id drop bits itself.
		if (change->valid & (ATTR_KILL_SUID | ATTR_KILL_SGID))
			change->valid &= ~ATTR_MODE;
		// notify_change needs this mutex held, and copying the result back under it keeps two
		// concurrent changes from leaving the overlay inode with outdated values.
		mutex_lock(&upper->inode->i_mutex);
		err = notify_change(upper, change, nullptr);
		if (!err)
			overlay_copy_attr(upper->inode, d->inode);
		mutex_unlock(&upper->inode->i_mutex);
	}
	overlay_drop_write(d);
	return err;
}

int
overlay_getattr(vfsmount *, dentry *d, file_attrs *attrs)
{
	path real;
	overlay_real_path(d, &real);
	return vfs_getattr(&real, attrs);
}

int
overlay_dir_getattr(vfsmount *, dentry *d, file_attrs *attrs)
{
	path real;
	overlay_layer_kind kind = overlay_real_path(d, &real);
	int err = vfs_getattr(&real, attrs);
	if (err)
		return err;
	// The overlay's own numbers keep a directory's identity unchanged when it is copied up.
	attrs->dev = d->sb->dev;
	attrs->ino = d->inode->ino;
	// Subdirectories of two layers cannot be counted cheaply.
	if (kind == layer_merged)
		attrs->nlink = 1;
	return 0;
}

// Truncation counts as writing whatever the access mode: O_RDONLY | O_TRUNC fails both comparisons
// but still returns true through the last term.
static bool
opens_for_writing(unsigned open_flags)
{
	u32 acc = open_flags & O_ACCMODE;
	return acc == O_WRONLY || acc == O_RDWR || (open_flags & O_TRUNC);
}

// Open with truncation: an empty upper copy, no data copied.
static int
copy_up_truncated(dentry *d, const path *lower)
{
	// The reference keeps the parent alive even if a rename moves d meanwhile. The parent needs an
	// upper directory before the entry can be created in it.
	dentry *parent = dget_parent(d);
	int err = overlay_copy_up(parent);
	file_attrs attrs = {};
	if (!err)
		err = vfs_getattr(lower, &attrs);
	if (!err) {
		attrs.size = 0;
		err = overlay_copy_up_entry(parent, d, lower, &attrs, nullptr);
	}
	dput(parent);
	return err;
}

// Chooses the inode an open will use. Directories keep the overlay inode, whose file operations
// are the overlay's own; other objects get the real one. A lower inode returned for reading is not
// exchanged when a later copy-up creates an upper file.
inode *
overlay_select_inode(dentry *d, unsigned open_flags)
{
	u32 type = d->flags & dentry_flag::type_mask;
	if (type == dentry_flag::type_directory || type == dentry_flag::type_autodir)
		return d->inode;
	path real;
	if (overlay_real_path(d, &real) != layer_lower_only)
		return real.dentry->inode;
	// Opening a device, FIFO or socket for writing leaves the lower file system unchanged, so no
	// copy-up is needed.
	u16 mode = real.dentry->inode->i_mode;
	if (S_ISCHR(mode) || S_ISBLK(mode) || S_ISFIFO(mode) || S_ISSOCK(mode) ||
	    !opens_for_writing(open_flags))
		return real.dentry->inode;
	int err = overlay_want_write(d);
	if (err)
		return static_cast<inode *>(ERR_PTR(err));
	err = (open_flags & O_TRUNC) ? copy_up_truncated(d, &real) : overlay_copy_up(d);
	overlay_drop_write(d);
	if (err)
		return static_cast<inode *>(ERR_PTR(err));
	// The path in real still names the lower file, so the upper dentry is fetched anew.
	return overlay_upper_dentry(d)->inode;
}

const inode_operations overlay_file_inode_ops = {
	.permission = overlay_permission,
	.setattr = overlay_setattr,
	.getattr = overlay_getattr,
	.setxattr = overlay_setxattr,
	.getxattr = overlay_getxattr,
	.listxattr = overlay_listxattr,
	.removexattr = overlay_removexattr,
};

const inode_operations overlay_symlink_inode_ops = {
	.follow_link = overlay_follow_link,
	.readlink = overlay_readlink,
	.put_link = overlay_put_link,
	.setattr = overlay_setattr,
	.getattr = overlay_getattr,
	.setxattr = overlay_setxattr,
	.getxattr = overlay_getxattr,
	.listxattr = overlay_listxattr,
	.removexattr = overlay_removexattr,
};

} // namespace kernel

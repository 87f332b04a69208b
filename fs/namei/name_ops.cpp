// The checked lower layer of the name operations: each verifies the caller's rights on the
// directory and the victim, then calls the directory's inode operations. The caller holds
// the directory's i_mutex; unlink, rmdir and link take the victim's themselves.
#include <kernel/cred/capability.h>
#include <kernel/errno.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/notify/fsnotify.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/mount.h>
#include <kernel/fs/name_ops.h>
#include <kernel/fs/namei.h>
#include <kernel/fs/super.h>
#include <kernel/locking/mutex.h>
#include <uapi/capability.h>

#include "name_ops_internal.h"

namespace kernel {

namespace {

// Makes name_may_delete refuse the victim; vfs_unlink tests it again after the inode operation,
// which may have set it meanwhile.
constexpr u32 DENTRY_RENAMED_WHILE_OPEN = 0x1000;
// One of these bits on the victim is enough to refuse its removal.
constexpr u32 VICTIM_PROTECTED = inode_flag::append | inode_flag::immutable |
				 inode_flag::swapfile;

} // namespace

// Wants a negative dentry. An existing name is reported before any lack of permission, so -EEXIST
// wins over the error of inode_permission.
int
name_may_create(inode *dir, dentry *child)
{
	if (child->inode)
		return -EEXIST;
	// vfs_rmdir sets this flag under the removed directory's i_mutex, the one the caller holds
	// here, so the answer stays true until the operation is done.
	if (dir->flags & inode_flag::dead_dir)
		return -ENOENT;
	return inode_permission(dir, MAY_WRITE | MAY_EXEC);
}

// is_dir says which call is asking: rmdir of a plain file gets -ENOTDIR, unlink of a directory
// gets -EISDIR.
int
name_may_delete(inode *dir, dentry *victim, bool is_dir)
{
	inode *node = victim->inode;
	if (!node)
		return -ENOENT;
	int err = inode_permission(dir, MAY_WRITE | MAY_EXEC);
	if (err)
		return err;
	if (dir->flags & inode_flag::append)
		return -EPERM;
	// In a sticky directory write permission is not enough: a nonzero __check_sticky means the
	// caller may not remove this inode.
	if ((dir->i_mode & S_ISVTX) && __check_sticky(dir, node))
		return -EPERM;
	if (node->flags & VICTIM_PROTECTED)
		return -EPERM;
	if (is_dir) {
		if (!S_ISDIR(node->i_mode))
			return -ENOTDIR;
		if (IS_ROOT(victim))
			return -EBUSY;
	} else if (S_ISDIR(node->i_mode)) {
		return -EISDIR;
	}
	if (dir->flags & inode_flag::dead_dir)
		return -ENOENT;
	if (victim->flags & DENTRY_RENAMED_WHILE_OPEN)
		return -EBUSY;
	return 0;
}

int
vfs_create(inode *dir, dentry *d, u16 mode, bool exclusive)
{
	int err = name_may_create(dir, d);
	if (err)
		return err;
	if (!dir->iops->create)
		return -EACCES;
	// The caller's type bits are cut off and S_IFREG put in, so 0644 arrives as 0100644 and
	// nothing but a regular file can be asked for.
	err = dir->iops->create(dir, d, u16((mode & 07777) | S_IFREG), exclusive);
	if (!err)
		fsnotify_create(dir, d);
	return err;
}

int
vfs_mkdir(inode *dir, dentry *d, u16 mode)
{
	int err = name_may_create(dir, d);
	if (err)
		return err;
	if (!dir->iops->mkdir)
		return -EPERM;
	// A subdirectory's ".." is a link to its parent, so the parent's count is checked. A max_links
	// of 0 means no limit.
	u32 max = dir->sb->max_links;
	if (max && dir->nlink >= max)
		return -EMLINK;
	// Keeps the sticky bit but drops setuid and setgid: 02755 becomes 0755.
	err = dir->iops->mkdir(dir, d, u16(mode & 01777));
	if (!err)
		fsnotify_mkdir(dir, d);
	return err;
}

int
vfs_mknod(inode *dir, dentry *d, u16 mode, u32 dev)
{
	int err = name_may_create(dir, d);
	if (err)
		return err;
	// Character and block devices (0x2000 and 0x6000) share this bit pattern.
	if ((mode & 0xb000) == S_IFCHR && !capable(CAP_MKNOD))
		return -EPERM;
	if (!dir->iops->mknod)
		return -EPERM;
	err = dir->iops->mknod(dir, d, mode, dev);
	if (!err)
		fsnotify_create(dir, d);
	return err;
}

int
vfs_symlink(inode *dir, dentry *d, const char *target)
{
	int err = name_may_create(dir, d);
	if (err)
		return err;
	if (!dir->iops->symlink)
		return -EPERM;
	err = dir->iops->symlink(dir, d, target);
	if (!err)
		fsnotify_create(dir, d);
	return err;
}

// A whiteout is a character device numbered 0. Unlike vfs_mknod, this asks for no CAP_MKNOD and
// sends no notification.
int
vfs_whiteout(inode *dir, dentry *d)
{
	int err = name_may_create(dir, d);
	if (err)
		return err;
	if (!dir->iops->mknod)
		return -EPERM;
	return dir->iops->mknod(dir, d, S_IFCHR, 0);
}

int
vfs_link(dentry *old, inode *dir, dentry *d, inode **)
{
	inode *node = old->inode;
	if (!node)
		return -ENOENT;
	int err = name_may_create(dir, d);
	if (err)
		return err;
	if (dir->sb != node->sb)
		return -EXDEV;
	if (node->flags & (inode_flag::append | inode_flag::immutable))
		return -EPERM;
	if (!dir->iops->link || S_ISDIR(node->i_mode))
		return -EPERM;
	// vfs_unlink holds the same mutex around its inode operation, so the link count cannot fall to
	// zero between the test and the new link.
	mutex_lock(&node->i_mutex);
	u32 max = node->sb->max_links;
	// An inode with no names left stays dead unless it is marked linkable. The mark is cleared by
	// the first successful link, so it works once.
	if (node->nlink == 0 && !(node->state & inode_state::linkable))
		err = -ENOENT;
	else if (max && node->nlink >= max)
		err = -EMLINK;
	else
		err = dir->iops->link(old, dir, d);
	if (!err)
		node->state &= ~inode_state::linkable;
	mutex_unlock(&node->i_mutex);
	if (!err)
		fsnotify_link(dir, node, d);
	return err;
}

int
vfs_unlink(inode *dir, dentry *d, inode **)
{
	int err = name_may_delete(dir, d, false);
	if (err)
		return err;
	if (!dir->iops->unlink)
		return -EPERM;
	// Kept in a local because d_delete may turn the dentry negative.
	inode *node = d->inode;
	mutex_lock(&node->i_mutex);
	if (mount_is_local_mountpoint(d)) {
		err = -EBUSY;
	} else {
		err = dir->iops->unlink(dir, d);
		if (!err) {
			d->flags |= dentry_flag::cant_mount;
			if (d->flags & dentry_flag::mounted)
				mount_detach_all_at(d);
		}
	}
	mutex_unlock(&node->i_mutex);
	// The notification comes first, as d_delete may drop the last reference to the inode.
	if (!err && !(d->flags & DENTRY_RENAMED_WHILE_OPEN)) {
		fsnotify_link_count(node);
		d_delete(d);
	}
	return err;
}

int
vfs_rmdir(inode *dir, dentry *d)
{
	int err = name_may_delete(dir, d, true);
	if (err)
		return err;
	if (!dir->iops->rmdir)
		return -EPERM;
	// Holds the dentry across the shrink and the inode operation. The d_delete after the dput
	// relies on the caller's own reference.
	dget(d);
	inode *node = d->inode;
	mutex_lock(&node->i_mutex);
	if (mount_is_local_mountpoint(d)) {
		err = -EBUSY;
	} else {
		// Unused cached children go before the directory itself does.
		shrink_dcache_parent(d);
		err = dir->iops->rmdir(dir, d);
		if (!err) {
			// Whoever still holds this directory now gets -ENOENT from name_may_create and
			// name_may_delete.
			node->flags |= inode_flag::dead_dir;
			d->flags |= dentry_flag::cant_mount;
			if (d->flags & dentry_flag::mounted)
				mount_detach_all_at(d);
		}
	}
	mutex_unlock(&node->i_mutex);
	dput(d);
	if (!err)
		d_delete(d);
	return err;
}

void
dentry_unhash(dentry *d)
{
	shrink_dcache_parent(d);
	// A count of 1 is the caller's reference alone; with other users the dentry stays hashed.
	if (d->count.count == 1)
		__d_drop(d);
}

} // namespace kernel

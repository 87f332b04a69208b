// Renames: the checked operation and the lock order of the two parent directories.
// Cross-directory renames are serialised per superblock by its rename mutex, which keeps
// the ancestry test of lock_rename stable.
#include <kernel/errno.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/notify/fsnotify.h>
#include <kernel/fs/dcache/dentry_move.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/mount.h>
#include <kernel/fs/name_ops.h>
#include <kernel/fs/namei.h>
#include <kernel/fs/super.h>
#include <kernel/locking/mutex.h>
#include <kernel/printk/bug.h>
#include <lib/string.h>

#include "name_ops_internal.h"

namespace kernel {

// Unchecked, as is unlock_rename: which locks are taken depends on how the two parents are
// related.
dentry *
lock_rename(dentry *p1, dentry *p2) NO_THREAD_SAFETY_ANALYSIS
{
	// With a single parent there is one mutex to take and no ancestry to keep stable, so the
	// rename mutex is left alone.
	if (p1 == p2) {
		mutex_lock(&p1->inode->i_mutex);
		return nullptr;
	}
	mutex_lock(&p1->sb->s_vfs_rename_mutex);
	// The ancestor is locked first: for p2 = /a and p1 = /a/b/c, the inode of /a is locked before
	// that of c.
	if (dentry *trap = dentry_ancestor_child(p2, p1)) {
		mutex_lock(&p2->inode->i_mutex);
		mutex_lock(&p1->inode->i_mutex);
		return trap;
	}
	dentry *trap = dentry_ancestor_child(p1, p2);
	mutex_lock(&p1->inode->i_mutex);
	mutex_lock(&p2->inode->i_mutex);
	return trap;
}

void
unlock_rename(dentry *p1, dentry *p2) NO_THREAD_SAFETY_ANALYSIS
{
	// The rename mutex goes last, so the relation of the two parents stays fixed as long as either
	// is locked.
	mutex_unlock(&p1->inode->i_mutex);
	if (p1 != p2) {
		mutex_unlock(&p2->inode->i_mutex);
		mutex_unlock(&p1->sb->s_vfs_rename_mutex);
	}
}

namespace {

int
rename_may(inode *old_dir, dentry *old, inode *new_dir, dentry *d, bool is_dir,
	   unsigned flags)
{
	int err = name_may_delete(old_dir, old, is_dir);
	if (err)
		return err;
	// A missing target is a creation in new_dir. An existing one is replaced and is checked
	// against the source's kind, but in an exchange it moves away and is checked against its own,
	// so a file can change places with a directory.
	if (!d->inode)
		err = name_may_create(new_dir, d);
	else if (flags & RENAME_EXCHANGE)
		err = name_may_delete(new_dir, d, S_ISDIR(d->inode->i_mode));
	else
		err = name_may_delete(new_dir, d, is_dir);
	if (err)
		return err;
	const inode_operations *ops = old_dir->iops;
	if (!ops->rename && !ops->rename2)
		return -EPERM;
	// The plain rename operation has no flags argument; going on would silently drop what the
	// caller asked for.
	if (flags && !ops->rename2)
		return -EINVAL;
	if (old_dir != new_dir) {
		// A moved directory's ".." changes.
		if (is_dir && (err = inode_permission(old->inode, MAY_WRITE)))
			return err;
		if ((flags & RENAME_EXCHANGE) && d->inode && S_ISDIR(d->inode->i_mode) &&
		    (err = inode_permission(d->inode, MAY_WRITE)))
			return err;
	}
	return 0;
}

// A subdirectory's ".." is a link to its parent, so what matters is whether a parent gains a
// directory. Replacing one directory by another leaves new_dir's count alone, and a max_links of 0
// sets no limit.
int
rename_link_limits(inode *old_dir, inode *new_dir, bool is_dir, bool new_is_dir,
		   unsigned flags)
{
	u32 max = old_dir->sb->max_links;
	if (!max || old_dir == new_dir)
		return 0;
	if (is_dir && !new_is_dir && new_dir->nlink >= max)
		return -EMLINK;
	// The opposite direction: swapping a file for a directory brings the directory into old_dir.
	if ((flags & RENAME_EXCHANGE) && !is_dir && new_is_dir && old_dir->nlink >= max)
		return -EMLINK;
	return 0;
}

int
rename_call(inode *old_dir, dentry *old, inode *new_dir, dentry *d, unsigned flags)
{
	const inode_operations *ops = old_dir->iops;
	if (ops->rename2) {
		// Static, so an operations table with both calls is reported once and not at each rename.
		static bool warned;
		if (ops->rename && !warned) {
			warned = true;
			warn_slowpath_null("fs/namei", __LINE__);
		}
		return ops->rename2(old_dir, old, new_dir, d, flags);
	}
	return ops->rename(old_dir, old, new_dir, d);
}

} // namespace

// Unchecked: the inodes locked depend on their kinds and on whether the target exists.
int
vfs_rename(inode *old_dir, dentry *old, inode *new_dir, dentry *d, inode **, unsigned flags)
	NO_THREAD_SAFETY_ANALYSIS
{
	inode *source = old->inode;
	inode *target = d->inode;
	// Both names already lead to the same inode: success with nothing changed, before any
	// permission is tested.
	if (source == target)
		return 0;
	bool is_dir = d_is_dir(old);
	int err = rename_may(old_dir, old, new_dir, d, is_dir, flags);
	if (err)
		return err;
	bool new_is_dir = target && S_ISDIR(target->i_mode);
	// The move replaces the old name; its watchers are told it afterwards.
	char old_name[256];
	// A 255-byte name fits whole with its NUL; one of 300 would be cut to 255.
	const u32 old_len = old->d_name.len < sizeof old_name ? old->d_name.len
							      : u32(sizeof old_name - 1);
	memcpy(old_name, old->d_name.name, old_len);
	old_name[old_len] = 0;
	// Keeps d alive through the detaching, the move and the notifications, up to the dput at the
	// end.
	dget(d);
	bool both = !is_dir || (flags & RENAME_EXCHANGE);
	if (both)
		lock_two_nondirectories(source, target);
	else if (target)
		mutex_lock(&target->i_mutex);

	if (mount_is_local_mountpoint(old) || mount_is_local_mountpoint(d))
		err = -EBUSY;
	if (!err)
		err = rename_link_limits(old_dir, new_dir, is_dir, new_is_dir, flags);
	if (!err) {
		if (is_dir && target && !(flags & RENAME_EXCHANGE))
			shrink_dcache_parent(d);
		err = rename_call(old_dir, old, new_dir, d, flags);
	}
	// The target is marked once the file system has really replaced it. cant_mount is set before
	// the detaching because mount_site_lock refuses such an entry; the other way round, a new
	// mount could arrive after the old ones were gone.
	if (!err && target && !(flags & RENAME_EXCHANGE)) {
		if (new_is_dir)
			target->flags |= inode_flag::dead_dir;
		d->flags |= dentry_flag::cant_mount;
		if (d->flags & dentry_flag::mounted)
			mount_detach_all_at(d);
	}
	// File systems with this flag have moved the entries themselves; a second exchange here would
	// swap the names back.
	if (!err && !(old->sb->type->fs_flags & FS_RENAME_DOES_D_MOVE)) {
		if (flags & RENAME_EXCHANGE)
			dentry_exchange(old, d);
		else
			d_move(old, d);
	}

	if (both)
		unlock_two_nondirectories(source, target);
	else if (target)
		mutex_unlock(&target->i_mutex);
	if (!err) {
		if (flags & RENAME_EXCHANGE) {
			fsnotify_move(old_dir, new_dir, old_name, is_dir, nullptr, old);
			// The exchange gave old the name d had.
			fsnotify_move(new_dir, old_dir, old->d_name.name, new_is_dir, nullptr, d);
		} else {
			fsnotify_move(old_dir, new_dir, old_name, is_dir, target, old);
		}
	}
	dput(d);
	return err;
}

} // namespace kernel

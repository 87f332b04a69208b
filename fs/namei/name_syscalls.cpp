// The name system calls: they look the names up, take the locks in the fixed order (mount
// write access, the parent's i_mutex or the rename pair, then the victim's inside the lower
// layer) and call the checked operations. Every call is repeated once with forced
// revalidation when the whole attempt came back stale.
#include <kernel/cred/capability.h>
#include <kernel/cred/cred.h>
#include <kernel/errno.h>
#include <kernel/file/fs_struct.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/mount.h>
#include <kernel/fs/name_ops.h>
#include <kernel/fs/namei.h>
#include <kernel/fs/super.h>
#include <kernel/locking/mutex.h>
#include <lib/err.h>
#include <uapi/capability.h>

#include "namei_internal.h"

namespace kernel {

// ---- Creating a name from a path ----

// Unchecked, as is done_path_create: the parent's inode mutex is left held on success
// only, for done_path_create to release.
dentry *
kern_path_create(int dfd, const char *name, path *parent, unsigned flags) NO_THREAD_SAFETY_ANALYSIS
{
	path_walk_state walk;
	int err = path_name_lookup(dfd, name, WALK_PARENT | (flags & WALK_REVAL), &walk);
	if (err)
		return ERR_PTR<dentry>(err);
	if (walk.last_kind != COMP_NORMAL) {
		path_put(&walk.path);
		return ERR_PTR<dentry>(-EEXIST);
	}
	walk.flags = (walk.flags | WALK_CREATE | WALK_EXCL) & ~WALK_PARENT;
	// A read-only mount answers -EEXIST for an existing name, so its error waits.
	int write_err = mnt_want_write(walk.path.mnt);
	inode *dir = walk.path.dentry->inode;
	mutex_lock(&dir->i_mutex);
	dentry *d = path_lookup_hashed(&walk.last, walk.path.dentry, walk.flags);
	if (IS_ERR(d)) {
		err = int(PTR_ERR(d));
		d = nullptr;
	} else if (d->inode) {
		err = -EEXIST;
	} else if (walk.last.name[walk.last.len] && !(flags & WALK_DIRECTORY)) {
		err = -ENOENT;
	} else {
		err = write_err;
	}
	if (!err) {
		*parent = walk.path;
		return d;
	}
	dput(d);
	mutex_unlock(&dir->i_mutex);
	if (!write_err)
		mnt_drop_write(walk.path.mnt);
	path_put(&walk.path);
	return ERR_PTR<dentry>(err);
}

dentry *
user_path_create(int dfd, user_ptr<const char> user, path *parent, unsigned flags)
{
	path_name *name = path_name_from_user(user);
	if (IS_ERR(name))
		return ERR_PTR<dentry>(PTR_ERR(name));
	dentry *d = kern_path_create(dfd, name->name, parent, flags);
	path_name_release(name);
	return d;
}

void
done_path_create(path *parent, dentry *d) NO_THREAD_SAFETY_ANALYSIS
{
	dput(d);
	mutex_unlock(&parent->dentry->inode->i_mutex);
	mnt_drop_write(parent->mnt);
	path_put(parent);
}

namespace {

u16
mode_less_umask(const path *parent, u16 mode)
{
	if (parent->dentry->sb->flags & SB_POSIXACL)
		return mode;
	return u16(mode & ~(current_umask() & 0777));
}

// Runs attempt, and once more with WALK_REVAL when it came back stale.
template <typename Attempt>
long
retry_if_stale(Attempt attempt)
{
	long err = attempt(0u);
	if (err == -ESTALE)
		err = attempt(WALK_REVAL);
	return err;
}

// The device number of mknod: major in bits 8-19, minor in bits 0-7 and 20-31.
u32
decode_device(u32 dev)
{
	u32 major = (dev & 0xfff00) >> 8;
	u32 minor = (dev & 0xff) | ((dev >> 12) & 0xfff00);
	return major << 20 | minor;
}

// Hard links to files the caller does not own are limited to plain files it could read
// and write when "protected_hardlinks" is set.
int
name_may_link(inode *node)
{
	if (!sysctl_protected_hardlinks || node->uid == current_cred()->fs_uid)
		return 0;
	u16 mode = node->i_mode;
	bool safe = S_ISREG(mode) && !(mode & S_ISUID) &&
		    (mode & (S_ISGID | S_IXGRP)) != (S_ISGID | S_IXGRP) &&
		    !inode_permission(node, MAY_READ | MAY_WRITE);
	if (safe || capable_wrt_inode_uidgid(node, CAP_FOWNER))
		return 0;
	return -EPERM;
}

bool
has_trailing_slash(const path_walk_state *walk)
{
	return walk->last.name[walk->last.len] != 0;
}

void
parent_walk_end(path_walk_state *walk, path_name *name)
{
	path_put(&walk->path);
	path_name_release(name);
}

long
name_remove_dir(int dfd, user_ptr<const char> user, unsigned reval)
{
	path_walk_state walk;
	path_name *name = user_path_parent_lookup(dfd, user, &walk, reval);
	if (IS_ERR(name))
		return PTR_ERR(name);
	int err = 0;
	if (walk.last_kind == COMP_DOTDOT)
		err = -ENOTEMPTY;
	else if (walk.last_kind == COMP_DOT)
		err = -EINVAL;
	else if (walk.last_kind != COMP_NORMAL)
		err = -EBUSY;
	if (!err)
		err = mnt_want_write(walk.path.mnt);
	if (err) {
		parent_walk_end(&walk, name);
		return err;
	}
	inode *dir = walk.path.dentry->inode;
	mutex_lock(&dir->i_mutex);
	dentry *d = path_lookup_hashed(&walk.last, walk.path.dentry, walk.flags & ~WALK_PARENT);
	if (IS_ERR(d)) {
		err = int(PTR_ERR(d));
	} else {
		err = d->inode ? vfs_rmdir(dir, d) : -ENOENT;
		dput(d);
	}
	mutex_unlock(&dir->i_mutex);
	mnt_drop_write(walk.path.mnt);
	parent_walk_end(&walk, name);
	return err;
}

long
name_unlink_at(int dfd, user_ptr<const char> user, unsigned reval)
{
	path_walk_state walk;
	path_name *name = user_path_parent_lookup(dfd, user, &walk, reval);
	if (IS_ERR(name))
		return PTR_ERR(name);
	int err = walk.last_kind == COMP_NORMAL ? mnt_want_write(walk.path.mnt) : -EISDIR;
	if (err) {
		parent_walk_end(&walk, name);
		return err;
	}
	inode *dir = walk.path.dentry->inode;
	inode *victim = nullptr;
	mutex_lock(&dir->i_mutex);
	dentry *d = path_lookup_hashed(&walk.last, walk.path.dentry, walk.flags & ~WALK_PARENT);
	if (IS_ERR(d)) {
		err = int(PTR_ERR(d));
	} else {
		if (dentry_is_negative(d))
			err = -ENOENT;
		else if (has_trailing_slash(&walk))
			err = d_is_dir(d) ? -EISDIR : -ENOTDIR;
		else {
			victim = d->inode;
			ihold(victim);
			err = vfs_unlink(dir, d, nullptr);
		}
		dput(d);
	}
	mutex_unlock(&dir->i_mutex);
	// The last reference may free the file: not under the parent's lock.
	iput(victim);
	mnt_drop_write(walk.path.mnt);
	parent_walk_end(&walk, name);
	return err;
}

int
rename_check_names(const path_walk_state *from, const path_walk_state *to, dentry *old,
		   dentry *d, dentry *trap, unsigned flags)
{
	if (dentry_is_negative(old))
		return -ENOENT;
	if ((flags & RENAME_NOREPLACE) && d->inode)
		return -EEXIST;
	if (flags & RENAME_EXCHANGE) {
		if (!d->inode)
			return -ENOENT;
		if (!d_is_dir(d) && has_trailing_slash(to))
			return -ENOTDIR;
	}
	if (!d_is_dir(old)) {
		if (has_trailing_slash(from))
			return -ENOTDIR;
		if (!(flags & RENAME_EXCHANGE) && has_trailing_slash(to))
			return -ENOTDIR;
	}
	if (old == trap)
		return -EINVAL;
	if (d == trap)
		return flags & RENAME_EXCHANGE ? -EINVAL : -ENOTEMPTY;
	return 0;
}

// With both parents found and write access held: the locked part of a rename.
int
rename_locked(path_walk_state *from, path_walk_state *to, unsigned flags)
{
	dentry *trap = lock_rename(to->path.dentry, from->path.dentry);
	dentry *old = path_lookup_hashed(&from->last, from->path.dentry, from->flags);
	int err = 0;
	if (IS_ERR(old)) {
		err = int(PTR_ERR(old));
		old = nullptr;
	}
	dentry *d = nullptr;
	if (!err) {
		d = path_lookup_hashed(&to->last, to->path.dentry, to->flags);
		if (IS_ERR(d)) {
			err = int(PTR_ERR(d));
			d = nullptr;
		}
	}
	if (!err)
		err = rename_check_names(from, to, old, d, trap, flags);
	if (!err)
		err = vfs_rename(from->path.dentry->inode, old, to->path.dentry->inode, d, nullptr,
				 flags);
	dput(d);
	dput(old);
	unlock_rename(to->path.dentry, from->path.dentry);
	return err;
}

long
rename_attempt(int olddfd, user_ptr<const char> oldname, int newdfd,
	       user_ptr<const char> newname, unsigned flags, unsigned reval)
{
	path_walk_state from, to;
	path_name *from_name = user_path_parent_lookup(olddfd, oldname, &from, reval);
	if (IS_ERR(from_name))
		return PTR_ERR(from_name);
	path_name *to_name = user_path_parent_lookup(newdfd, newname, &to, reval);
	if (IS_ERR(to_name)) {
		parent_walk_end(&from, from_name);
		return PTR_ERR(to_name);
	}
	int err = 0;
	if (from.path.mnt != to.path.mnt)
		err = -EXDEV;
	else if (from.last_kind != COMP_NORMAL)
		err = -EBUSY;
	else if (to.last_kind != COMP_NORMAL)
		err = flags & RENAME_NOREPLACE ? -EEXIST : -EBUSY;
	if (!err)
		err = mnt_want_write(from.path.mnt);
	if (!err) {
		from.flags &= ~WALK_PARENT;
		to.flags &= ~WALK_PARENT;
		if (!(flags & RENAME_EXCHANGE))
			to.flags |= WALK_RENAME_TARGET;
		err = rename_locked(&from, &to, flags);
		mnt_drop_write(from.path.mnt);
	}
	parent_walk_end(&to, to_name);
	parent_walk_end(&from, from_name);
	return err;
}

} // namespace

// ---- The system calls ----

long
sys_mknodat(int dfd, user_ptr<const char> name, u32 mode_arg, u32 dev)
{
	u16 mode = u16(mode_arg);
	switch (mode & S_IFMT) {
	case 0:
	case S_IFREG:
	case S_IFCHR:
	case S_IFBLK:
	case S_IFIFO:
	case S_IFSOCK:
		break;
	case S_IFDIR:
		return -EPERM;
	default:
		return -EINVAL;
	}
	return retry_if_stale([&](unsigned reval) -> long {
		path parent;
		dentry *d = user_path_create(dfd, name, &parent, reval);
		if (IS_ERR(d))
			return PTR_ERR(d);
		u16 m = mode_less_umask(&parent, mode);
		inode *dir = parent.dentry->inode;
		int err;
		switch (m & S_IFMT) {
		case 0:
		case S_IFREG:
			err = vfs_create(dir, d, m, true);
			break;
		case S_IFCHR:
		case S_IFBLK:
			err = vfs_mknod(dir, d, m, decode_device(dev));
			break;
		default:
			err = vfs_mknod(dir, d, m, 0);
			break;
		}
		done_path_create(&parent, d);
		return err;
	});
}

long
sys_mknod(user_ptr<const char> name, u32 mode, u32 dev)
{
	return sys_mknodat(AT_FDCWD, name, mode, dev);
}

long
sys_mkdirat(int dfd, user_ptr<const char> name, u32 mode)
{
	return retry_if_stale([&](unsigned reval) -> long {
		path parent;
		dentry *d = user_path_create(dfd, name, &parent, WALK_DIRECTORY | reval);
		if (IS_ERR(d))
			return PTR_ERR(d);
		int err = vfs_mkdir(parent.dentry->inode, d, mode_less_umask(&parent, u16(mode)));
		done_path_create(&parent, d);
		return err;
	});
}

long
sys_mkdir(user_ptr<const char> name, u32 mode)
{
	return sys_mkdirat(AT_FDCWD, name, mode);
}

long
sys_rmdir(user_ptr<const char> name)
{
	return retry_if_stale([&](unsigned reval) { return name_remove_dir(AT_FDCWD, name, reval); });
}

long
sys_unlinkat(int dfd, user_ptr<const char> name, int flags)
{
	if (flags & ~AT_REMOVEDIR)
		return -EINVAL;
	return retry_if_stale([&](unsigned reval) {
		return flags & AT_REMOVEDIR ? name_remove_dir(dfd, name, reval)
					    : name_unlink_at(dfd, name, reval);
	});
}

long
sys_unlink(user_ptr<const char> name)
{
	return sys_unlinkat(AT_FDCWD, name, 0);
}

long
sys_symlinkat(user_ptr<const char> target_user, int newdfd, user_ptr<const char> name)
{
	path_name *target = path_name_from_user(target_user);
	if (IS_ERR(target))
		return PTR_ERR(target);
	long err = retry_if_stale([&](unsigned reval) -> long {
		path parent;
		dentry *d = user_path_create(newdfd, name, &parent, reval);
		if (IS_ERR(d))
			return PTR_ERR(d);
		int e = vfs_symlink(parent.dentry->inode, d, target->name);
		done_path_create(&parent, d);
		return e;
	});
	path_name_release(target);
	return err;
}

long
sys_symlink(user_ptr<const char> target, user_ptr<const char> name)
{
	return sys_symlinkat(target, AT_FDCWD, name);
}

long
sys_linkat(int olddfd, user_ptr<const char> old, int newdfd, user_ptr<const char> name,
	   int flags)
{
	if (flags & ~(AT_SYMLINK_FOLLOW | AT_EMPTY_PATH))
		return -EINVAL;
	unsigned how = 0;
	if (flags & AT_EMPTY_PATH) {
		// Naming an open file by its descriptor alone would let anyone who was handed
		// the descriptor link it anywhere.
		if (!capable(CAP_DAC_READ_SEARCH))
			return -ENOENT;
		how |= WALK_EMPTY;
	}
	if (flags & AT_SYMLINK_FOLLOW)
		how |= WALK_FOLLOW;
	return retry_if_stale([&](unsigned reval) -> long {
		path old_path;
		int err = user_path_at(olddfd, old, how | reval, &old_path);
		if (err)
			return err;
		path parent;
		dentry *d = user_path_create(newdfd, name, &parent, reval);
		if (IS_ERR(d)) {
			path_put(&old_path);
			return PTR_ERR(d);
		}
		if (old_path.mnt != parent.mnt)
			err = -EXDEV;
		else
			err = name_may_link(old_path.dentry->inode);
		if (!err)
			err = vfs_link(old_path.dentry, parent.dentry->inode, d, nullptr);
		done_path_create(&parent, d);
		path_put(&old_path);
		return err;
	});
}

long
sys_link(user_ptr<const char> old, user_ptr<const char> name)
{
	return sys_linkat(AT_FDCWD, old, AT_FDCWD, name, 0);
}

long
sys_renameat2(int olddfd, user_ptr<const char> old, int newdfd, user_ptr<const char> name,
	      unsigned flags)
{
	if (flags & ~(RENAME_NOREPLACE | RENAME_EXCHANGE | RENAME_WHITEOUT))
		return -EINVAL;
	if ((flags & RENAME_EXCHANGE) && (flags & (RENAME_NOREPLACE | RENAME_WHITEOUT)))
		return -EINVAL;
	if ((flags & RENAME_WHITEOUT) && !capable(CAP_MKNOD))
		return -EPERM;
	return retry_if_stale([&](unsigned reval) {
		return rename_attempt(olddfd, old, newdfd, name, flags, reval);
	});
}

long
sys_renameat(int olddfd, user_ptr<const char> old, int newdfd, user_ptr<const char> name)
{
	return sys_renameat2(olddfd, old, newdfd, name, 0);
}

long
sys_rename(user_ptr<const char> old, user_ptr<const char> name)
{
	return sys_renameat2(AT_FDCWD, old, AT_FDCWD, name, 0);
}

} // namespace kernel

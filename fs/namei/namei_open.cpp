// Opening a file by name: the walk to the parent of the last component, then the last
// component in one step that looks it up or creates it, follows a final symbolic link,
// crosses mounts, checks the open and binds the file, truncating it when asked. Also the
// unnamed temporary files of O_TMPFILE.
//
// Each attempt first runs lock-free; -ECHILD repeats it with references, -ESTALE once more
// with forced revalidation. Locks: the parent's i_mutex only around lookup-or-create; mount
// write access from the lookup to the end of the open (dropped before following a link).
#include <kernel/cred/cred.h>
#include <kernel/errno.h>
#include <kernel/file/file.h>
#include <kernel/file/fs_struct.h>
#include <kernel/file/open.h>
#include <kernel/fs/attr.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/locks.h>
#include <kernel/fs/mount.h>
#include <kernel/fs/name_ops.h>
#include <kernel/fs/namei.h>
#include <kernel/fs/super.h>
#include <kernel/locking/mutex.h>
#include <kernel/printk/bug.h>
#include <kernel/sched/sched.h>
#include <lib/err.h>
#include <uapi/fs/fcntl.h>

#include "namei_internal.h"

namespace kernel {

namespace {

// The opened-state word handed to finish_open and atomic_open.
constexpr int opened_created = 0x1;
constexpr int opened_open = 0x2;

int
open_may_open(const path *p, u32 access_mask, u32 flags)
{
	if (!access_mask)
		return 0;
	inode *node = p->dentry->inode;
	if (!node)
		return -ENOENT;
	switch (node->i_mode & S_IFMT) {
	case S_IFLNK:
		return -ELOOP;
	case S_IFDIR:
		if (access_mask & MAY_WRITE)
			return -EISDIR;
		break;
	case S_IFCHR:
	case S_IFBLK:
		if (p->mnt && (p->mnt->flags & mount_flag::nodev))
			return -EACCES;
		[[fallthrough]];
	case S_IFIFO:
	case S_IFSOCK:
		flags &= ~O_TRUNC;
		break;
	}
	// Only a regular file can be a program. Refusing the others before the open keeps exec
	// from running a FIFO's open, which waits for a writer, or a device driver's.
	if ((access_mask & MAY_EXEC) && !S_ISREG(node->i_mode))
		return -EACCES;
	if (const int err = inode_permission(node, int(access_mask)))
		return err;
	if (node->flags & inode_flag::append) {
		if ((flags & O_ACCMODE) != O_RDONLY && !(flags & O_APPEND))
			return -EPERM;
		if (flags & O_TRUNC)
			return -EPERM;
	}
	if ((flags & O_NOATIME) && !inode_owner_or_capable(node))
		return -EPERM;
	return break_lease(node, flags);
}

// Truncation by O_TRUNC, after the open succeeded; under mandatory locking another owner's
// lock on the file refuses it.
int
open_truncate(file *f)
{
	inode *node = f->inode;
	if (const int err = inode_write_access_get(node))
		return err;
	if (mandatory_lock(node)) {
		if (const int err = locks_mandatory_conflict(f)) {
			inode_write_access_put(node);
			return err;
		}
	}
	const int err = truncate_dentry(f->f_path.dentry, 0, ATTR_MTIME | ATTR_CTIME | ATTR_OPEN,
					f);
	inode_write_access_put(node);
	return err;
}

// The creation mode: the umask applies unless the file system applies default ACLs.
u16
open_create_mode(const inode *dir, const open_request *req)
{
	u16 mode = req->mode;
	if (!(dir->sb->flags & SB_POSIXACL))
		mode &= u16(~current_umask());
	return mode;
}

// The cached entry of walk->last (revalidated), or null when there is none.
dentry *
open_cached_entry(path_walk_state *walk)
{
	dentry *d = dentry_lookup_counted(walk->path.dentry, &walk->last);
	if (!d || !(d->flags & dentry_flag::op_revalidate))
		return d;
	const int status = d->ops->revalidate(d, walk->flags);
	if (status > 0)
		return d;
	if (status == 0)
		d_invalidate(d);
	dput(d);
	return status < 0 ? ERR_PTR<dentry>(status) : nullptr;
}

// The file system's lookup of a new dentry: the answer (d or another one) or an error.
dentry *
open_lookup_in_fs(inode *dir, dentry *d, unsigned flags)
{
	dentry *answer = dir->iops->lookup(dir, d, flags);
	if (!answer)
		return d;
	dput(d);
	return answer;
}

// The file system looks up, creates and opens in one call. Returns 0 when it opened the
// file, 1 with the dentry in *result when it did not, or an error. A refusal to create
// (read-only mount, no permission on the directory) is reported only when the name turns
// out not to exist, so that opening an existing file still works.
int
open_atomic(path_walk_state *walk, dentry *d, bool need_lookup, file *f,
	    const open_request *req, bool got_write, int *opened, path *result)
{
	inode *dir = walk->path.dentry->inode;
	u32 flags = req->open_flags;
	if ((flags & O_ACCMODE) == O_ACCMODE)
		flags = (flags & ~O_ACCMODE) | O_RDWR;
	if (dir->flags & inode_flag::dead_dir) {
		dput(d);
		return -ENOENT;
	}
	const u16 mode = (flags & O_CREAT) ? open_create_mode(dir, req) : req->mode;
	const bool excl = (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL);
	if (excl)
		flags &= ~O_TRUNC;
	int create_error = 0;
	bool no_open = false;
	if ((flags & (O_CREAT | O_TRUNC | O_ACCMODE)) && !got_write) {
		if (!(flags & O_CREAT)) {
			no_open = true;
		} else {
			create_error = -EROFS;
			if (flags & (O_EXCL | O_TRUNC))
				no_open = true;
			else
				flags &= ~O_CREAT;
		}
	}
	if (!no_open && (flags & O_CREAT)) {
		if (const int err = inode_permission(dir, MAY_WRITE | MAY_EXEC)) {
			create_error = err;
			if (flags & O_EXCL)
				no_open = true;
			else
				flags &= ~O_CREAT;
		}
	}
	if (!no_open) {
		if (walk->flags & WALK_DIRECTORY)
			flags |= O_DIRECTORY;
		dentry *const unset = reinterpret_cast<dentry *>(-1);
		f->f_path.dentry = unset;
		f->f_path.mnt = walk->path.mnt;
		int err = dir->iops->atomic_open(dir, d, f, flags, mode, opened);
		if (err < 0) {
			if (err == -ENOENT && create_error)
				err = create_error;
			f->f_path = {};
			dput(d);
			return err;
		}
		if (err == 0) {
			// Opened: a file it created is opened whatever its new mode says.
			u32 access = req->access_mask;
			if (*opened & opened_created) {
				if (!(flags & O_CREAT))
					warn_slowpath_null("fs/namei", __LINE__);
				access = MAY_OPEN;
			}
			err = open_may_open(&f->f_path, access, flags);
			if (err)
				fput(f);
			dput(d);
			return err;
		}
		dentry *answer = f->f_path.dentry;
		f->f_path = {};
		if (answer == unset) {
			warn_slowpath_null("fs/namei", __LINE__);
			dput(d);
			return -EIO;
		}
		if (answer) {
			dput(d);
			d = answer;
		}
		if (dentry_is_negative(d)) {
			if (*opened & opened_created)
				warn_slowpath_null("fs/namei", __LINE__);
			if (create_error) {
				dput(d);
				return create_error;
			}
		} else if (excl && !(*opened & opened_created)) {
			dput(d);
			return -EEXIST;
		}
		*result = {walk->path.mnt, d};
		return 1;
	}
	if (need_lookup) {
		d = open_lookup_in_fs(dir, d, walk->flags);
		if (IS_ERR(d))
			return int(PTR_ERR(d));
	}
	if (create_error && dentry_is_negative(d)) {
		dput(d);
		return create_error;
	}
	*result = {walk->path.mnt, d};
	return 1;
}

// The parent's i_mutex is held. 1 with the (referenced) dentry in *result on the walk's
// mount, 0 when the file system's atomic_open opened the file, or a negative error.
// Creates the name when it is missing and O_CREAT asks.
int
open_lookup_or_create(path_walk_state *walk, path *result, file *f, const open_request *req,
		      bool got_write, int *opened)
{
	*opened &= ~opened_created;
	dentry *parent = walk->path.dentry;
	inode *dir = parent->inode;
	if ((walk->flags & WALK_OPEN) && dir->iops->atomic_open) {
		dentry *d = open_cached_entry(walk);
		if (IS_ERR(d))
			return int(PTR_ERR(d));
		if (d && !dentry_is_negative(d)) {
			*result = {walk->path.mnt, d};
			return 1;
		}
		const bool need_lookup = !d;
		if (!d && !(d = d_alloc(parent, &walk->last)))
			return -ENOMEM;
		return open_atomic(walk, d, need_lookup, f, req, got_write, opened, result);
	}
	dentry *d = path_lookup_hashed(&walk->last, parent, walk->flags);
	if (IS_ERR(d))
		return int(PTR_ERR(d));
	if (dentry_is_negative(d) && (req->open_flags & O_CREAT)) {
		const u16 mode = open_create_mode(dir, req);
		if (!got_write) {
			dput(d);
			return -EROFS;
		}
		*opened |= opened_created;
		if (const int err = vfs_create(dir, d, mode, walk->flags & WALK_EXCL)) {
			dput(d);
			return err;
		}
	}
	*result = {walk->path.mnt, d};
	return 1;
}

// Locals of one last-component step.
struct last_step {
	u32 open_flags;
	u32 access_mask;
	bool will_truncate;
	bool symlink_ok;	// O_PATH without following: the link itself is opened
	vfsmount *write_mnt;	// mount write access held, or null
};

void
last_step_drop_write(last_step *s)
{
	if (s->write_mnt)
		mnt_drop_write(s->write_mnt);
	s->write_mnt = nullptr;
}

int open_finish(file *f, last_step *s);

// The found object is the walk's path: the last checks, the open and what follows it.
int
open_checked(path_walk_state *walk, file *f, last_step *s, int *opened, bool checks)
{
	if (checks) {
		if (const int err = namei_walk_complete(walk))
			return err;
		const inode *node = walk->path.dentry->inode;
		if ((s->open_flags & O_CREAT) && node && S_ISDIR(node->i_mode))
			return -EISDIR;
		if ((walk->flags & WALK_DIRECTORY) && !dentry_can_walk(walk->path.dentry))
			return -ENOTDIR;
		if (!node || !S_ISREG(node->i_mode))
			s->will_truncate = false;
		if (s->will_truncate) {
			if (const int err = mnt_want_write(walk->path.mnt))
				return err;
			s->write_mnt = walk->path.mnt;
		}
	}
	if (const int err = open_may_open(&walk->path, s->access_mask, s->open_flags))
		return err;
	if (const int err = file_open_path(&walk->path, f, current_cred()))
		return err;
	*opened |= opened_open;
	return open_finish(f, s);
}

// After the open: the direct-I/O check and truncation (the file is released on error).
int
open_finish(file *f, last_step *s)
{
	if (file_check_direct(f)) {
		fput(f);
		return -EINVAL;
	}
	if (s->will_truncate) {
		if (const int err = open_truncate(f)) {
			fput(f);
			return err;
		}
	}
	return 0;
}

// The lookup (or creation) under the parent's i_mutex, in the reference mode. A
// found file on the parent's mount leaves the parent in *saved_parent (referenced) for a
// retry.
int
open_lookup_once(path_walk_state *walk, path *link, file *f, last_step *s, int *opened,
		 const open_request *req, path *saved_parent)
{
	if (s->open_flags & (O_CREAT | O_TRUNC | O_WRONLY | O_RDWR)) {
		if (!mnt_want_write(walk->path.mnt))
			s->write_mnt = walk->path.mnt;
	}
	inode *dir = walk->path.dentry->inode;
	path result;
	mutex_lock(&dir->i_mutex);
	int err = open_lookup_or_create(walk, &result, f, req, s->write_mnt != nullptr, opened);
	mutex_unlock(&dir->i_mutex);
	if (err < 0)
		return err;
	if (err == 0) {
		// The file system opened it.
		if ((*opened & opened_created) || !S_ISREG(f->inode->i_mode))
			s->will_truncate = false;
		return open_finish(f, s);
	}
	if (*opened & opened_created) {
		// A new file is opened even when its mode forbids the requested access.
		s->open_flags &= ~O_TRUNC;
		s->will_truncate = false;
		s->access_mask = MAY_OPEN;
		namei_walk_move_to(walk, &result);
		return open_checked(walk, f, s, opened, false);
	}
	last_step_drop_write(s);
	if ((s->open_flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL)) {
		path_put_if_other(&result, walk);
		return -EEXIST;
	}
	err = path_follow_managed(&result, walk->flags);
	if (err < 0) {
		path_put_if_other(&result, walk);
		return err;
	}
	if (err > 0)
		walk->flags |= WALK_JUMPED;
	if (dentry_is_negative(result.dentry)) {
		path_put_if_other(&result, walk);
		return -ENOENT;
	}
	if (dentry_is_symlink(result.dentry) && !s->symlink_ok) {
		*link = result;
		return 1;
	}
	if (result.mnt == walk->path.mnt) {
		*saved_parent = walk->path;
		path_get(saved_parent);
	}
	namei_walk_move_to(walk, &result);
	return open_checked(walk, f, s, opened, true);
}

// A file system whose open finds its view stale gets the lookup repeated once from the
// saved parent; a second stale answer goes back to the caller.
int
open_lookup_step(path_walk_state *walk, path *link, file *f, last_step *s, int *opened,
		 const open_request *req)
{
	bool retried = false;
	for (;;) {
		path saved = {};
		const int err = open_lookup_once(walk, link, f, s, opened, req, &saved);
		if (err != -EOPEN_STALE_RETRY || !saved.dentry || retried) {
			if (saved.dentry)
				path_put(&saved);
			return err;
		}
		path_put(&walk->path);
		walk->path = saved;
		walk->inode = saved.dentry->inode;
		last_step_drop_write(s);
		retried = true;
	}
}

// Whether the last component should go through the lookup step rather than the walk's own
// step: only for a directory with atomic_open that has not cached the name.
bool
open_wants_atomic_lookup(path_walk_state *walk)
{
	if ((walk->flags & WALK_RCU) || !walk->path.dentry->inode->iops->atomic_open)
		return false;
	dentry *d = dentry_lookup_counted(walk->path.dentry, &walk->last);
	if (!d)
		return true;
	dput(d);
	return false;
}

// 0 opened, 1 a symbolic link to follow is in *link, or a negative error. The caller ends
// the walk in every case.
int
open_last_component(path_walk_state *walk, path *link, file *f, const open_request *req,
		    int *opened)
{
	last_step s = {req->open_flags, req->access_mask, (req->open_flags & O_TRUNC) != 0,
		       false, nullptr};
	walk->flags &= ~WALK_PARENT;
	walk->flags |= req->intent;
	int err;
	if (walk->last_kind != COMP_NORMAL) {
		err = namei_walk_step(walk, link, false);
		if (!err)
			err = open_checked(walk, f, &s, opened, true);
	} else if (s.open_flags & O_CREAT) {
		err = namei_walk_complete(walk);
		if (!err && walk->last.name[walk->last.len])
			err = -EISDIR;
		if (!err)
			err = open_lookup_step(walk, link, f, &s, opened, req);
	} else {
		if (walk->last.name[walk->last.len])
			walk->flags |= WALK_FOLLOW | WALK_DIRECTORY;
		s.symlink_ok = (s.open_flags & O_PATH) && !(walk->flags & WALK_FOLLOW);
		if (open_wants_atomic_lookup(walk)) {
			err = open_lookup_step(walk, link, f, &s, opened, req);
		} else {
			err = namei_walk_step(walk, link, !s.symlink_ok);
			if (!err)
				err = open_checked(walk, f, &s, opened, true);
		}
	}
	last_step_drop_write(&s);
	return err;
}

// O_TMPFILE: an unnamed file in the named directory.
int
open_tmpfile(int dfd, const char *name, path_walk_state *walk, const open_request *req,
	     file *f, int *opened, unsigned flags)
{
	int err = namei_lookup_at(dfd, name, (flags & ~WALK_PARENT) | WALK_DIRECTORY, walk);
	if (err)
		return err;
	vfsmount *mnt = walk->path.mnt;
	dentry *dir_d = walk->path.dentry;
	inode *dir = dir_d->inode;
	err = mnt_want_write(mnt);
	if (err)
		goto out;
	err = inode_permission(dir, MAY_WRITE | MAY_EXEC);
	if (!err && !dir->iops->tmpfile)
		err = -EOPNOTSUPP;
	if (!err) {
		static const char slash[] = "/";
		const hashed_name child_name = {full_name_hash(slash, 1), 1, slash};
		dentry *child = d_alloc(dir_d, &child_name);
		if (!child) {
			err = -ENOMEM;
		} else {
			walk->path.dentry = child;
			dput(dir_d);
			// The umask applies here as for any created file: an unnamed file can
			// be linked in later and must not carry more rights than asked for.
			err = dir->iops->tmpfile(dir, child, open_create_mode(dir, req));
			if (!err)
				err = open_may_open(&walk->path, MAY_OPEN, req->open_flags);
			if (!err) {
				f->f_path.mnt = mnt;
				err = finish_open(f, child, nullptr, opened);
			}
			if (!err && file_check_direct(f)) {
				fput(f);
				err = -EINVAL;
			}
			if (!err && !(req->open_flags & O_EXCL))
				child->inode->state |= inode_state::linkable;
		}
	}
	mnt_drop_write(mnt);
out:
	path_put(&walk->path);
	walk->path = {};
	return err;
}

int
open_walk(int dfd, const char *name, path_walk_state *walk, const open_request *req, file *f,
	  int *opened, unsigned flags)
{
	int err = namei_walk_start(dfd, name, flags | WALK_PARENT, walk);
	if (err)
		return err;
	get_current()->link_total = 0;
	err = namei_walk_components(name, walk);
	if (!err) {
		path link;
		err = open_last_component(walk, &link, f, req, opened);
		while (err > 0) {
			if (!(walk->flags & WALK_FOLLOW)) {
				path_put_if_other(&link, walk);
				err = -ELOOP;
				break;
			}
			err = namei_may_follow_link(&link, walk);
			if (err)
				break;
			walk->flags |= WALK_PARENT;
			walk->flags &= ~(WALK_OPEN | WALK_CREATE | WALK_EXCL);
			void *cookie;
			err = namei_walk_follow_link(&link, walk, &cookie);
			if (err)
				break;
			path next;
			err = open_last_component(walk, &next, f, req, opened);
			namei_walk_put_link(walk, &link, cookie);
			link = next;
		}
	}
	// The opened file holds its own references on the path.
	namei_walk_abort(walk);
	namei_walk_drop_root(walk);
	return err;
}

file *
open_attempt(int dfd, path_name *name, const open_request *req, unsigned flags,
	     const path *root)
{
	file *f = file_alloc_empty();
	if (IS_ERR(f))
		return f;
	f->flags = req->open_flags;
	int opened = 0;
	path_walk_state walk;
	if (root)
		walk.root = *root;
	int err;
	if (req->open_flags & O_TMPFILE_BIT)
		err = open_tmpfile(dfd, name->name, &walk, req, f, &opened, flags);
	else
		err = open_walk(dfd, name->name, &walk, req, f, &opened, flags);
	if (err > 0) {
		warn_slowpath_null("fs/namei", __LINE__);
		err = -EINVAL;
	}
	if (!(opened & opened_open)) {
		file_put_unopened(f);
		if (!err)
			err = -EINVAL;
	}
	if (err == -EOPEN_STALE_RETRY)
		err = (flags & WALK_RCU) ? -ECHILD : -ESTALE;
	return err ? ERR_PTR<file>(err) : f;
}

file *
open_with_retries(int dfd, path_name *name, const open_request *req, unsigned flags,
		  const path *root)
{
	file *f = open_attempt(dfd, name, req, flags | WALK_RCU, root);
	if (IS_ERR(f) && PTR_ERR(f) == -ECHILD)
		f = open_attempt(dfd, name, req, flags, root);
	if (IS_ERR(f) && PTR_ERR(f) == -ESTALE)
		f = open_attempt(dfd, name, req, flags | WALK_REVAL, root);
	return f;
}

} // namespace

file *
file_open_by_name_core(int dfd, path_name *name, const open_request *req)
{
	return open_with_retries(dfd, name, req, req->lookup_flags, nullptr);
}

file *
file_open_at_root(dentry *d, vfsmount *mnt, const char *name, const open_request *req)
{
	if (dentry_is_symlink(d) && (req->intent & WALK_OPEN))
		return ERR_PTR<file>(-ELOOP);
	path_name *pn = path_name_from_kernel(name);
	if (IS_ERR(pn))
		return reinterpret_cast<file *>(pn);
	const path root = {mnt, d};
	file *f = open_with_retries(AT_FDCWD, pn, req, req->lookup_flags | WALK_ROOT, &root);
	path_name_release(pn);
	return f;
}

} // namespace kernel

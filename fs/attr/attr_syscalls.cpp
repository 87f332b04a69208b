// The attribute system calls by name and by descriptor: chmod, chown and access with their
// *at forms. Each lookup by name is repeated once with forced revalidation after -ESTALE.
#include <kernel/fs/attr.h>
#include <kernel/cred/cred.h>
#include <kernel/errno.h>
#include <kernel/file/fdtable.h>
#include <kernel/file/file.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/mount.h>
#include <kernel/locking/mutex.h>
#include <kernel/fs/name_ops.h>
#include <kernel/fs/namei.h>
#include <kernel/cred/capability.h>

namespace kernel {

namespace {

constexpr u32 unchanged_id = 0xffffffff;
constexpr int MAY_ACCESS = 0x10;

// Runs fn on the path name names (following links when flags say so), repeating once
// with revalidation when the answer is stale.
template <typename F>
long
with_user_path(int dfd, user_ptr<const char> name, unsigned flags, F fn)
{
	for (;;) {
		path p;
		long err = user_path_at(dfd, name, flags, &p);
		if (!err) {
			err = fn(&p);
			path_put(&p);
		}
		if (err != -ESTALE || (flags & WALK_REVAL))
			return err;
		flags |= WALK_REVAL;
	}
}

// The change under the inode's i_mutex. No delegation can make it wait yet, so it runs
// once.
int
attr_change_locked(dentry *d, attr_change *change)
{
	inode *node = d->inode;
	mutex_lock(&node->i_mutex);
	const int err = notify_change(d, change, nullptr);
	mutex_unlock(&node->i_mutex);
	return err;
}

int
chmod_path(const path *p, u32 mode)
{
	if (const int err = mnt_want_write(p->mnt))
		return err;
	inode *node = p->dentry->inode;
	attr_change change = {};
	change.valid = ATTR_MODE | ATTR_CTIME;
	change.mode = u16((mode & 07777) | (node->i_mode & S_IFMT));
	const int err = attr_change_locked(p->dentry, &change);
	mnt_drop_write(p->mnt);
	return err;
}

int
chown_path(const path *p, u32 user, u32 group)
{
	attr_change change = {};
	change.valid = ATTR_CTIME;
	if (user != unchanged_id) {
		change.valid |= ATTR_UID;
		change.uid = user;
	}
	if (group != unchanged_id) {
		change.valid |= ATTR_GID;
		change.gid = group;
	}
	if (!S_ISDIR(p->dentry->inode->i_mode))
		change.valid |= ATTR_KILL_SUID | ATTR_KILL_SGID | ATTR_KILL_PRIV;
	return attr_change_locked(p->dentry, &change);
}

long
fchownat_path(const path *p, u32 user, u32 group)
{
	if (const int err = mnt_want_write(p->mnt))
		return err;
	const int err = chown_path(p, user, group);
	mnt_drop_write(p->mnt);
	return err;
}

// access(2) judges with the real IDs: a private copy of the credentials with the
// file-system IDs set to the real ones, and the capabilities of a real root only.
cred *
access_creds_prepare()
{
	cred *c = prepare_creds();
	if (!c)
		return nullptr;
	c->fs_uid = c->uid;
	c->fs_gid = c->gid;
	if (!(c->secure_bits & SECBIT_NO_SETUID_FIXUP)) {
		if (c->uid != 0)
			c->caps_effective = {};
		else
			c->caps_effective = c->caps_permitted;
	}
	return c;
}

int
access_check(const path *p, int mode)
{
	inode *node = p->dentry->inode;
	if ((mode & MAY_EXEC) && S_ISREG(node->i_mode) && p->mnt &&
	    (p->mnt->flags & mount_flag::noexec))
		return -EACCES;
	int err = inode_permission(node, mode | MAY_ACCESS);
	if (err || !(mode & MAY_WRITE))
		return err;
	const u16 type = node->i_mode & S_IFMT;
	if (type == S_IFCHR || type == S_IFBLK || type == S_IFIFO || type == S_IFSOCK)
		return 0;
	return __mnt_is_readonly(p->mnt) ? -EROFS : 0;
}

} // namespace

long
sys_faccessat(int dfd, user_ptr<const char> name, int mode)
{
	if (mode & ~7)
		return -EINVAL;
	cred *c = access_creds_prepare();
	if (!c)
		return -ENOMEM;
	const cred *old = override_creds(c);
	const long err = with_user_path(dfd, name, WALK_FOLLOW,
					[&](const path *p) { return access_check(p, mode); });
	revert_creds(old);
	put_cred(c);
	return err;
}

long
sys_access(user_ptr<const char> name, int mode)
{
	return sys_faccessat(AT_FDCWD, name, mode);
}

long
sys_fchmodat(int dfd, user_ptr<const char> name, u32 mode)
{
	return with_user_path(dfd, name, WALK_FOLLOW,
			      [&](const path *p) { return chmod_path(p, mode); });
}

long
sys_chmod(user_ptr<const char> name, u32 mode)
{
	return sys_fchmodat(AT_FDCWD, name, mode);
}

long
sys_fchmod(unsigned fd, u32 mode)
{
	fd_ref ref = __fdget(fd);
	file *f = ref.get();
	if (!f)
		return -EBADF;
	const long err = chmod_path(&f->f_path, mode);
	fd_ref_release(ref);
	return err;
}

long
sys_fchownat(int dfd, user_ptr<const char> name, u32 user, u32 group, int flags)
{
	if (flags & ~(AT_SYMLINK_NOFOLLOW | AT_EMPTY_PATH))
		return -EINVAL;
	unsigned walk_flags = (flags & AT_SYMLINK_NOFOLLOW) ? 0 : WALK_FOLLOW;
	if (flags & AT_EMPTY_PATH)
		walk_flags |= WALK_EMPTY;
	return with_user_path(dfd, name, walk_flags,
			      [&](const path *p) { return fchownat_path(p, user, group); });
}

long
sys_chown(user_ptr<const char> name, u32 user, u32 group)
{
	return sys_fchownat(AT_FDCWD, name, user, group, 0);
}

long
sys_lchown(user_ptr<const char> name, u32 user, u32 group)
{
	return sys_fchownat(AT_FDCWD, name, user, group, AT_SYMLINK_NOFOLLOW);
}

long
sys_fchown(unsigned fd, u32 user, u32 group)
{
	fd_ref ref = __fdget(fd);
	file *f = ref.get();
	if (!f)
		return -EBADF;
	long err = mnt_want_write(f->f_path.mnt);
	if (!err) {
		err = chown_path(&f->f_path, user, group);
		mnt_drop_write(f->f_path.mnt);
	}
	fd_ref_release(ref);
	return err;
}

} // namespace kernel

// Extended attributes: the name-space permission rules in front of the inode's xattr
// operations, and the system calls (by path or by descriptor) that copy names and values
// across.
#include <kernel/cred/capability.h>
#include <kernel/errno.h>
#include <kernel/file/fdtable.h>
#include <kernel/file/file.h>
#include <kernel/fs/dentry.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/mount.h>
#include <kernel/fs/namei.h>
#include <kernel/fs/super.h>
#include <kernel/fs/xattr.h>
#include <kernel/locking/mutex.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/slab.h>
#include <kernel/uaccess.h>
#include <lib/string.h>
#include <uapi/capability.h>

namespace kernel {

static bool
name_has_prefix(const char *name, const char *prefix)
{
	return strncmp(name, prefix, strlen(prefix)) == 0;
}

static int
xattr_permission(inode *node, const char *name, int mask)
{
	if ((mask & MAY_WRITE) && (node->flags & (inode_flag::immutable | inode_flag::append)))
		return -EPERM;
	if (name_has_prefix(name, "trusted."))
		return capable(CAP_SYS_ADMIN) ? 0 : -EPERM;
	// User attributes would let anyone with write access tag devices and FIFOs.
	if (name_has_prefix(name, "user.") && !S_ISREG(node->i_mode) && !S_ISDIR(node->i_mode))
		return (mask & MAY_WRITE) ? -EPERM : -ENODATA;
	return inode_permission(node, mask);
}

long
vfs_getxattr(dentry *d, const char *name, void *value, size_t size)
{
	inode *node = d->inode;
	int err = xattr_permission(node, name, MAY_READ);
	if (err)
		return err;
	if (!node->iops || !node->iops->getxattr)
		return -EOPNOTSUPP;
	return node->iops->getxattr(d, name, value, size);
}

long
vfs_listxattr(dentry *d, char *list, size_t size)
{
	inode *node = d->inode;
	if (!node->iops || !node->iops->listxattr)
		return -EOPNOTSUPP;
	return node->iops->listxattr(d, list, size);
}

int
vfs_setxattr(dentry *d, const char *name, const void *value, size_t size, int flags)
{
	inode *node = d->inode;
	int err = xattr_permission(node, name, MAY_WRITE);
	if (!err)
		err = cap_xattr_set_check(d, name);
	if (err)
		return err;
	if (!node->iops || !node->iops->setxattr)
		return -EOPNOTSUPP;
	mutex_lock(&node->i_mutex);
	err = node->iops->setxattr(d, name, value, size, flags);
	mutex_unlock(&node->i_mutex);
	return err;
}

int
vfs_removexattr(dentry *d, const char *name)
{
	inode *node = d->inode;
	int err = xattr_permission(node, name, MAY_WRITE);
	if (!err)
		err = cap_xattr_remove_check(d, name);
	if (err)
		return err;
	if (!node->iops || !node->iops->removexattr)
		return -EOPNOTSUPP;
	mutex_lock(&node->i_mutex);
	err = node->iops->removexattr(d, name);
	mutex_unlock(&node->i_mutex);
	return err;
}

// The attribute name from user space: 0, -ERANGE for an empty or over-long name.
static int
copy_xattr_name(char (&name)[XATTR_NAME_MAX + 1], user_ptr<const char> key)
{
	long len = strncpy_from_user(name, key, sizeof(name));
	if (len < 0)
		return int(len);
	if (len == 0 || len >= long(sizeof(name)))
		return -ERANGE;
	return 0;
}

// Where an attribute call acts: a path looked up (following a last link or not), or the
// file of a descriptor.
struct xattr_target {
	user_ptr<const char> pathname;
	unsigned walk_flags;
	int fd;
};

static xattr_target
by_path(user_ptr<const char> pathname, unsigned walk_flags)
{
	return {pathname, walk_flags, -1};
}

static xattr_target
by_descriptor(int fd)
{
	return {user_ptr<const char>(), 0, fd};
}

// The target's path, referenced: 0, the lookup's error, or -EBADF for a closed descriptor.
static int
xattr_target_get(const xattr_target &target, path *p)
{
	if (target.fd < 0)
		return user_path_at(AT_FDCWD, target.pathname, target.walk_flags, p);
	file *f = fget(unsigned(target.fd));
	if (!f)
		return -EBADF;
	*p = f->f_path;
	path_get(p);
	fput(f);
	return 0;
}

static long
setxattr_at(const xattr_target &target, user_ptr<const char> key, user_ptr<const void> value,
	    size_t size, int flags)
{
	if (flags & ~(XATTR_CREATE | XATTR_REPLACE))
		return -EINVAL;
	if (size > XATTR_SIZE_MAX)
		return -E2BIG;
	char name[XATTR_NAME_MAX + 1];
	int err = copy_xattr_name(name, key);
	if (err)
		return err;
	void *buf = nullptr;
	if (size) {
		buf = kmalloc(size, GFP_KERNEL);
		if (!buf)
			return -ENOMEM;
		if (copy_from_user(buf, value, size)) {
			kfree(buf);
			return -EFAULT;
		}
	}
	path p;
	err = xattr_target_get(target, &p);
	if (!err) {
		err = mnt_want_write(p.mnt);
		if (!err) {
			err = vfs_setxattr(p.dentry, name, buf, size, flags);
			mnt_drop_write(p.mnt);
		}
		path_put(&p);
	}
	kfree(buf);
	return err;
}

static long
getxattr_at(const xattr_target &target, user_ptr<const char> key, user_ptr<void> value,
	    size_t size)
{
	char name[XATTR_NAME_MAX + 1];
	int err = copy_xattr_name(name, key);
	if (err)
		return err;
	if (size > XATTR_SIZE_MAX)
		size = XATTR_SIZE_MAX;
	void *buf = size ? kzalloc(size, GFP_KERNEL) : nullptr;
	if (size && !buf)
		return -ENOMEM;
	path p;
	long res = xattr_target_get(target, &p);
	if (!res) {
		res = vfs_getxattr(p.dentry, name, buf, size);
		path_put(&p);
	}
	if (res > 0 && size && copy_to_user(value, buf, size_t(res)))
		res = -EFAULT;
	kfree(buf);
	return res;
}

static long
listxattr_at(const xattr_target &target, user_ptr<char> list, size_t size)
{
	if (size > XATTR_SIZE_MAX)
		size = XATTR_SIZE_MAX;
	char *buf = size ? static_cast<char *>(kzalloc(size, GFP_KERNEL)) : nullptr;
	if (size && !buf)
		return -ENOMEM;
	path p;
	long res = xattr_target_get(target, &p);
	if (!res) {
		res = vfs_listxattr(p.dentry, buf, size);
		path_put(&p);
	}
	if (res > 0 && size && copy_to_user(list, buf, size_t(res)))
		res = -EFAULT;
	kfree(buf);
	return res;
}

static long
removexattr_at(const xattr_target &target, user_ptr<const char> key)
{
	char name[XATTR_NAME_MAX + 1];
	int err = copy_xattr_name(name, key);
	if (err)
		return err;
	path p;
	err = xattr_target_get(target, &p);
	if (err)
		return err;
	err = mnt_want_write(p.mnt);
	if (!err) {
		err = vfs_removexattr(p.dentry, name);
		mnt_drop_write(p.mnt);
	}
	path_put(&p);
	return err;
}

long
sys_setxattr(user_ptr<const char> name, user_ptr<const char> key, user_ptr<const void> value,
	     size_t size, int flags)
{
	return setxattr_at(by_path(name, WALK_FOLLOW), key, value, size, flags);
}

long
sys_lsetxattr(user_ptr<const char> name, user_ptr<const char> key, user_ptr<const void> value,
	      size_t size, int flags)
{
	return setxattr_at(by_path(name, 0), key, value, size, flags);
}

long
sys_getxattr(user_ptr<const char> name, user_ptr<const char> key, user_ptr<void> value,
	     size_t size)
{
	return getxattr_at(by_path(name, WALK_FOLLOW), key, value, size);
}

long
sys_lgetxattr(user_ptr<const char> name, user_ptr<const char> key, user_ptr<void> value,
	      size_t size)
{
	return getxattr_at(by_path(name, 0), key, value, size);
}

long
sys_listxattr(user_ptr<const char> name, user_ptr<char> list, size_t size)
{
	return listxattr_at(by_path(name, WALK_FOLLOW), list, size);
}

long
sys_llistxattr(user_ptr<const char> name, user_ptr<char> list, size_t size)
{
	return listxattr_at(by_path(name, 0), list, size);
}

long
sys_removexattr(user_ptr<const char> name, user_ptr<const char> key)
{
	return removexattr_at(by_path(name, WALK_FOLLOW), key);
}

long
sys_lremovexattr(user_ptr<const char> name, user_ptr<const char> key)
{
	return removexattr_at(by_path(name, 0), key);
}

long
sys_fsetxattr(int fd, user_ptr<const char> key, user_ptr<const void> value, size_t size,
	      int flags)
{
	return setxattr_at(by_descriptor(fd), key, value, size, flags);
}

long
sys_fgetxattr(int fd, user_ptr<const char> key, user_ptr<void> value, size_t size)
{
	return getxattr_at(by_descriptor(fd), key, value, size);
}

long
sys_flistxattr(int fd, user_ptr<char> list, size_t size)
{
	return listxattr_at(by_descriptor(fd), list, size);
}

long
sys_fremovexattr(int fd, user_ptr<const char> key)
{
	return removexattr_at(by_descriptor(fd), key);
}

// The handler whose prefix name starts with; *suffix is the rest of the name.
static const xattr_handler *
xattr_resolve_name(superblock *sb, const char *name, const char **suffix)
{
	auto handlers = static_cast<const xattr_handler *const *>(sb->xattr_handlers);
	for (; handlers && *handlers; handlers++) {
		const char *prefix = (*handlers)->prefix;
		if (name_has_prefix(name, prefix)) {
			*suffix = name + strlen(prefix);
			return *handlers;
		}
	}
	return nullptr;
}

long
generic_getxattr(dentry *d, const char *name, void *buffer, size_t size)
{
	const xattr_handler *h = xattr_resolve_name(d->sb, name, &name);
	if (!h)
		return -EOPNOTSUPP;
	return h->get(d, name, buffer, size, h->flags);
}

int
generic_setxattr(dentry *d, const char *name, const void *value, size_t size, int flags)
{
	const xattr_handler *h = xattr_resolve_name(d->sb, name, &name);
	if (!h)
		return -EOPNOTSUPP;
	// An empty value is still a value: only removal passes none.
	if (!size)
		value = "";
	return h->set(d, name, value, size, flags, h->flags);
}

int
generic_removexattr(dentry *d, const char *name)
{
	const xattr_handler *h = xattr_resolve_name(d->sb, name, &name);
	if (!h)
		return -EOPNOTSUPP;
	return h->set(d, name, nullptr, 0, XATTR_REPLACE, h->flags);
}

} // namespace kernel

// Extended attributes: the name-space permission rules in front of the inode's xattr
// operations, and the system calls (by path or by descriptor) that copy names and values
// across.
#include <kernel/cred/capability.h>
#include <kernel/errno.h>
#include <kernel/file/fdtable.h>
#include <kernel/file/file.h>
#include <kernel/fs/dcache/dentry.h>
#include <kernel/fs/notify/fsnotify.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/mount.h>
#include <kernel/fs/namei.h>
#include <kernel/fs/super.h>
#include <kernel/fs/xattr.h>
#include <kernel/locking/mutex.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/mm/vmalloc.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/string.h>
#include <uapi/capability.h>
#include <uapi/fs/stat.h>

namespace kernel {

static bool
name_has_prefix(const char *name, const char *prefix)
{
	return strncmp(name, prefix, strlen(prefix)) == 0;
}

// Whether the caller may read or write (mask) the attribute name of node: the name space's
// rule first, then the inode's own permission for the user name space and unknown ones.
static int
xattr_permission(inode *node, const char *name, int mask)
{
	const bool write = mask & MAY_WRITE;
	if (write && (node->flags & (inode_flag::immutable | inode_flag::append)))
		return -EPERM;
	// The file system and the capability checks decide about these.
	if (name_has_prefix(name, "security.") || name_has_prefix(name, "system."))
		return 0;
	if (name_has_prefix(name, "trusted.")) {
		if (capable(CAP_SYS_ADMIN))
			return 0;
		return write ? -EPERM : -ENODATA;
	}
	if (name_has_prefix(name, "user.")) {
		// User attributes would let anyone with write access tag devices and FIFOs.
		if (!S_ISREG(node->i_mode) && !S_ISDIR(node->i_mode))
			return write ? -EPERM : -ENODATA;
		// In a sticky directory, as for its entries, only the owner changes them.
		if (write && S_ISDIR(node->i_mode) && (node->i_mode & S_ISVTX) &&
		    !inode_owner_or_capable(node))
			return -EPERM;
	}
	return inode_permission(node, mask);
}

// The watchers of the inode and of its directory hear of the change.
static void
xattr_change_notify(dentry *d)
{
	inode *node = d->inode;
	const u32 mask = FS_ATTRIB | (S_ISDIR(node->i_mode) ? FS_ISDIR : 0);
	(void)__fsnotify_parent(nullptr, d, mask);
	(void)fsnotify(node, mask, node, FSNOTIFY_EVENT_INODE, nullptr, 0);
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
		return 0;
	return node->iops->listxattr(d, list, size);
}

int
vfs_setxattr(dentry *d, const char *name, const void *value, size_t size, int flags)
{
	inode *node = d->inode;
	int err = xattr_permission(node, name, MAY_WRITE);
	if (err)
		return err;
	mutex_lock(&node->i_mutex);
	err = cap_xattr_set_check(d, name);
	if (!err) {
		// A security label may bear on set-id handling: writes check again.
		if (name_has_prefix(name, "security."))
			node->flags &= ~inode_flag::no_suid_check;
		if (!node->iops || !node->iops->setxattr)
			err = -EOPNOTSUPP;
		else
			err = node->iops->setxattr(d, name, value, size, flags);
	}
	mutex_unlock(&node->i_mutex);
	// After the mutex: a listener's allocation may need it.
	if (!err)
		xattr_change_notify(d);
	return err;
}

int
vfs_removexattr(dentry *d, const char *name)
{
	inode *node = d->inode;
	if (!node->iops || !node->iops->removexattr)
		return -EOPNOTSUPP;
	int err = xattr_permission(node, name, MAY_WRITE);
	if (err)
		return err;
	mutex_lock(&node->i_mutex);
	err = cap_xattr_remove_check(d, name);
	if (!err)
		err = node->iops->removexattr(d, name);
	mutex_unlock(&node->i_mutex);
	if (!err)
		xattr_change_notify(d);
	return err;
}

long
xattr_getsecurity(inode *, const char *, void *, size_t)
{
	return -EOPNOTSUPP;
}

// A buffer of up to XATTR_SIZE_MAX bytes: the general allocator first, virtually
// contiguous pages when that has no block so large.
static void *
xattr_buffer_alloc(size_t size, bool zeroed)
{
	void *buf = zeroed ? kzalloc(size, GFP_KERNEL | __GFP_NOWARN)
			   : kmalloc(size, GFP_KERNEL | __GFP_NOWARN);
	if (!buf)
		buf = zeroed ? vzalloc(size) : vmalloc(size);
	return buf;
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
// extra_walk_flags: WALK_REVAL for the second attempt after -ESTALE.
static int
xattr_target_get(const xattr_target &target, unsigned extra_walk_flags, path *p)
{
	if (target.fd < 0)
		return user_path_at(AT_FDCWD, target.pathname, target.walk_flags | extra_walk_flags,
				    p);
	file *f = fget(unsigned(target.fd));
	if (!f)
		return -EBADF;
	*p = f->f_path;
	path_get(p);
	fput(f);
	return 0;
}

// Runs op on the target's dentry (with write access to its mount when write): a path that
// went stale is looked up once more with every cached entry revalidated.
template <typename Op>
static long
xattr_on_target(const xattr_target &target, bool write, Op op)
{
	long res;
	unsigned extra = 0;
	for (;;) {
		path p;
		res = xattr_target_get(target, extra, &p);
		if (res)
			return res;
		if (write)
			res = mnt_want_write(p.mnt);
		if (!res) {
			res = op(p.dentry);
			if (write)
				mnt_drop_write(p.mnt);
		}
		path_put(&p);
		if (res != -ESTALE || extra || target.fd >= 0)
			return res;
		extra = WALK_REVAL;
	}
}

static long
setxattr_at(const xattr_target &target, user_ptr<const char> key, user_ptr<const void> value,
	    size_t size, int flags)
{
	if (flags & ~(XATTR_CREATE | XATTR_REPLACE))
		return -EINVAL;
	char name[XATTR_NAME_MAX + 1];
	int err = copy_xattr_name(name, key);
	if (err)
		return err;
	void *buf = nullptr;
	if (size) {
		if (size > XATTR_SIZE_MAX)
			return -E2BIG;
		buf = xattr_buffer_alloc(size, false);
		if (!buf)
			return -ENOMEM;
		if (copy_from_user(buf, value, size)) {
			kvfree(buf);
			return -EFAULT;
		}
	}
	const long res = xattr_on_target(target, true, [&](dentry *d) -> long {
		return vfs_setxattr(d, name, buf, size, flags);
	});
	kvfree(buf);
	return res;
}

// What the get and list calls share: the kernel buffer, the copy out, and the answer for a
// full-sized buffer that is still too small.
template <typename Op>
static long
xattr_read_out(const xattr_target &target, user_ptr<void> out, size_t size, Op op)
{
	if (size > XATTR_SIZE_MAX)
		size = XATTR_SIZE_MAX;
	void *buf = nullptr;
	if (size) {
		buf = xattr_buffer_alloc(size, true);
		if (!buf)
			return -ENOMEM;
	}
	long res = xattr_on_target(target, false, [&](dentry *d) -> long {
		return op(d, buf, size);
	});
	if (res > 0 && size && copy_to_user(out, buf, size_t(res)))
		res = -EFAULT;
	// No buffer the caller may ask for would hold it.
	if (res == -ERANGE && size == XATTR_SIZE_MAX)
		res = -E2BIG;
	kvfree(buf);
	return res;
}

static long
getxattr_at(const xattr_target &target, user_ptr<const char> key, user_ptr<void> value,
	    size_t size)
{
	char name[XATTR_NAME_MAX + 1];
	const int err = copy_xattr_name(name, key);
	if (err)
		return err;
	return xattr_read_out(target, value, size, [&](dentry *d, void *buf, size_t n) -> long {
		return vfs_getxattr(d, name, buf, n);
	});
}

static long
listxattr_at(const xattr_target &target, user_ptr<char> list, size_t size)
{
	return xattr_read_out(target, list, size, [](dentry *d, void *buf, size_t n) -> long {
		return vfs_listxattr(d, static_cast<char *>(buf), n);
	});
}

static long
removexattr_at(const xattr_target &target, user_ptr<const char> key)
{
	char name[XATTR_NAME_MAX + 1];
	const int err = copy_xattr_name(name, key);
	if (err)
		return err;
	return xattr_on_target(target, true, [&](dentry *d) -> long {
		return vfs_removexattr(d, name);
	});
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

// The first handler whose prefix begins *name, with *name moved past the prefix; null
// when none does.
static const xattr_prefix_handler *
xattr_handler_for_name(const xattr_prefix_handler *const *handlers, const char **name)
{
	if (!*name)
		return nullptr;
	for (; handlers && *handlers; handlers++) {
		const char *prefix = (*handlers)->prefix;
		if (name_has_prefix(*name, prefix)) {
			*name += strlen(prefix);
			return *handlers;
		}
	}
	return nullptr;
}

static const xattr_prefix_handler *const *
superblock_handlers(const superblock *sb)
{
	return static_cast<const xattr_prefix_handler *const *>(sb->xattr_handlers);
}

long
generic_getxattr(dentry *d, const char *name, void *buffer, size_t size)
{
	const xattr_prefix_handler *h = xattr_handler_for_name(superblock_handlers(d->sb), &name);
	if (!h)
		return -EOPNOTSUPP;
	return h->get(d, name, buffer, size, h->flags);
}

int
generic_setxattr(dentry *d, const char *name, const void *value, size_t size, int flags)
{
	const xattr_prefix_handler *h = xattr_handler_for_name(superblock_handlers(d->sb), &name);
	if (!h)
		return -EOPNOTSUPP;
	// An empty value is still a value: only removal passes none.
	if (!size)
		value = "";
	return h->set(d, name, value, size, flags, h->flags);
}

long
generic_listxattr(dentry *d, char *list, size_t size)
{
	const xattr_prefix_handler *const *handlers = superblock_handlers(d->sb);
	size_t used = 0;
	for (; handlers && *handlers; handlers++) {
		const xattr_prefix_handler *h = *handlers;
		if (!h->list)
			continue;
		if (!size) {
			used += h->list(d, nullptr, 0, nullptr, 0, h->flags);
			continue;
		}
		const size_t n = h->list(d, list + used, size - used, nullptr, 0, h->flags);
		if (n > size - used)
			return -ERANGE;
		used += n;
	}
	return long(used);
}

int
generic_removexattr(dentry *d, const char *name)
{
	const xattr_prefix_handler *h = xattr_handler_for_name(superblock_handlers(d->sb), &name);
	if (!h)
		return -EOPNOTSUPP;
	return h->set(d, name, nullptr, 0, XATTR_REPLACE, h->flags);
}

} // namespace kernel

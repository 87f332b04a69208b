// tmpfs extended attributes: "security." and "trusted." names with their values kept in
// memory on the inode, set, read, listed and removed under the inode mutex the VFS holds.
// "trusted." names are listed only to administrators.
#include <kernel/errno.h>
#include <kernel/fs/dcache/dentry.h>
#include <kernel/fs/memory_xattr.h>
#include <kernel/fs/xattr.h>
#include <lib/string.h>

#include "shmem_internal.h"

namespace kernel {

namespace {

constexpr char SECURITY_PREFIX[] = "security.";
constexpr char TRUSTED_PREFIX[] = "trusted.";

bool
has_prefix(const char *name, const char *prefix)
{
	return !strncmp(name, prefix, strlen(prefix));
}

// 0 for a name tmpfs keeps, -EOPNOTSUPP for another name space, -EINVAL for a bare prefix.
int
name_check(const char *name)
{
	const char *prefix = has_prefix(name, SECURITY_PREFIX)  ? SECURITY_PREFIX
			     : has_prefix(name, TRUSTED_PREFIX) ? TRUSTED_PREFIX
								  : nullptr;
	if (!prefix)
		return -EOPNOTSUPP;
	return name[strlen(prefix)] ? 0 : -EINVAL;
}

// A change that succeeded is a change of the inode.
int
xattr_changed(inode *node, int err)
{
	if (!err)
		node->ctime = current_fs_time(node->sb);
	return err;
}

} // namespace

int
shmem_setxattr(dentry *d, const char *name, const void *value, size_t size, int flags)
{
	if (int err = name_check(name))
		return err;
	return xattr_changed(d->inode, simple_xattr_update(&SHMEM_I(d->inode)->xattrs, name,
							   value, size, flags));
}

long
shmem_getxattr(dentry *d, const char *name, void *value, size_t size)
{
	int err = name_check(name);
	if (err)
		return err;
	return simple_xattr_fetch(&SHMEM_I(d->inode)->xattrs, name, value, size);
}

long
shmem_listxattr(dentry *d, char *list, size_t size)
{
	return simple_xattr_names(&SHMEM_I(d->inode)->xattrs, list, size);
}

int
shmem_removexattr(dentry *d, const char *name)
{
	if (int err = name_check(name))
		return err;
	return xattr_changed(d->inode, simple_xattr_store(&SHMEM_I(d->inode)->xattrs, name,
							  nullptr, 0, XATTR_REPLACE));
}

} // namespace kernel

// Extended attributes of kernfs nodes: the in-memory list on the node's attributes, changed
// under its own mutex so that the VFS callers need not hold the kernfs mutex. The inode
// operations decide which names may be set (inode.cpp).
#include <kernel/fs/memory_xattr.h>
#include <kernel/fs/xattr.h>
#include <kernel/locking/mutex.h>

#include "kernfs_internal.h"

namespace kernel {

namespace {

mutex kernfs_xattr_mutex = MUTEX_INITIALIZER(kernfs_xattr_mutex);

} // namespace

int
kernfs_xattr_set(kernfs_node_attrs *attrs, const char *name, const void *value, size_t size,
		 int flags)
{
	mutex_lock(&kernfs_xattr_mutex);
	const int err = simple_xattr_update(&attrs->xattrs, name, value, size, flags);
	mutex_unlock(&kernfs_xattr_mutex);
	return err;
}

long
kernfs_xattr_get(kernfs_node_attrs *attrs, const char *name, void *value, size_t size)
{
	mutex_lock(&kernfs_xattr_mutex);
	const long result = simple_xattr_fetch(&attrs->xattrs, name, value, size);
	mutex_unlock(&kernfs_xattr_mutex);
	return result;
}

long
kernfs_xattr_list(kernfs_node_attrs *attrs, char *list, size_t size)
{
	mutex_lock(&kernfs_xattr_mutex);
	const long result = simple_xattr_names(&attrs->xattrs, list, size);
	mutex_unlock(&kernfs_xattr_mutex);
	return result;
}

int
kernfs_xattr_remove(kernfs_node_attrs *attrs, const char *name)
{
	mutex_lock(&kernfs_xattr_mutex);
	const int err = simple_xattr_store(&attrs->xattrs, name, nullptr, 0, XATTR_REPLACE);
	mutex_unlock(&kernfs_xattr_mutex);
	return err;
}

} // namespace kernel

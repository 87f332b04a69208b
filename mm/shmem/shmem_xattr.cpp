// tmpfs extended attributes: "security." and "trusted." names with their values kept in
// memory on the inode, set, read, listed and removed under the inode mutex the VFS holds.
// "trusted." names are listed only to administrators.
#include <kernel/capability.h>
#include <kernel/dentry.h>
#include <kernel/errno.h>
#include <kernel/slab.h>
#include <lib/string.h>
#include <uapi/capability.h>

#include "shmem_internal.h"

namespace kernel {

namespace {

constexpr int XATTR_CREATE = 0x1;
constexpr int XATTR_REPLACE = 0x2;
constexpr char SECURITY_PREFIX[] = "security.";
constexpr char TRUSTED_PREFIX[] = "trusted.";

// One attribute: the link in the inode's list, then the name and the value in one block.
struct shmem_xattr {
	list_link link;
	size_t size;
	char *name;
	char value[];
};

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

shmem_xattr *
xattr_find(shmem_inode_record *rec, const char *name)
{
	for (list_link *l = rec->xattrs.next; l != &rec->xattrs; l = l->next) {
		auto *x = container_of(l, shmem_xattr, link);
		if (!strcmp(x->name, name))
			return x;
	}
	return nullptr;
}

shmem_xattr *
xattr_new(const char *name, const void *value, size_t size)
{
	const size_t name_len = strlen(name) + 1;
	auto *x = static_cast<shmem_xattr *>(kmalloc(sizeof(shmem_xattr) + size + name_len,
						     GFP_KERNEL));
	if (!x)
		return nullptr;
	x->size = size;
	memcpy(x->value, value, size);
	x->name = x->value + size;
	memcpy(x->name, name, name_len);
	return x;
}

// Sets (value given) or removes (value null) an attribute: 0 or a negative error.
int
xattr_store(inode *node, const char *name, const void *value, size_t size, int flags)
{
	int err = name_check(name);
	if (err)
		return err;
	shmem_inode_record *rec = SHMEM_I(node);
	shmem_xattr *old = xattr_find(rec, name);
	if (old && (flags & XATTR_CREATE))
		return -EEXIST;
	if (!old && (flags & XATTR_REPLACE || !value))
		return -ENODATA;
	shmem_xattr *x = nullptr;
	if (value) {
		x = xattr_new(name, value, size);
		if (!x)
			return -ENOMEM;
		list_add_tail(&x->link, &rec->xattrs);
	}
	if (old) {
		list_del(&old->link);
		kfree(old);
	}
	node->ctime = current_fs_time(node->sb);
	return 0;
}

} // namespace

int
shmem_setxattr(dentry *d, const char *name, const void *value, size_t size, int flags)
{
	// An empty value is still a value; only removal passes none.
	static const char empty = 0;
	return xattr_store(d->inode, name, value ? value : &empty, size, flags);
}

long
shmem_getxattr(dentry *d, const char *name, void *value, size_t size)
{
	int err = name_check(name);
	if (err)
		return err;
	const shmem_xattr *x = xattr_find(SHMEM_I(d->inode), name);
	if (!x)
		return -ENODATA;
	if (size) {
		if (size < x->size)
			return -ERANGE;
		memcpy(value, x->value, x->size);
	}
	return long(x->size);
}

long
shmem_listxattr(dentry *d, char *list, size_t size)
{
	const bool admin = capable(CAP_SYS_ADMIN);
	shmem_inode_record *rec = SHMEM_I(d->inode);
	size_t used = 0;
	for (list_link *l = rec->xattrs.next; l != &rec->xattrs; l = l->next) {
		const auto *x = container_of(l, shmem_xattr, link);
		if (!admin && has_prefix(x->name, TRUSTED_PREFIX))
			continue;
		const size_t len = strlen(x->name) + 1;
		if (size) {
			if (used + len > size)
				return -ERANGE;
			memcpy(list + used, x->name, len);
		}
		used += len;
	}
	return long(used);
}

int
shmem_removexattr(dentry *d, const char *name)
{
	return xattr_store(d->inode, name, nullptr, 0, XATTR_REPLACE);
}

void
shmem_xattrs_free(inode *node)
{
	shmem_inode_record *rec = SHMEM_I(node);
	while (!list_empty(&rec->xattrs)) {
		auto *x = container_of(rec->xattrs.next, shmem_xattr, link);
		list_del(&x->link);
		kfree(x);
	}
}

} // namespace kernel

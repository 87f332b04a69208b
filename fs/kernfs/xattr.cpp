// Extended attributes of kernfs nodes: a list of (name, value) records on the node's
// attributes, changed under its own mutex so that the VFS callers need not hold the kernfs
// mutex. The inode operations decide which names may be set (inode.cpp).
#include <kernel/container_of.h>
#include <kernel/errno.h>
#include <kernel/mutex.h>
#include <kernel/slab.h>
#include <lib/string.h>

#include "kernfs_internal.h"

namespace kernel {

namespace {

constexpr int XATTR_CREATE = 0x1;
constexpr int XATTR_REPLACE = 0x2;

mutex kernfs_xattr_mutex = MUTEX_INITIALIZER(kernfs_xattr_mutex);

// One attribute: the name follows the value in the same block.
struct kernfs_xattr {
	list_link link;
	char *name;
	size_t size;
	char value[];
};

kernfs_xattr *
xattr_find(kernfs_node_attrs *attrs, const char *name)
{
	for (list_link *l = attrs->xattrs.next; l != &attrs->xattrs; l = l->next) {
		auto *x = container_of(l, kernfs_xattr, link);
		if (!strcmp(x->name, name))
			return x;
	}
	return nullptr;
}

kernfs_xattr *
xattr_new(const char *name, const void *value, size_t size)
{
	const size_t name_len = strlen(name) + 1;
	auto *x = static_cast<kernfs_xattr *>(kmalloc(sizeof(kernfs_xattr) + size + name_len,
						      GFP_KERNEL));
	if (!x)
		return nullptr;
	x->size = size;
	memcpy(x->value, value, size);
	x->name = x->value + size;
	memcpy(x->name, name, name_len);
	return x;
}

} // namespace

int
kernfs_xattr_set(kernfs_node_attrs *attrs, const char *name, const void *value, size_t size,
		 int flags)
{
	kernfs_xattr *fresh = nullptr;
	if (value) {
		fresh = xattr_new(name, value, size);
		if (!fresh)
			return -ENOMEM;
	}
	mutex_lock(&kernfs_xattr_mutex);
	kernfs_xattr *old = xattr_find(attrs, name);
	int err = 0;
	if (old && (flags & XATTR_CREATE))
		err = -EEXIST;
	else if (!old && (flags & XATTR_REPLACE))
		err = -ENODATA;
	if (!err) {
		if (old)
			list_del(&old->link);
		if (fresh)
			list_add_tail(&fresh->link, &attrs->xattrs);
		else if (!old)
			err = -ENODATA;
	}
	mutex_unlock(&kernfs_xattr_mutex);
	if (err)
		kfree(fresh);
	else
		kfree(old);
	return err;
}

long
kernfs_xattr_get(kernfs_node_attrs *attrs, const char *name, void *value, size_t size)
{
	mutex_lock(&kernfs_xattr_mutex);
	long result = -ENODATA;
	if (kernfs_xattr *x = xattr_find(attrs, name)) {
		result = long(x->size);
		if (size) {
			if (size < x->size)
				result = -ERANGE;
			else
				memcpy(value, x->value, x->size);
		}
	}
	mutex_unlock(&kernfs_xattr_mutex);
	return result;
}

long
kernfs_xattr_list(kernfs_node_attrs *attrs, char *list, size_t size)
{
	mutex_lock(&kernfs_xattr_mutex);
	size_t used = 0;
	long result = 0;
	for (list_link *l = attrs->xattrs.next; l != &attrs->xattrs; l = l->next) {
		auto *x = container_of(l, kernfs_xattr, link);
		const size_t len = strlen(x->name) + 1;
		if (size) {
			if (size - used < len) {
				result = -ERANGE;
				break;
			}
			memcpy(list + used, x->name, len);
		}
		used += len;
	}
	mutex_unlock(&kernfs_xattr_mutex);
	return result ? result : long(used);
}

int
kernfs_xattr_remove(kernfs_node_attrs *attrs, const char *name)
{
	return kernfs_xattr_set(attrs, name, nullptr, 0, XATTR_REPLACE);
}

void
kernfs_xattr_free_all(kernfs_node_attrs *attrs)
{
	while (attrs->xattrs.next != &attrs->xattrs) {
		auto *x = container_of(attrs->xattrs.next, kernfs_xattr, link);
		list_del(&x->link);
		kfree(x);
	}
}

} // namespace kernel

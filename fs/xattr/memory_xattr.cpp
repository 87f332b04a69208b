// In-memory extended attributes: each record holds its value with its name right behind it
// in one allocation, on a list under the list's spin lock. Allocation happens before the
// lock is taken and freeing after it is dropped, so the lock never covers a sleep.
#include <kernel/container_of.h>
#include <kernel/cred/capability.h>
#include <kernel/errno.h>
#include <kernel/fs/memory_xattr.h>
#include <kernel/fs/xattr.h>
#include <kernel/mm/slab/slab.h>
#include <lib/string.h>
#include <uapi/capability.h>

namespace kernel {

namespace {

struct memory_xattr {
	list_link link;
	size_t size;
	char *name;
	char value[];
};

memory_xattr *
xattr_find_locked(memory_xattr_list *xattrs, const char *name)
{
	lock_assert_held(&xattrs->lock);
	for (list_link *l = xattrs->head.next; l != &xattrs->head; l = l->next) {
		auto *x = container_of(l, memory_xattr, link);
		if (!strcmp(x->name, name))
			return x;
	}
	return nullptr;
}

// A record for name and value, or null (no memory, or a size the header cannot carry).
memory_xattr *
memory_xattr_alloc(const char *name, const void *value, size_t size)
{
	const size_t name_len = strlen(name) + 1;
	const size_t header = sizeof(memory_xattr) + name_len;
	if (size > size_t(0xffffffff) - header)
		return nullptr;
	auto *x = static_cast<memory_xattr *>(kmalloc(header + size, GFP_KERNEL));
	if (!x)
		return nullptr;
	x->size = size;
	memcpy(x->value, value, size);
	x->name = x->value + size;
	memcpy(x->name, name, name_len);
	return x;
}

bool
has_prefix(const char *name, const char *prefix)
{
	return !strncmp(name, prefix, strlen(prefix));
}

} // namespace

void
memory_xattr_list_init(memory_xattr_list *xattrs)
{
	xattrs->lock = {};
	list_init(&xattrs->head);
}

void
memory_xattr_list_free(memory_xattr_list *xattrs)
{
	while (!list_empty(&xattrs->head)) {
		auto *x = container_of(xattrs->head.next, memory_xattr, link);
		list_del(&x->link);
		kfree(x);
	}
}

int
simple_xattr_store(memory_xattr_list *xattrs, const char *name, const void *value, size_t size,
		   int flags)
{
	memory_xattr *fresh = nullptr;
	if (value) {
		fresh = memory_xattr_alloc(name, value, size);
		if (!fresh)
			return -ENOMEM;
	}
	memory_xattr *gone = nullptr;
	int err = 0;
	spin_lock(&xattrs->lock);
	memory_xattr *old = xattr_find_locked(xattrs, name);
	if (old && (flags & XATTR_CREATE)) {
		err = -EEXIST;
	} else if (!old && ((flags & XATTR_REPLACE) || !fresh)) {
		err = -ENODATA;
	} else if (old) {
		if (fresh)
			list_add(&fresh->link, &old->link);
		list_del(&old->link);
		gone = old;
		fresh = nullptr;
	} else {
		list_add(&fresh->link, &xattrs->head);
		fresh = nullptr;
	}
	spin_unlock(&xattrs->lock);
	kfree(fresh);
	kfree(gone);
	return err;
}

int
simple_xattr_update(memory_xattr_list *xattrs, const char *name, const void *value, size_t size,
		    int flags)
{
	static const char empty = 0;
	return simple_xattr_store(xattrs, name, value ? value : &empty, size, flags);
}

long
simple_xattr_fetch(memory_xattr_list *xattrs, const char *name, void *value, size_t size)
{
	spin_guard guard(&xattrs->lock);
	const memory_xattr *x = xattr_find_locked(xattrs, name);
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
simple_xattr_names(memory_xattr_list *xattrs, char *list, size_t size)
{
	const bool trusted_shown = capable(CAP_SYS_ADMIN);
	size_t used = 0;
	spin_guard guard(&xattrs->lock);
	for (list_link *l = xattrs->head.next; l != &xattrs->head; l = l->next) {
		const auto *x = container_of(l, memory_xattr, link);
		if (!trusted_shown && has_prefix(x->name, "trusted."))
			continue;
		const size_t len = strlen(x->name) + 1;
		if (size) {
			if (size - used < len)
				return -ERANGE;
			memcpy(list + used, x->name, len);
		}
		used += len;
	}
	return long(used);
}

} // namespace kernel

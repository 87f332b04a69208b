// In-memory extended attributes: each record holds its value with its name right behind it
// in one allocation, on a list the owner serialises.
#include <kernel/container_of.h>
#include <kernel/errno.h>
#include <kernel/fs/simple_xattr.h>
#include <kernel/fs/xattr.h>
#include <kernel/mm/slab.h>
#include <lib/string.h>

namespace kernel {

namespace {

struct simple_xattr {
	list_link link;
	size_t size;
	char *name;
	char value[];
};

simple_xattr *
xattr_find(simple_xattrs *xattrs, const char *name)
{
	for (list_link *l = xattrs->head.next; l != &xattrs->head; l = l->next) {
		auto *x = container_of(l, simple_xattr, link);
		if (!strcmp(x->name, name))
			return x;
	}
	return nullptr;
}

simple_xattr *
xattr_new(const char *name, const void *value, size_t size)
{
	const size_t name_len = strlen(name) + 1;
	auto *x = static_cast<simple_xattr *>(kmalloc(sizeof(simple_xattr) + size + name_len,
						      GFP_KERNEL));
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
simple_xattrs_init(simple_xattrs *xattrs)
{
	list_init(&xattrs->head);
}

void
simple_xattrs_free(simple_xattrs *xattrs)
{
	while (!list_empty(&xattrs->head)) {
		auto *x = container_of(xattrs->head.next, simple_xattr, link);
		list_del(&x->link);
		kfree(x);
	}
}

int
simple_xattr_set(simple_xattrs *xattrs, const char *name, const void *value, size_t size,
		 int flags)
{
	simple_xattr *old = xattr_find(xattrs, name);
	if (old && (flags & XATTR_CREATE))
		return -EEXIST;
	if (!old && ((flags & XATTR_REPLACE) || !value))
		return -ENODATA;
	if (value) {
		simple_xattr *fresh = xattr_new(name, value, size);
		if (!fresh)
			return -ENOMEM;
		list_add_tail(&fresh->link, &xattrs->head);
	}
	if (old) {
		list_del(&old->link);
		kfree(old);
	}
	return 0;
}

long
simple_xattr_get(simple_xattrs *xattrs, const char *name, void *value, size_t size)
{
	const simple_xattr *x = xattr_find(xattrs, name);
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
simple_xattr_list(simple_xattrs *xattrs, const char *hidden_prefix, char *list, size_t size)
{
	size_t used = 0;
	for (list_link *l = xattrs->head.next; l != &xattrs->head; l = l->next) {
		const auto *x = container_of(l, simple_xattr, link);
		if (hidden_prefix && has_prefix(x->name, hidden_prefix))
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

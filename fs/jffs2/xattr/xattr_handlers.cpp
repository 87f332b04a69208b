// The name spaces a jffs2 superblock offers: "user." and "trusted.". Names reach the
// attribute code without their prefix, and with the index stored in the datum node.
#include <kernel/cred/capability.h>
#include <kernel/errno.h>
#include <kernel/fs/dcache/dentry.h>
#include <kernel/fs/xattr.h>
#include <lib/string.h>
#include <uapi/capability.h>

#include "xattr.h"

namespace kernel {

namespace {

// Shared by both handler tables below; xprefix alone tells the name spaces apart, so "user.a" and
// "trusted.a" both arrive here as "a".
int
xattr_get(dentry *d, const char *name, void *buffer, size_t size, int xprefix)
{
	// A bare prefix such as "user." leaves an empty name, which is refused before the inode is
	// touched.
	if (!*name)
		return -EINVAL;
	return jffs2_xattr_get(d->inode, u16(xprefix), name, static_cast<char *>(buffer), size);
}

int
xattr_set(dentry *d, const char *name, const void *value, size_t size, int xattr_flags,
	  int xprefix)
{
	if (!*name)
		return -EINVAL;
	return do_jffs2_setxattr(d->inode, u16(xprefix), name, static_cast<const char *>(value),
				 size, xattr_flags);
}

// Returns the bytes the entry needs whether or not it was written: "user." with "a" gives 5 + 1 +
// 1 = 7. A null list just measures; a list that is too small is left untouched, so the caller has
// to compare the result with its size.
size_t
listed_name(const char *prefix, char *list, size_t list_size, const char *name,
	   size_t name_len)
{
	size_t prefix_len = strlen(prefix);
	size_t retlen = prefix_len + name_len + 1;
	if (list && retlen <= list_size) {
		memcpy(list, prefix, prefix_len);
		// Copied by length, so name needs no terminator of its own; the last of the retlen bytes
		// is the NUL.
		memcpy(list + prefix_len, name, name_len);
		list[retlen - 1] = 0;
	}
	return retlen;
}

size_t
user_list(dentry *, char *list, size_t list_size, const char *name, size_t name_len, int)
{
	return listed_name("user.", list, list_size, name, name_len);
}

// Trusted names stay as hidden from ordinary tasks as their values.
size_t
trusted_list(dentry *, char *list, size_t list_size, const char *name, size_t name_len, int)
{
	// Zero bytes leaves the name out of the listing without reporting an error.
	if (!capable(CAP_SYS_ADMIN))
		return 0;
	return listed_name("trusted.", list, list_size, name, name_len);
}

// The flags value must match the index in datum nodes and the switch below; a changed number would
// no longer match attributes already on flash.
const xattr_prefix_handler jffs2_user_xattr_handler = {
	.prefix = "user.",
	.flags = JFFS2_XPREFIX_USER,
	.list = user_list,
	.get = xattr_get,
	.set = xattr_set,
};

const xattr_prefix_handler jffs2_trusted_xattr_handler = {
	.prefix = "trusted.",
	.flags = JFFS2_XPREFIX_TRUSTED,
	.list = trusted_list,
	.get = xattr_get,
	.set = xattr_set,
};

} // namespace

const xattr_prefix_handler *const jffs2_xattr_handlers[] = {
	&jffs2_user_xattr_handler,
	&jffs2_trusted_xattr_handler,
	nullptr,
};

const xattr_prefix_handler *
jffs2_xprefix_to_handler(u16 xprefix)
{
	switch (xprefix) {
	case JFFS2_XPREFIX_USER:
		return &jffs2_user_xattr_handler;
	case JFFS2_XPREFIX_TRUSTED:
		return &jffs2_trusted_xattr_handler;
	// An index other than 1 or 5 has no handler, so callers must check for null before using the
	// result.
	default:
		return nullptr;
	}
}

} // namespace kernel

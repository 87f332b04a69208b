// Extended attributes through an overlay: read from the real object, written to the upper
// one after a copy-up. The overlay's own marks ("trusted.overlay.") are never settable and
// are hidden on opaque directories.
#include <kernel/errno.h>
#include <kernel/fs/dcache/dentry.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/xattr.h>
#include <kernel/printk/bug.h>
#include <lib/string.h>

#include "overlayfs.h"

namespace kernel {

// Fourteen characters: "trusted.overla", so every name of the family counts.
bool
overlay_is_private_xattr(const char *name)
{
	return strncmp(name, OVERLAY_XATTR_PREFIX, 14) == 0;
}

static bool
is_opaque_dir(dentry *d)
{
	return overlay_layer_kind_of(d) == layer_upper_covering && d->inode &&
	       S_ISDIR(d->inode->i_mode);
}

long
overlay_getxattr(dentry *d, const char *name, void *value, size_t size)
{
	if (is_opaque_dir(d) && overlay_is_private_xattr(name))
		return -ENODATA;
	return vfs_getxattr(overlay_real_dentry(d), name, value, size);
}

// Removes the private names from a list of NUL-ended names; the new length or -EIO.
static long
filter_private_names(char *list, long len)
{
	long off = 0;
	while (off < len) {
		size_t n = strnlen(list + off, size_t(len - off));
		if (long(n) == len - off) {
			warn_slowpath_null("fs/overlayfs/inode", __LINE__);
			return -EIO;
		}
		long entry = long(n) + 1;
		if (overlay_is_private_xattr(list + off)) {
			memmove(list + off, list + off + entry, size_t(len - off - entry));
			len -= entry;
		} else {
			off += entry;
		}
	}
	return len;
}

long
overlay_listxattr(dentry *d, char *list, size_t size)
{
	long res = vfs_listxattr(overlay_real_dentry(d), list, size);
	if (res <= 0 || size == 0 || !is_opaque_dir(d))
		return res;
	return filter_private_names(list, res);
}

int
overlay_setxattr(dentry *d, const char *name, const void *value, size_t size, int flags)
{
	int err = overlay_want_write(d);
	if (err)
		return err;
	err = -EPERM;
	if (!overlay_is_private_xattr(name)) {
		err = overlay_copy_up(d);
		if (!err)
			err = vfs_setxattr(overlay_upper_dentry(d), name, value, size, flags);
	}
	overlay_drop_write(d);
	return err;
}

int
overlay_removexattr(dentry *d, const char *name)
{
	overlay_layer_kind kind = overlay_layer_kind_of(d);
	bool opaque_dir = is_opaque_dir(d);
	int err = overlay_want_write(d);
	if (err)
		return err;
	if (opaque_dir && overlay_is_private_xattr(name)) {
		err = -ENODATA;
	} else {
		// Removing an attribute that is not there must not copy the object up.
		if (kind == layer_lower_only) {
			long size = vfs_getxattr(overlay_lower_dentry(d), name, nullptr, 0);
			err = size < 0 ? int(size) : overlay_copy_up(d);
		}
		if (!err)
			err = vfs_removexattr(overlay_upper_dentry(d), name);
	}
	overlay_drop_write(d);
	return err;
}

} // namespace kernel

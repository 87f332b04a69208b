// Looking up one name in a directory with references: the cache with revalidation, then
// the file system's lookup. The caller holds the directory's i_mutex.
#include <kernel/errno.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/namei.h>
#include <kernel/locking/mutex.h>
#include <kernel/printk/bug.h>
#include <lib/err.h>

#include "namei_internal.h"

namespace kernel {

namespace {

// The cached entry, null when absent or found stale, or an error pointer.
dentry *
path_lookup_dcache(hashed_name *name, dentry *parent, unsigned flags)
{
	dentry *d = dentry_lookup_counted(parent, name);
	if (!d || !(d->flags & dentry_flag::op_revalidate))
		return d;
	int status = d->ops->revalidate(d, flags);
	if (status > 0)
		return d;
	if (status == 0)
		d_invalidate(d);
	dput(d);
	return status < 0 ? ERR_PTR<dentry>(status) : nullptr;
}

dentry *
path_lookup_in_fs(dentry *d, unsigned flags)
{
	inode *dir = d->d_parent->inode;
	if (dir->flags & inode_flag::dead_dir) {
		dput(d);
		return ERR_PTR<dentry>(-ENOENT);
	}
	if (!dir->iops || !dir->iops->lookup) {
		dput(d);
		return ERR_PTR<dentry>(-ENOTDIR);
	}
	dentry *answer = dir->iops->lookup(dir, d, flags);
	if (!answer)
		return d;
	dput(d);
	return answer;
}

} // namespace

dentry *
path_lookup_hashed(hashed_name *name, dentry *parent, unsigned flags)
{
	dentry *d = path_lookup_dcache(name, parent, flags);
	if (d)
		return d;
	d = d_alloc(parent, name);
	if (!d)
		return ERR_PTR<dentry>(-ENOMEM);
	return path_lookup_in_fs(d, flags);
}

dentry *
lookup_one_len(const char *text, int len, dentry *parent)
{
	static bool warned;
	if (!mutex_is_locked(&parent->inode->i_mutex) && !warned) {
		warned = true;
		warn_slowpath_null("fs/namei", __LINE__);
	}
	if (len <= 0 || (len == 1 && text[0] == '.') ||
	    (len == 2 && text[0] == '.' && text[1] == '.'))
		return ERR_PTR<dentry>(-EACCES);
	for (int i = 0; i < len; i++) {
		if (text[i] == '/' || text[i] == 0)
			return ERR_PTR<dentry>(-EACCES);
	}
	hashed_name name = {full_name_hash(text, u32(len)), u32(len), text};
	if (parent->flags & dentry_flag::op_hash) {
		int err = parent->ops->hash(parent, &name);
		if (err < 0)
			return ERR_PTR<dentry>(err);
	}
	int err = inode_permission(parent->inode, MAY_EXEC);
	if (err)
		return ERR_PTR<dentry>(err);
	return path_lookup_hashed(&name, parent, 0);
}

} // namespace kernel

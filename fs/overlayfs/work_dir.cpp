// The work directory: a private directory "work" on the upper layer where new objects are
// built under temporary names before one rename moves them into place. Made afresh at every
// mount, so leftovers of an interrupted operation go away.
#include <kernel/errno.h>
#include <kernel/fs/attr.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/dcache/dentry.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/mount.h>
#include <kernel/fs/namei.h>
#include <kernel/fs/stat.h>
#include <kernel/fs/xattr.h>
#include <kernel/locking/mutex.h>
#include <lib/err.h>
#include <lib/string.h>

#include "overlayfs.h"

namespace kernel {

static bool
acl_error_is_harmless(int err)
{
	return err == 0 || err == -ENODATA || err == -EOPNOTSUPP;
}

// No inherited access list or creation mask may leave bits on the work directory.
static int
restrict_work_dir(dentry *work)
{
	int err = vfs_removexattr(work, "system.posix_acl_default");
	if (acl_error_is_harmless(err))
		err = vfs_removexattr(work, "system.posix_acl_access");
	if (!acl_error_is_harmless(err))
		return err;
	attr_change change = {};
	change.valid = ATTR_MODE;
	change.mode = S_IFDIR;
	mutex_lock(&work->inode->i_mutex);
	err = notify_change(work, &change, nullptr);
	mutex_unlock(&work->inode->i_mutex);
	return err;
}

static dentry *
lookup_fresh_work(dentry *parent)
{
	inode *dir = parent->inode;
	const int len = int(strlen(OVERLAY_WORK_NAME));
	for (bool retried = false;; retried = true) {
		dentry *work = lookup_one_len(OVERLAY_WORK_NAME, len, parent);
		if (IS_ERR(work) || !work->inode)
			return work;
		if (retried) {
			dput(work);
			return static_cast<dentry *>(ERR_PTR(-EEXIST));
		}
		overlay_remove_real(dir, work);
		dput(work);
	}
}

dentry *
overlay_make_work_dir(vfsmount *upper, dentry *work_parent)
{
	int err = mnt_want_write(upper);
	if (err)
		return static_cast<dentry *>(ERR_PTR(err));
	inode *dir = work_parent->inode;
	mutex_lock(&dir->i_mutex);
	dentry *work = lookup_fresh_work(work_parent);
	if (!IS_ERR(work)) {
		file_attrs attrs = {};
		attrs.mode = S_IFDIR;
		err = overlay_create_real(dir, work, &attrs, nullptr, nullptr);
		if (!err)
			err = restrict_work_dir(work);
		if (err) {
			dput(work);
			work = static_cast<dentry *>(ERR_PTR(err));
		}
	}
	mutex_unlock(&dir->i_mutex);
	mnt_drop_write(upper);
	return work;
}

} // namespace kernel

// Replacing a directory that is empty in the overlay but whose upper part may still hold
// whiteouts: a fresh opaque directory with the same attributes takes its place, and the old
// one is emptied of its whiteouts and removed from the work directory.
#include <kernel/errno.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/dcache/dentry.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/name_ops.h>
#include <kernel/fs/stat.h>
#include <kernel/locking/mutex.h>
#include <kernel/printk/bug.h>
#include <lib/err.h>

#include "overlayfs.h"

namespace kernel {

static int
build_opaque_copy(dentry *upper, dentry *opaque, const file_attrs *attrs)
{
	int err = overlay_copy_xattrs(upper, opaque);
	if (!err)
		err = overlay_set_opaque_xattr(opaque);
	if (!err) {
		mutex_lock(&opaque->inode->i_mutex);
		err = overlay_set_attributes(opaque, attrs);
		mutex_unlock(&opaque->inode->i_mutex);
	}
	return err;
}

static dentry *
replace_with_opaque(dentry *d, dentry *work, dentry *upper_dir, list_link *whiteouts)
{
	path upper;
	overlay_upper_path(d, &upper);
	file_attrs attrs = {};
	int err = vfs_getattr(&upper, &attrs);
	if (!err && (!S_ISDIR(attrs.mode) || upper.dentry->d_parent != upper_dir))
		err = -ESTALE;
	if (err)
		return static_cast<dentry *>(ERR_PTR(err));
	dentry *opaque = overlay_temp_lookup(work, d);
	if (IS_ERR(opaque))
		return opaque;
	file_attrs create = {};
	create.mode = attrs.mode;
	err = overlay_create_real(work->inode, opaque, &create, nullptr, nullptr);
	if (err) {
		dput(opaque);
		return static_cast<dentry *>(ERR_PTR(err));
	}
	err = build_opaque_copy(upper.dentry, opaque, &attrs);
	if (!err)
		err = vfs_rename(work->inode, opaque, upper_dir->inode, upper.dentry, nullptr,
				 RENAME_EXCHANGE);
	if (err) {
		overlay_remove_real(work->inode, opaque);
		dput(opaque);
		return static_cast<dentry *>(ERR_PTR(err));
	}
	// The old directory now sits in the work directory under the temporary name.
	overlay_clean_whiteouts(upper.dentry, whiteouts);
	overlay_remove_real(work->inode, upper.dentry);
	return opaque;
}

dentry *
overlay_empty_and_clear(dentry *d)
{
	list_link whiteouts;
	list_init(&whiteouts);
	int err = overlay_check_empty(d, &whiteouts);
	dentry *result = nullptr;
	if (err) {
		result = static_cast<dentry *>(ERR_PTR(err));
	} else if (overlay_upper_dentry(d)) {
		dentry *work = overlay_work_dir(d);
		dentry *upper_dir = overlay_upper_dentry(d->d_parent);
		if (!work) {
			warn_slowpath_null("fs/overlayfs/dir", __LINE__);
			result = static_cast<dentry *>(ERR_PTR(-EROFS));
		} else if ((err = overlay_lock_work_and_upper(work, upper_dir))) {
			result = static_cast<dentry *>(ERR_PTR(err));
		} else {
			result = replace_with_opaque(d, work, upper_dir, &whiteouts);
			unlock_rename(work, upper_dir);
			// Its upper dentry no longer names the directory in place.
			if (!IS_ERR(result))
				d_drop(d);
		}
	}
	overlay_listing_free(&whiteouts);
	return result;
}

} // namespace kernel

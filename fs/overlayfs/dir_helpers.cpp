// The layer-side steps the overlay's namespace changes are built from: creating one real
// object, temporary names in the work directory, removing leftovers, locking the work and
// upper directories together, and the opaque mark of directories.
#include <kernel/errno.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/dcache/dentry.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/name_ops.h>
#include <kernel/fs/namei.h>
#include <kernel/fs/stat.h>
#include <kernel/fs/xattr.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/printk.h>
#include <lib/err.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

#include "overlayfs.h"

namespace kernel {

// Performs single operations on the real directories of a layer for the overlay's namespace
// changes. A change staged in the work directory starts with overlay_lock_work_and_upper, gets a
// free name from overlay_temp_lookup, fills it with overlay_create_real and is then renamed into
// place by the caller; overlay_remove_real deletes whatever a failed or finished step leaves
// behind. The cleanup calls only log their errors, while the others return them.
static int
create_by_type(inode *dir, dentry *d, const file_attrs *attrs, const char *link_target)
{
	switch (attrs->mode & S_IFMT) {
	case S_IFREG:
		return vfs_create(dir, d, attrs->mode, true);
	case S_IFDIR:
		return vfs_mkdir(dir, d, attrs->mode);
	case S_IFCHR:
	case S_IFBLK:
	case S_IFIFO:
	case S_IFSOCK:
		return vfs_mknod(dir, d, attrs->mode, attrs->rdev);
	case S_IFLNK:
		return vfs_symlink(dir, d, link_target);
	default:
		return -EPERM;
	}
}

int
overlay_create_real(inode *dir, dentry *d, file_attrs *attrs, const char *link_target,
		    dentry *hardlink)
{
	if (d->inode)
		return -ESTALE;
	int err = hardlink ? vfs_link(hardlink, dir, d, nullptr)
			   : create_by_type(dir, d, attrs, link_target);
	// Callers read the new inode straight away, as instantiate_upper does, so success with a
	// dentry that is still negative becomes an error.
	if (!err && !d->inode) {
		warn_slowpath_null("fs/overlayfs/dir", __LINE__);
		err = -ENOENT;
	}
	return err;
}

// The name is the overlay dentry's address, so two live dentries never share one:
// 0xffff880012345678 gives "#ffff880012345678", 17 characters plus the terminator in 20 bytes. On
// success the caller owns a reference to a negative dentry.
dentry *
overlay_temp_lookup(dentry *work_dir, dentry *d)
{
	char name[20];
	snprintf(name, sizeof(name), "#%lx", reinterpret_cast<unsigned long>(d));
	dentry *temp = lookup_one_len(name, int(strlen(name)), work_dir);
	if (!IS_ERR(temp) && temp->inode) {
		printk(KERN_ERR "overlayfs: workdir/%s already exists\n", name);
		dput(temp);
		temp = static_cast<dentry *>(ERR_PTR(-EIO));
	}
	return temp;
}

void
overlay_remove_real(inode *dir, dentry *d)
{
	dget(d);
	int err = S_ISDIR(d->inode->i_mode) ? vfs_rmdir(dir, d) : vfs_unlink(dir, d, nullptr);
	dput(d);
	if (err)
		printk(KERN_ERR "overlayfs: cleanup of '%pd2' failed (%i)\n", d, err);
}

int
overlay_lock_work_and_upper(dentry *work_dir, dentry *upper_dir)
{
	if (work_dir != upper_dir) {
		// A non-null result means one directory lies inside the other, which rules out renames
		// between them. On return of 0 both are locked until the caller's unlock_rename.
		if (!lock_rename(work_dir, upper_dir))
			return 0;
		unlock_rename(work_dir, upper_dir);
	}
	printk(KERN_ERR "overlayfs: failed to lock workdir+upperdir\n");
	return -EIO;
}

// The sticky-directory rule, asked of the real parent and object.
bool
overlay_sticky_refuses(dentry *d)
{
	inode *dir = overlay_real_dentry(d->d_parent)->inode;
	return (dir->i_mode & S_ISVTX) && __check_sticky(dir, overlay_real_dentry(d)->inode);
}

// Lookup compares exactly this one byte with 'y' in is_opaque_dir, so the two must change
// together.
int
overlay_set_opaque_xattr(dentry *upper)
{
	return vfs_setxattr(upper, OVERLAY_XATTR_OPAQUE, "y", 1, 0);
}

void
overlay_clear_opaque_xattr(dentry *upper)
{
	int err = vfs_removexattr(upper, OVERLAY_XATTR_OPAQUE);
	if (err)
		printk(KERN_WARNING "overlayfs: failed to remove opaque from '%s' (%i)\n",
		       upper->d_name.name, err);
}

} // namespace kernel

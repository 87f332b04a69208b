// Copy-up: before anything of a lower-only object changes, the object (data, extended
// attributes, mode, owner, group and times) is rebuilt in the upper layer under the same name.
// The copy is made under a temporary name in the work directory and renamed into place, so
// other tasks see either no upper object or a complete one. Ancestors go first, top-down.
#include <kernel/fs/attr.h>
#include <kernel/fs/binfmts.h>
#include <kernel/printk/bug.h>
#include <kernel/cred/cred.h>
#include <kernel/sched/task_state.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/dcache/dentry.h>
#include <lib/err.h>
#include <kernel/errno.h>
#include <kernel/file/file.h>
#include <kernel/mm/gfp.h>
#include <kernel/fs/inode.h>
#include <kernel/locking/mutex.h>
#include <kernel/fs/name_ops.h>
#include <kernel/fs/namei.h>
#include <kernel/printk/printk.h>
#include <kernel/file/read_write.h>
#include <kernel/signal/signal_pending.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/fs/stat.h>
#include <kernel/fs/super.h>
#include <kernel/fs/xattr.h>
#include <lib/string.h>
#include <uapi/fs/fcntl.h>

#include "overlayfs.h"

namespace kernel {

// Rebuilds a lower object in the upper layer, one path component per pass of overlay_copy_up,
// starting at the topmost ancestor that exists only below. For each component the parent's
// attributes and any link target are gathered first, then credentials are switched and the work
// and upper directories locked together. Under those locks a temporary object is created, filled
// and renamed into place. The steps share one job record that borrows its pointers from the
// caller's stack. Failures come back as negative error codes, and a temporary object that was
// created is removed.
constexpr s64 COPY_PIECE = 0x100000;
// One 1 MiB piece takes up to 256 reads of this size, and a fatal signal is looked for once per
// piece.
constexpr size_t COPY_BUFFER = 4096;
constexpr size_t LINK_PAGE = 4096;

int
overlay_set_times(dentry *upper, const file_attrs *attrs)
{
	attr_change change = {};
	// The _SET flags ask for the given times; without them the current time would be used.
	change.valid = ATTR_ATIME | ATTR_MTIME | ATTR_ATIME_SET | ATTR_MTIME_SET;
	change.atime = attrs->atime;
	change.mtime = attrs->mtime;
	return notify_change(upper, &change, nullptr);
}

int
overlay_set_attributes(dentry *upper, const file_attrs *attrs)
{
	int err = 0;
	// A symbolic link's mode is not changed, only its owner and times.
	if (!S_ISLNK(upper->inode->i_mode)) {
		attr_change mode = {};
		mode.valid = ATTR_MODE;
		mode.mode = attrs->mode;
		err = notify_change(upper, &mode, nullptr);
	}
	if (!err) {
		attr_change owner = {};
		owner.valid = ATTR_UID | ATTR_GID;
		owner.uid = attrs->uid;
		owner.gid = attrs->gid;
		err = notify_change(upper, &owner, nullptr);
	}
	return err ? err : overlay_set_times(upper, attrs);
}

// Copies one attribute's value, growing the value buffer as needed.
static int
copy_one_xattr(dentry *source, dentry *target, const char *name, char **value, size_t *cap)
{
	long len = vfs_getxattr(source, name, nullptr, 0);
	if (len < 0)
		return int(len);
	// The buffer only grows and is reused between attributes: values of 10, 40 and 20 bytes
	// allocate twice. The old contents are not needed, so they are freed, not copied. The caller
	// frees the last buffer.
	if (size_t(len) > *cap) {
		char *bigger = static_cast<char *>(kmalloc(size_t(len), GFP_KERNEL));
		if (!bigger)
			return -ENOMEM;
		kfree(*value);
		*value = bigger;
		*cap = size_t(len);
	}
	len = vfs_getxattr(source, name, *value, *cap);
	if (len < 0)
		return int(len);
	return vfs_setxattr(target, name, *value, size_t(len), 0);
}

int
overlay_copy_xattrs(dentry *source, dentry *target)
{
	// If either side has no attribute support there is nothing to carry over, and that counts as
	// success.
	if (!source->inode->iops || !source->inode->iops->getxattr || !target->inode->iops ||
	    !target->inode->iops->getxattr)
		return 0;
	long size = vfs_listxattr(source, nullptr, 0);
	if (size == -EOPNOTSUPP || size <= 0)
		return size == -EOPNOTSUPP ? 0 : int(size);
	char *names = static_cast<char *>(kzalloc(size_t(size), GFP_KERNEL));
	if (!names)
		return -ENOMEM;
	long len = vfs_listxattr(source, names, size_t(size));
	int err = len < 0 ? int(len) : 0;
	char *value = nullptr;
	size_t cap = 0;
	// Names are packed end to end, each closed by a NUL. For "user.a" and "user.bc" the list is 15
	// bytes long and off goes 0, 7, 15. The first failed copy ends the loop.
	for (long off = 0; !err && off < len; off += long(strnlen(names + off, size_t(len - off))) + 1) {
		if (!overlay_is_private_xattr(names + off))
			err = copy_one_xattr(source, target, names + off, &value, &cap);
	}
	kfree(value);
	kfree(names);
	return err;
}

// Copies size bytes of data; a kill of the copying task ends it with -EINTR.
static int
copy_data(const path *lower, const path *upper, s64 size, char *buf)
{
	if (!size)
		return 0;
	file *in = overlay_open_real(lower, O_RDONLY | O_LARGEFILE);
	if (IS_ERR(in))
		return int(PTR_ERR(in));
	file *out = overlay_open_real(upper, O_WRONLY | O_LARGEFILE);
	if (IS_ERR(out)) {
		fput(in);
		return int(PTR_ERR(out));
	}
	s64 pos = 0;
	int err = 0;
	while (!err && pos < size) {
		if (fatal_signal_pending(get_current())) {
			err = -EINTR;
			break;
		}
		// With a size of 2.5 MiB the pieces end at 1, 2 and 2.5 MiB.
		s64 piece_end = pos + (size - pos < COPY_PIECE ? size - pos : COPY_PIECE);
		while (!err && pos < piece_end) {
			size_t chunk = size_t(piece_end - pos) < COPY_BUFFER ? size_t(piece_end - pos)
									     : COPY_BUFFER;
			long got = kernel_read(in, pos, buf, chunk);
			// Zero means the file ended before size and leaves err at 0, so a shorter file is
			// still a success; a negative value becomes the error.
			if (got <= 0) {
				err = int(got);
				pos = size;	// end of input: what there was is copied
				break;
			}
			// The write advances its own copy of the position; pos moves once, by got, below.
			s64 wpos = pos;
			ssize_t put = __kernel_write(out, buf, size_t(got), &wpos);
			// A short write without an error code is turned into -EIO, or the copy would have a
			// hole in it.
			if (put != got)
				err = put < 0 ? int(put) : -EIO;
			pos += got;
		}
	}
	fput(out);
	fput(in);
	return err;
}

// The target of a lower symbolic link, NUL-ended, in a page of its own.
static int
read_lower_link(dentry *lower, char **page)
{
	const inode_operations *ops = lower->inode->iops;
	if (!ops || !ops->readlink || !ops->follow_link)
		return -EINVAL;
	char *buf = static_cast<char *>(kmalloc(LINK_PAGE, GFP_KERNEL));
	if (!buf)
		return -ENOMEM;
	path_walk_state walk = {};
	void *cookie = ops->follow_link(lower, &walk);
	if (IS_ERR(cookie)) {
		kfree(buf);
		return int(PTR_ERR(cookie));
	}
	const char *target = static_cast<const char *>(walk.saved_links[0]);
	// At most 4095 bytes are taken, which leaves room for the closing NUL.
	size_t len = target ? strnlen(target, LINK_PAGE - 1) : 0;
	memcpy(buf, target, len);
	buf[len] = 0;
	// Comes after the memcpy, since put_link may release the memory that holds the target.
	if (ops->put_link)
		ops->put_link(lower, &walk, cookie);
	*page = buf;
	return 0;
}

struct copy_up_job {
	dentry *work;
	dentry *upper_dir;
	dentry *d;
	const path *lower;
	// Not const: copy_up_locked changes the mode for a moment and puts it back.
	file_attrs *attrs;
	// Null when the caller wants a plain copy with no further change.
	attr_change *change;
	// Null unless the object is a symbolic link.
	const char *link;
	// Read before the copy starts, so that the times the rename changes on the upper parent can be
	// put back.
	const file_attrs *parent_attrs;
};

// The order matters: writing data changes the modification time, so attributes are set after it,
// and the requested change goes last so that it overrides the copied values.
static int
fill_temp(const copy_up_job *job, dentry *temp)
{
	int err = 0;
	if (S_ISREG(job->attrs->mode)) {
		char *buf = static_cast<char *>(kmalloc(COPY_BUFFER, GFP_KERNEL));
		if (!buf)
			return -ENOMEM;
		path upper;
		// Called on the root just to get the upper layer's mount; the dentry is then replaced by
		// the temporary one.
		overlay_upper_path(job->d->sb->root, &upper);
		upper.dentry = temp;
		err = copy_data(job->lower, &upper, job->attrs->size, buf);
		kfree(buf);
	}
	if (!err)
		err = overlay_copy_xattrs(job->lower->dentry, temp);
	if (!err) {
		mutex_lock(&temp->inode->i_mutex);
		err = overlay_set_attributes(temp, job->attrs);
		if (!err && job->change)
			err = notify_change(temp, job->change, nullptr);
		mutex_unlock(&temp->inode->i_mutex);
	}
	return err;
}

// The caller must hold the locks of both directories, which cover the lookups, the creation and
// the rename.
static int
copy_up_locked(const copy_up_job *job)
{
	dentry *temp = overlay_temp_lookup(job->work, job->d);
	if (IS_ERR(temp))
		return int(PTR_ERR(temp));
	dentry *d = job->d;
	dentry *upper = lookup_one_len(d->d_name.name, int(d->d_name.len), job->upper_dir);
	if (IS_ERR(upper)) {
		dput(temp);
		return int(PTR_ERR(upper));
	}
	// No permission bits yet, so that the creation mask cannot change them.
	u16 mode = job->attrs->mode;
	job->attrs->mode = mode & S_IFMT;
	int err = overlay_create_real(job->work->inode, temp, job->attrs, job->link, nullptr);
	// Restored before fill_temp, which needs the full mode: a 0644 file is created with 0
	// permission bits and gets 0644 there.
	job->attrs->mode = mode;
	if (!err) {
		err = fill_temp(job, temp);
		if (!err)
			err = vfs_rename(job->work->inode, temp, job->upper_dir->inode, upper, nullptr,
					 0);
		if (err)
			overlay_remove_real(job->work->inode, temp);
	}
	if (!err) {
		// From here the reference on temp stays with d, which is why only the failure branch drops
		// it.
		overlay_attach_upper(d, temp);
		if (!S_ISDIR(mode))
			overlay_set_opaque_flag(d, true);
		(void)overlay_set_times(job->upper_dir, job->parent_attrs);
	} else {
		dput(temp);
	}
	dput(upper);
	return err;
}

// Another task copied the object up meanwhile: only the request is left to apply.
static int
apply_to_existing(dentry *upper, attr_change *change)
{
	if (!change)
		return 0;
	mutex_lock(&upper->inode->i_mutex);
	int err = notify_change(upper, change, nullptr);
	mutex_unlock(&upper->inode->i_mutex);
	return err;
}

static int
copy_up_as_owner(copy_up_job *job)
{
	cred *c = prepare_creds();
	if (!c)
		return -ENOMEM;
	// Creation takes the new object's owner from these ids, so it belongs to the lower object's
	// owner and not to the calling task.
	c->fs_uid = job->attrs->uid;
	c->fs_gid = job->attrs->gid;
	c->caps_effective.cap[0] |= OVERLAY_CAPS_COPY_UP;
	const cred *old = override_creds(c);
	int err;
	// A non-null result means one directory lies inside the other. The locks are held even then
	// and must be released.
	if (lock_rename(job->work, job->upper_dir)) {
		unlock_rename(job->work, job->upper_dir);
		printk(KERN_ERR "overlayfs: failed to lock workdir+upperdir\n");
		err = -EIO;
	} else if (dentry *upper = overlay_upper_dentry(job->d)) {
		// The test for an upper object is made under the locks, so two tasks cannot both copy the
		// same one. Applying the change needs only the inode's own mutex.
		unlock_rename(job->work, job->upper_dir);
		err = apply_to_existing(upper, job->change);
	} else {
		err = copy_up_locked(job);
		unlock_rename(job->work, job->upper_dir);
	}
	// The task must stop using the new credentials before their reference is dropped.
	revert_creds(old);
	put_cred(c);
	return err;
}

// The parent must already have an upper directory, as the new object is placed there. A null work
// directory gives a warning and -EROFS.
int
overlay_copy_up_entry(dentry *parent, dentry *d, const path *lower, file_attrs *attrs,
		      attr_change *change)
{
	dentry *work = overlay_work_dir(d);
	if (!work) {
		warn_slowpath_null("fs/overlayfs/copy_up", __LINE__);
		return -EROFS;
	}
	path parent_upper;
	overlay_upper_path(parent, &parent_upper);
	file_attrs parent_attrs = {};
	int err = vfs_getattr(&parent_upper, &parent_attrs);
	if (err)
		return err;
	char *link = nullptr;
	if (S_ISLNK(attrs->mode)) {
		err = read_lower_link(lower->dentry, &link);
		if (err)
			return err;
	}
	copy_up_job job = {work, parent_upper.dentry, d, lower, attrs, change, link, &parent_attrs};
	err = copy_up_as_owner(&job);
	kfree(link);
	return err;
}

int
overlay_copy_up(dentry *d)
{
	// For /a/b/c with all three only in the lower layer, the passes copy a, then b, then c. The
	// climb restarts from d each time, so whatever another task has copied meanwhile is skipped.
	while (overlay_layer_kind_of(d) == layer_lower_only) {
		dentry *next = dget(d);
		dentry *parent = dget_parent(next);
		while (overlay_layer_kind_of(parent) == layer_lower_only) {
			// The reference on parent becomes the one on next, so exactly two are held whenever
			// the climb stops.
			dput(next);
			next = parent;
			parent = dget_parent(next);
		}
		path lower;
		overlay_lower_path(next, &lower);
		file_attrs attrs = {};
		int err = vfs_getattr(&lower, &attrs);
		if (!err)
			err = overlay_copy_up_entry(parent, next, &lower, &attrs, nullptr);
		dput(parent);
		dput(next);
		if (err)
			return err;
	}
	return 0;
}

} // namespace kernel

// File status: what the stat family reports about a name or an open file. File systems fill
// a file_attrs (or let generic_fillattr copy the inode); the system calls translate it into
// the old 32-bit record, which refuses values it cannot hold, or the 64-bit one.
#include <kernel/fs/attr.h>
#include <kernel/device/cdev.h>
#include <kernel/cred/cred.h>
#include <kernel/fs/dcache/dentry.h>
#include <kernel/errno.h>
#include <kernel/file/fdtable.h>
#include <kernel/file/file.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/namei.h>
#include <kernel/fs/name_ops.h>
#include <kernel/fs/stat.h>
#include <kernel/fs/super.h>
#include <kernel/uaccess/uaccess.h>

namespace kernel {

// Turns an inode's state into the records user space reads. A name or descriptor is resolved to a
// path, the file system's getattr or the plain copy here fills the attributes, and a copy-out
// helper converts them and writes the user buffer. A lookup error travels into that helper as an
// argument, so the attributes, which are then not filled in, are never read and the buffer stays
// untouched. Lookups by name run a second time with forced revalidation after -ESTALE. Reading a
// link uses the same retry but hands the buffer to the inode's own operation.
void
generic_fillattr(inode *node, file_attrs *attrs)
{
	attrs->dev = node->sb->dev;
	attrs->ino = node->ino;
	attrs->mode = node->i_mode;
	attrs->nlink = node->nlink;
	attrs->uid = node->uid;
	attrs->gid = node->gid;
	attrs->rdev = node->rdev;
	attrs->size = node->size;
	attrs->atime = node->atime;
	attrs->mtime = node->mtime;
	attrs->ctime = node->ctime;
	attrs->blksize = 1u << node->blkbits;
	attrs->blocks = node->blocks;
}

// A file system with its own getattr has to fill the whole record, since nothing is copied from
// the inode beforehand. Inodes without an operations table get the plain copy.
int
vfs_getattr_nosec(const path *p, file_attrs *attrs)
{
	inode *node = p->dentry->inode;
	if (node->iops && node->iops->getattr)
		return node->iops->getattr(p->mnt, p->dentry, attrs);
	generic_fillattr(node, attrs);
	return 0;
}

int
vfs_getattr(const path *p, file_attrs *attrs)
{
	return vfs_getattr_nosec(p, attrs);
}

// The reference is held until the attributes are read, because the path belongs to the open file.
int
vfs_fstat(unsigned fd, file_attrs *attrs)
{
	fd_ref ref = fd_lookup_raw(fd);
	if (!ref)
		return -EBADF;
	int err = vfs_getattr(&ref.get()->f_path, attrs);
	fd_ref_release(ref);
	return err;
}

int
vfs_fstatat(int dfd, user_ptr<const char> name, file_attrs *attrs, int flags)
{
	// Unknown flags are refused before the name is looked up. AT_NO_AUTOMOUNT is accepted but does
	// not alter the walk.
	if (flags & ~(AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_EMPTY_PATH))
		return -EINVAL;
	unsigned how = (flags & AT_SYMLINK_NOFOLLOW) ? 0 : WALK_FOLLOW;
	if (flags & AT_EMPTY_PATH)
		how |= WALK_EMPTY;
	int err;
	// The first pass has reval 0, so -ESTALE from the lookup or from getattr leads to a second
	// pass with WALK_REVAL; that pass returns whatever it gets. The path is released before the
	// retry.
	for (unsigned reval = 0;; reval = WALK_REVAL) {
		path p;
		err = user_path_at(dfd, name, how | reval, &p);
		if (!err) {
			err = vfs_getattr(&p, attrs);
			path_put(&p);
		}
		if (err != -ESTALE || reval)
			return err;
	}
}

int
vfs_stat(user_ptr<const char> name, file_attrs *attrs)
{
	return vfs_fstatat(AT_FDCWD, name, attrs, 0);
}

int
vfs_lstat(user_ptr<const char> name, file_attrs *attrs)
{
	return vfs_fstatat(AT_FDCWD, name, attrs, AT_SYMLINK_NOFOLLOW);
}

namespace {

// Device numbers inside the kernel keep the minor in the low 20 bits: 0x00800001 is major 8, minor
// 1.
constexpr u32 dev_major(u32 dev) { return dev >> 20; }
constexpr u32 dev_minor(u32 dev) { return dev & 0xfffff; }

constexpr bool fits_old_encoding(u32 dev) { return dev_major(dev) < 256 && dev_minor(dev) < 256; }
// Valid only after fits_old_encoding: 8:1 becomes 0x0801, but a minor of 256 would spill into the
// major.
constexpr u32 old_encoding(u32 dev) { return dev_major(dev) << 8 | dev_minor(dev); }

// An ID of all ones is replaced because chown takes that value to mean "leave unchanged", so it
// could not be passed back as an owner.
constexpr u32 shown_uid(u32 uid) { return uid == u32(-1) ? OVERFLOW_UID : uid; }
constexpr u32 shown_gid(u32 gid) { return gid == u32(-1) ? OVERFLOW_GID : gid; }

} // namespace

// All range checks come before the first store, so a refused record leaves out as it was.
int
stat_fill_old(const file_attrs *attrs, user_stat *out)
{
	if (!fits_old_encoding(attrs->dev) || !fits_old_encoding(attrs->rdev))
		return -EOVERFLOW;
	// The round trip through 32 signed bits catches sizes that do not fit: 2147483647 passes,
	// while 2147483648 would come back negative.
	if (attrs->size != s64(s32(attrs->size)))
		return -EOVERFLOW;
	if (attrs->ino >> 32)
		return -EOVERFLOW;
	// A truncated block count would tell du and quota tools a file is smaller than it is.
	if (attrs->blocks >> 32)
		return -EOVERFLOW;
	*out = {};
	out->dev = old_encoding(attrs->dev);
	out->ino = u32(attrs->ino);
	out->mode = attrs->mode;
	out->nlink = attrs->nlink;
	out->uid = shown_uid(attrs->uid);
	out->gid = shown_gid(attrs->gid);
	out->rdev = old_encoding(attrs->rdev);
	out->size = s32(attrs->size);
	// The cast keeps the bit pattern, so a time before the epoch survives: -5 is stored as
	// 0xfffffffb and reads as -5 again when taken as signed.
	out->atime_sec = u32(attrs->atime.tv_sec);
	out->atime_nsec = u32(attrs->atime.tv_nsec);
	out->mtime_sec = u32(attrs->mtime.tv_sec);
	out->mtime_nsec = u32(attrs->mtime.tv_nsec);
	out->ctime_sec = u32(attrs->ctime.tv_sec);
	out->ctime_nsec = u32(attrs->ctime.tv_nsec);
	out->blksize = attrs->blksize;
	out->blocks = u32(attrs->blocks);
	return 0;
}

// Cannot fail: inode number, size and block count need no range check here. Clearing the record
// first keeps stack contents out of members that are not assigned, since the whole structure goes
// to user space.
void
stat_fill64(const file_attrs *attrs, user_stat64 *out)
{
	*out = {};
	out->dev = new_encode_dev(attrs->dev);
	out->ino = attrs->ino;
	out->mode = attrs->mode;
	out->nlink = attrs->nlink;
	out->uid = shown_uid(attrs->uid);
	out->gid = shown_gid(attrs->gid);
	out->rdev = new_encode_dev(attrs->rdev);
	out->size = attrs->size;
	out->atime_sec = u32(attrs->atime.tv_sec);
	out->atime_nsec = u32(attrs->atime.tv_nsec);
	out->mtime_sec = u32(attrs->mtime.tv_sec);
	out->mtime_nsec = u32(attrs->mtime.tv_nsec);
	out->ctime_sec = u32(attrs->ctime.tv_sec);
	out->ctime_nsec = u32(attrs->ctime.tv_nsec);
	out->blksize = attrs->blksize;
	out->blocks = attrs->blocks;
}

namespace {

long
copy_out_old(int err, const file_attrs *attrs, user_ptr<user_stat> buf)
{
	if (err)
		return err;
	user_stat out;
	err = stat_fill_old(attrs, &out);
	if (err)
		return err;
	// copy_to_user returns the number of bytes left uncopied, so a partial copy also becomes
	// -EFAULT.
	return copy_to_user(buf, &out, sizeof(out)) ? -EFAULT : 0;
}

long
copy_out64(int err, const file_attrs *attrs, user_ptr<user_stat64> buf)
{
	if (err)
		return err;
	user_stat64 out;
	stat_fill64(attrs, &out);
	return copy_to_user(buf, &out, sizeof(out)) ? -EFAULT : 0;
}

} // namespace

long
sys_stat(user_ptr<const char> name, user_ptr<user_stat> buf)
{
	file_attrs attrs;
	// The helper's body runs only after vfs_stat has returned, and attrs is passed by address, so
	// the order in which the arguments are evaluated does not matter.
	return copy_out_old(vfs_stat(name, &attrs), &attrs, buf);
}

long
sys_lstat(user_ptr<const char> name, user_ptr<user_stat> buf)
{
	file_attrs attrs;
	return copy_out_old(vfs_lstat(name, &attrs), &attrs, buf);
}

long
sys_fstat(unsigned fd, user_ptr<user_stat> buf)
{
	file_attrs attrs;
	return copy_out_old(vfs_fstat(fd, &attrs), &attrs, buf);
}

long
sys_stat64(user_ptr<const char> name, user_ptr<user_stat64> buf)
{
	file_attrs attrs;
	return copy_out64(vfs_stat(name, &attrs), &attrs, buf);
}

long
sys_lstat64(user_ptr<const char> name, user_ptr<user_stat64> buf)
{
	file_attrs attrs;
	return copy_out64(vfs_lstat(name, &attrs), &attrs, buf);
}

long
sys_fstat64(unsigned fd, user_ptr<user_stat64> buf)
{
	file_attrs attrs;
	return copy_out64(vfs_fstat(fd, &attrs), &attrs, buf);
}

long
sys_fstatat64(int dfd, user_ptr<const char> name, user_ptr<user_stat64> buf, int flags)
{
	file_attrs attrs;
	return copy_out64(vfs_fstatat(dfd, name, &attrs, flags), &attrs, buf);
}

namespace {

// An inode without a readlink operation is not a link. The error then depends on how it was named:
// -ENOENT for an empty name, -EINVAL otherwise.
long
readlink_path(const path *p, bool empty, user_ptr<char> buf, int size)
{
	const inode_operations *ops = p->dentry->inode->iops;
	if (!ops || !ops->readlink)
		return empty ? -ENOENT : -EINVAL;
	// The access time is touched before the link is read, so it may change even if the read then
	// fails.
	touch_atime(p);
	// The user pointer wrapper ends here; the type no longer tells the file system that this is a
	// user address.
	return ops->readlink(p->dentry, reinterpret_cast<char *>(buf.unsafe_address()), size);
}

} // namespace

long
sys_readlinkat(int dfd, user_ptr<const char> name, user_ptr<char> buf, int size)
{
	if (size <= 0)
		return -EINVAL;
	for (unsigned reval = 0;; reval = WALK_REVAL) {
		int empty = 0;
		path p;
		// WALK_FOLLOW is left out so that a link at the end of the path is returned itself, not
		// its target. WALK_EMPTY lets an empty name stand for dfd.
		long err = user_path_lookup_empty(dfd, name, WALK_EMPTY | reval, &p, &empty);
		if (!err) {
			err = readlink_path(&p, empty, buf, size);
			path_put(&p);
		}
		if (err != -ESTALE || reval)
			return err;
	}
}

long
sys_readlink(user_ptr<const char> name, user_ptr<char> buf, int size)
{
	return sys_readlinkat(AT_FDCWD, name, buf, size);
}

} // namespace kernel

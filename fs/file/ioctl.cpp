// ioctl(2): the commands the VFS answers for every file (close-on-exec, blocking and
// asynchronous mode, sizes, freezing, the extent map), those it answers for regular files
// (block mapping, bytes left to read, space reservation), and the file's own handler for
// everything else.
#include <kernel/cred/capability.h>
#include <kernel/errno.h>
#include <kernel/file/fdtable.h>
#include <kernel/file/file.h>
#include <kernel/fs/attr.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/stat.h>
#include <kernel/fs/super.h>
#include <kernel/ioctl.h>
#include <kernel/pagecache/pagemap.h>
#include <kernel/uaccess/uaccess.h>
#include <uapi/capability.h>
#include <uapi/fs/falloc.h>
#include <uapi/fs/fcntl.h>
#include <uapi/fs/fs_ioctl.h>

namespace kernel {

namespace {

// An ioctl enters at sys_ioctl, which keeps its fd_ref until the command is done. The dispatcher
// answers the commands common to all files first, so on this road a driver does not get to see
// them; a regular file's own set comes next, and what is left goes to the file's unlocked_ioctl
// handler. Where arg is a user address, a failed copy gives -EFAULT. The two fiemap helpers at the
// end are for a file system's fiemap method to call, and they share one fiemap_request with the
// ioctl that started it.
template <typename T>
user_ptr<T>
user_arg(unsigned long arg)
{
	return user_ptr<T>(arg);
}

long
ioctl_fionbio(file *f, unsigned long arg)
{
	int on;
	if (get_user(on, user_arg<const int>(arg)))
		return -EFAULT;
	if (on)
		f->flags |= O_NONBLOCK;
	else
		f->flags &= ~O_NONBLOCK;
	return 0;
}

long
ioctl_fioasync(file *f, unsigned fd, unsigned long arg)
{
	int on;
	if (get_user(on, user_arg<const int>(arg)))
		return -EFAULT;
	const bool want = on != 0;
	// Asking for the mode the file already has succeeds even when it has no fasync handler,
	// because this test comes first. FASYNC itself is not changed in this function.
	if (want == bool(f->flags & FASYNC))
		return 0;
	if (!f->ops || !f->ops->fasync)
		return -ENOTTY;
	const int err = f->ops->fasync(int(fd), f, want);
	return err < 0 ? err : 0;
}

long
ioctl_fioqsize(file *f, unsigned long arg)
{
	inode *node = f->inode;
	if (!S_ISDIR(node->i_mode) && !S_ISREG(node->i_mode) && !S_ISLNK(node->i_mode))
		return -ENOTTY;
	const s64 bytes = inode_get_bytes(node);
	return put_user(bytes, user_arg<s64>(arg)) ? -EFAULT : 0;
}

long
ioctl_freeze(file *f, bool freeze)
{
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	superblock *sb = f->inode->sb;
	// Thawing comes before the freeze_fs test, so only freezing depends on that method.
	if (!freeze)
		return thaw_super(sb);
	if (!sb->sops || !sb->sops->freeze_fs)
		return -EOPNOTSUPP;
	return freeze_super(sb);
}

long
ioctl_fiemap(file *f, unsigned long arg)
{
	inode *node = f->inode;
	if (!node->iops || !node->iops->fiemap)
		return -EOPNOTSUPP;
	fiemap header;
	if (copy_from_user(&header, user_arg<const fiemap>(arg), sizeof header))
		return -EFAULT;
	// The count is capped before it is multiplied by the extent size below.
	if (header.fm_extent_count > FIEMAP_MAX_EXTENTS)
		return -EINVAL;
	const u64 max_bytes = u64(node->sb->s_maxbytes);
	if (header.fm_length == 0)
		return -EINVAL;
	if (header.fm_start > max_bytes)
		return -EFBIG;
	// A range past the largest file size is cut, not refused: with a limit of 1000, start 900 and
	// length 200 become length 100. A caller can thus pass a huge length to mean everything from
	// the start on.
	if (header.fm_length > max_bytes || header.fm_start + header.fm_length > max_bytes ||
	    header.fm_start + header.fm_length < header.fm_start)
		header.fm_length = max_bytes - header.fm_start;

	// The extent array follows the header directly in user memory, so its address is arg plus the
	// header size.
	fiemap_request req = {header.fm_flags, 0, header.fm_extent_count,
			      uintptr_t(arg) + sizeof(fiemap)};
	if (req.max &&
	    !access_ok(req.extents, size_t(req.max) * sizeof(fiemap_extent)))
		return -EFAULT;
	// Writing dirty pages out first lets delayed blocks get their place on disk. A write error is
	// dropped and the mapping goes on.
	if (req.flags & FIEMAP_FLAG_SYNC)
		(void)filemap_write_and_wait(node->mapping);
	const int err = node->iops->fiemap(node, &req, header.fm_start, header.fm_length);
	// The header goes back even when the method failed: after -EBADR, fm_flags tells the caller
	// which flags were refused.
	header.fm_flags = req.flags;
	header.fm_mapped_extents = req.mapped;
	if (copy_to_user(user_arg<fiemap>(arg), &header, sizeof header))
		return -EFAULT;
	return err;
}

long
ioctl_fibmap(file *f, unsigned long arg)
{
	address_space *mapping = f->mapping;
	if (!mapping || !mapping->a_ops || !mapping->a_ops->bmap)
		return -EINVAL;
	if (!capable(CAP_SYS_RAWIO))
		return -EPERM;
	int block;
	if (get_user(block, user_arg<const int>(arg)))
		return -EFAULT;
	// The same user int carries the file block in and the mapped block out.
	const int mapped = int(bmap(f->inode, u32(block)));
	return put_user(mapped, user_arg<int>(arg)) ? -EFAULT : 0;
}

// Bytes between the position and the end of the file, never negative and at most what
// an int holds.
long
ioctl_fionread_regular(file *f, unsigned long arg)
{
	s64 left = f->inode->size - f->pos;
	if (left < 0)
		left = 0;
	if (left > 0x7fffffff)
		left = 0x7fffffff;
	return put_user(int(left), user_arg<int>(arg)) ? -EFAULT : 0;
}

long
ioctl_preallocate(file *f, unsigned long arg)
{
	space_reservation sr;
	if (copy_from_user(&sr, user_arg<const space_reservation>(arg), sizeof sr))
		return -EFAULT;
	// Turns l_start into an offset from the start of the file: whence 1 with position 4096 and
	// l_start 100 gives 4196. The size is kept, so space may be reserved past the end without the
	// file growing.
	switch (sr.l_whence) {
	case 0:
		break;
	case 1:
		sr.l_start += f->pos;
		break;
	case 2:
		sr.l_start += f->inode->size;
		break;
	default:
		return -EINVAL;
	}
	return file_allocate_range(f, FALLOC_FL_KEEP_SIZE, sr.l_start, sr.l_len);
}

long
ioctl_regular(file *f, unsigned cmd, unsigned long arg)
{
	switch (cmd) {
	case FIBMAP:
		return ioctl_fibmap(f, arg);
	case FIONREAD:
		return ioctl_fionread_regular(f, arg);
	case FS_IOC_RESVSP:
	case FS_IOC_RESVSP64:
		return ioctl_preallocate(f, arg);
	default:
		return vfs_file_ioctl(f, cmd, arg);
	}
}

} // namespace

long
vfs_file_ioctl(file *f, unsigned cmd, unsigned long arg)
{
	if (!f->ops || !f->ops->unlocked_ioctl)
		return -ENOTTY;
	const long err = f->ops->unlocked_ioctl(f, cmd, arg);
	// The handler's internal code for an unknown command must not reach user space, so it becomes
	// -ENOTTY.
	return err == -EIOCTL_UNKNOWN ? -ENOTTY : err;
}

long
ioctl_dispatch(file *f, unsigned fd, unsigned cmd, unsigned long arg)
{
	switch (cmd) {
	case FIOCLEX:
		// Close-on-exec belongs to the descriptor, not the open file, hence fd and not f.
		fd_set_cloexec(fd, true);
		return 0;
	case FIONCLEX:
		fd_set_cloexec(fd, false);
		return 0;
	case FIONBIO:
		return ioctl_fionbio(f, arg);
	case FIOASYNC:
		return ioctl_fioasync(f, fd, arg);
	case FIOQSIZE:
		return ioctl_fioqsize(f, arg);
	case FIFREEZE:
		return ioctl_freeze(f, true);
	case FITHAW:
		return ioctl_freeze(f, false);
	case FS_IOC_FIEMAP:
		return ioctl_fiemap(f, arg);
	case FIGETBSZ: {
		const int size = int(f->inode->sb->blocksize);
		return put_user(size, user_arg<int>(arg)) ? -EFAULT : 0;
	}
	default:
		if (S_ISREG(f->inode->i_mode))
			return ioctl_regular(f, cmd, arg);
		return vfs_file_ioctl(f, cmd, arg);
	}
}

long
sys_ioctl(unsigned fd, unsigned cmd, unsigned long arg)
{
	const fd_ref ref = __fdget(fd);
	file *f = ref.get();
	if (!f)
		return -EBADF;
	const long ret = ioctl_dispatch(f, fd, cmd, arg);
	fd_ref_release(ref);
	return ret;
}

// ---- The extent map ----

int
fiemap_check_flags(fiemap_request *req, u32 supported)
{
	// A flag passes only if it is both generally known and supported by this file system. With
	// only FIEMAP_FLAG_SYNC supported, FIEMAP_FLAG_XATTR is refused although known.
	const u32 incompatible = req->flags & ~(FIEMAP_FLAGS_COMPAT & supported);
	if (!incompatible)
		return 0;
	req->flags = incompatible;
	return -EBADR;
}

// Returns 0 to go on with the next extent, 1 to stop and a negative error if the copy fails. The
// file system's loop must treat 1 as a normal end.
int
fiemap_fill_next_extent(fiemap_request *req, u64 logical, u64 physical, u64 length, u32 flags)
{
	// With no room asked for, extents are only counted and no user memory is written.
	if (req->max == 0) {
		req->mapped++;
		return (flags & FIEMAP_EXTENT_LAST) ? 1 : 0;
	}
	if (req->mapped >= req->max)
		return 1;
	if (flags & FIEMAP_EXTENT_DELALLOC)
		flags |= FIEMAP_EXTENT_UNKNOWN;
	if (flags & FIEMAP_EXTENT_DATA_ENCRYPTED)
		flags |= FIEMAP_EXTENT_ENCODED;
	if (flags & (FIEMAP_EXTENT_DATA_TAIL | FIEMAP_EXTENT_DATA_INLINE))
		flags |= FIEMAP_EXTENT_NOT_ALIGNED;
	// Zeroed as a whole, so fields not set below carry no old stack contents to user space.
	fiemap_extent extent = {};
	extent.fe_logical = logical;
	extent.fe_physical = physical;
	extent.fe_length = length;
	extent.fe_flags = flags;
	const uintptr_t to = req->extents + size_t(req->mapped) * sizeof extent;
	if (copy_to_user(user_ptr<fiemap_extent>(to), &extent, sizeof extent))
		return -EFAULT;
	// Counted only after the copy worked. With max 2 the second extent already returns 1, sparing
	// the file system a third lookup.
	req->mapped++;
	return (req->mapped == req->max || (flags & FIEMAP_EXTENT_LAST)) ? 1 : 0;
}

} // namespace kernel

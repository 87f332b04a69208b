// Changing a file's size: truncation by dentry, by path and by descriptor, the truncate
// system calls, and reserving or releasing space with fallocate. Every size change ends in
// notify_change under the inode's i_mutex.
#include <kernel/errno.h>
#include <kernel/file/fdtable.h>
#include <kernel/file/file.h>
#include <kernel/file/open.h>
#include <kernel/fs/attr.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/locks.h>
#include <kernel/fs/mount.h>
#include <kernel/fs/namei.h>
#include <kernel/fs/super.h>
#include <kernel/locking/mutex.h>
#include <lib/err.h>
#include <uapi/fs/falloc.h>
#include <uapi/fs/fcntl.h>

namespace kernel {

namespace {

// The largest length, 2^31 - 1, that ftruncate accepts on a descriptor opened without O_LARGEFILE.
constexpr s64 small_file_max = 0x7fffffff;

// Under mandatory locking the bytes between the old and the new size must be free of other
// owners' locks, as a write there would be.
int
truncate_mandatory_check(inode *node, file *f, s64 length)
{
	if (!mandatory_lock(node))
		return 0;
	// The range starts at the smaller of the two sizes and covers their difference: going from 100
	// to 40 or from 40 to 100 both check 60 bytes from offset 40. A span above 32 bits is capped
	// at 0xffffffff.
	const s64 size = node->size;
	const s64 from = length < size ? length : size;
	const u64 span = u64(length < size ? size - length : length - size);
	const size_t count = span > 0xffffffffu ? 0xffffffffu : size_t(span);
	return locks_mandatory_area(FLOCK_VERIFY_WRITE, node, f, from, count);
}

// The high half is widened before the shift, and the low half is unsigned so it cannot smear a
// sign into the upper bits. A high half with its top bit set gives a negative value, which the
// callers refuse.
s64
s64_from(u32 low, u32 high)
{
	return s64((u64(high) << 32) | low);
}

long
truncate_by_name(user_ptr<const char> name, s64 length)
{
	if (length < 0)
		return -EINVAL;
	unsigned flags = WALK_FOLLOW;
	// Only -ESTALE is retried, and only once, because WALK_REVAL stays set in flags after the
	// first round.
	for (;;) {
		path p;
		int err = user_path_at(AT_FDCWD, name, flags, &p);
		if (!err) {
			err = vfs_truncate(&p, length);
			path_put(&p);
		}
		if (err != -ESTALE || (flags & WALK_REVAL))
			return err;
		flags |= WALK_REVAL;
	}
}

long
truncate_by_fd(unsigned fd, s64 length, bool small)
{
	if (length < 0)
		return -EINVAL;
	fd_ref ref = __fdget(fd);
	file *f = ref.get();
	if (!f)
		return -EBADF;
	// A descriptor opened for large files lifts the limit even for the small call, so this has to
	// come before the length check.
	if (f->flags & O_LARGEFILE)
		small = false;
	inode *node = f->inode;
	int err = 0;
	// A file that is not regular and a descriptor not open for writing both give -EINVAL here, not
	// -EBADF.
	if (!S_ISREG(node->i_mode) || !(f->mode & mode_write))
		err = -EINVAL;
	else if (small && length > small_file_max)
		err = -EINVAL;
	else if (node->flags & inode_flag::append)
		err = -EPERM;
	if (!err) {
		(void)__sb_start_write(node->sb, SB_FREEZE_WRITE, true);
		// The lock check and the size change both run inside the freeze section, and a refusal by
		// the check still passes through its end. Times are requested explicitly here, whereas
		// truncation by name passes no time bits.
		err = truncate_mandatory_check(node, f, length);
		if (!err)
			err = truncate_dentry(f->f_path.dentry, length, ATTR_MTIME | ATTR_CTIME, f);
		__sb_end_write(node->sb, SB_FREEZE_WRITE);
	}
	fd_ref_release(ref);
	return err;
}

} // namespace

// Takes i_mutex itself, so the caller must not hold it. With a file given, ATTR_FILE tells
// notify_change that the change came through an open descriptor.
int
truncate_dentry(dentry *d, s64 length, u32 time_bits, file *f)
{
	if (length < 0)
		return -EINVAL;
	attr_change change = {};
	change.size = length;
	change.valid = ATTR_SIZE | time_bits;
	if (f) {
		change.file = f;
		change.valid |= ATTR_FILE;
	}
	// Any set-id bits to be dropped travel in the same request as the new size, so both are
	// handled in one hold of i_mutex.
	if (const int kill = should_remove_suid(d))
		change.valid |= u32(kill) | ATTR_FORCE;
	inode *node = d->inode;
	mutex_lock(&node->i_mutex);
	const int err = notify_change(d, &change, nullptr);
	mutex_unlock(&node->i_mutex);
	return err;
}

int
vfs_truncate(const path *p, s64 length)
{
	inode *node = p->dentry->inode;
	if (S_ISDIR(node->i_mode))
		return -EISDIR;
	if (!S_ISREG(node->i_mode))
		return -EINVAL;
	// From here on every exit passes mnt_drop_write, and write access to the inode, once obtained,
	// is put before that. Leases are broken and locks checked before the size is touched.
	int err = mnt_want_write(p->mnt);
	if (err)
		return err;
	err = inode_permission(node, MAY_WRITE);
	if (!err && (node->flags & inode_flag::append))
		err = -EPERM;
	if (!err)
		err = inode_write_access_get(node);
	if (!err) {
		// A truncation by name is a writer to the lease holders.
		err = break_lease(node, O_WRONLY);
		if (!err)
			err = truncate_mandatory_check(node, nullptr, length);
		if (!err)
			err = truncate_dentry(p->dentry, length, 0, nullptr);
		inode_write_access_put(node);
	}
	mnt_drop_write(p->mnt);
	return err;
}

// Checks run from the arguments to the descriptor and then the inode, so a bad mode is reported
// before a descriptor that lacks write access. The file system is called only once all have
// passed.
int
file_allocate_range(file *f, int mode, s64 offset, s64 length)
{
	if (offset < 0 || length <= 0)
		return -EINVAL;
	constexpr int known = FALLOC_FL_KEEP_SIZE | FALLOC_FL_PUNCH_HOLE |
			      FALLOC_FL_COLLAPSE_RANGE | FALLOC_FL_ZERO_RANGE;
	if (mode & ~known)
		return -EOPNOTSUPP;
	if ((mode & FALLOC_FL_PUNCH_HOLE) && (mode & FALLOC_FL_ZERO_RANGE))
		return -EOPNOTSUPP;
	// Punching a hole is accepted only together with FALLOC_FL_KEEP_SIZE, and collapsing only with
	// no other flag at all.
	if ((mode & FALLOC_FL_PUNCH_HOLE) && !(mode & FALLOC_FL_KEEP_SIZE))
		return -EOPNOTSUPP;
	if ((mode & FALLOC_FL_COLLAPSE_RANGE) && (mode & ~FALLOC_FL_COLLAPSE_RANGE))
		return -EINVAL;
	if (!(f->mode & mode_write))
		return -EBADF;
	inode *node = f->inode;
	// Append-only files may still reserve space: mode 0 and FALLOC_FL_KEEP_SIZE alone pass, while
	// punching, zeroing and collapsing are refused.
	if ((mode & ~FALLOC_FL_KEEP_SIZE) && (node->flags & inode_flag::append))
		return -EPERM;
	if (node->flags & inode_flag::immutable)
		return -EPERM;
	if (node->flags & inode_flag::swapfile)
		return -ETXTBSY;
	if (S_ISFIFO(node->i_mode))
		return -ESPIPE;
	if (!S_ISREG(node->i_mode) && !S_ISDIR(node->i_mode))
		return -ENODEV;
	// Both are non-negative, so their sum fits in 64 unsigned bits; anything past the
	// signed range is past s_maxbytes too.
	if (u64(offset) + u64(length) > u64(node->sb->s_maxbytes))
		return -EFBIG;
	if (!f->ops->fallocate)
		return -EOPNOTSUPP;
	(void)__sb_start_write(node->sb, SB_FREEZE_WRITE, true);
	const long result = f->ops->fallocate(f, mode, offset, length);
	__sb_end_write(node->sb, SB_FREEZE_WRITE);
	return int(result);
}

long
sys_truncate(user_ptr<const char> name, long length)
{
	return truncate_by_name(name, length);
}

long
sys_ftruncate(unsigned fd, unsigned long length)
{
	// Going through u64 keeps the length from being sign-extended: with a 32-bit long, 0x80000000
	// becomes 2^31 and meets the small-file limit instead of counting as negative.
	return truncate_by_fd(fd, s64(u64(length)), true);
}

long
sys_truncate64(user_ptr<const char> name, u32, u32 low, u32 high)
{
	// The unnamed second argument is ignored; the length comes in the two words after it.
	return truncate_by_name(name, s64_from(low, high));
}

long
sys_ftruncate64(unsigned fd, u32, u32 low, u32 high)
{
	return truncate_by_fd(fd, s64_from(low, high), false);
}

long
sys_fallocate(int fd, int mode, u32 off_low, u32 off_high, u32 len_low, u32 len_high)
{
	fd_ref ref = __fdget(unsigned(fd));
	file *f = ref.get();
	if (!f)
		return -EBADF;
	// Offset and length are joined from halves, and a negative result for either is refused by the
	// range function.
	const long err = file_allocate_range(f, mode, s64_from(off_low, off_high),
					     s64_from(len_low, len_high));
	fd_ref_release(ref);
	return err;
}

} // namespace kernel

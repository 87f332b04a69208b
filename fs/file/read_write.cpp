// Reading, writing and seeking: the checks every transfer passes (mode, user range, position
// and length), the choice between the plain, vector and iterator operations, the copy-in of
// user vectors, and the seek operations file systems put into their llseek slot.
#include <asm/thread_info.h>
#include <kernel/errno.h>
#include <kernel/file/fdtable.h>
#include <kernel/file/file.h>
#include <kernel/file/read_write.h>
#include <kernel/fs/notify/fsnotify.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/locks.h>
#include <kernel/fs/super.h>
#include <kernel/locking/mutex.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/err.h>
#include <lib/iovec.h>
#include <uapi/fs/fcntl.h>

namespace kernel {

namespace {

// The vector entry the file operations take has the user layout.
static_assert(sizeof(iovec) == sizeof(user_iovec));

// The largest position an ordinary file can hold. rw_check_area measures the end of a transfer
// against it, and generic_file_llseek uses it as the ceiling when there is no superblock to give
// one.
constexpr s64 S64_MAX = 0x7fffffffffffffffll;

// Field by field: zeroing the whole block first goes through memset on every transfer.
void
kiocb_init(kiocb *cb, file *f, s64 pos, size_t count)
{
	// Every member the operations may look at has to be set here, because the caller's block is an
	// uninitialised stack variable. A field added to kiocb needs a line of its own.
	cb->filp = f;
	cb->context = nullptr;
	cb->cancel = nullptr;
	cb->private_data = nullptr;
	cb->waiter = gp_thread_info()->task;
	cb->user_data = 0;
	cb->pos = pos;
	cb->nbytes = u32(count);
	cb->link = {};
	cb->event_counter = nullptr;
}

// A vector transfer through aio_read/aio_write with the position shared.
ssize_t
vector_sync_transfer(file *f, bool write, const user_iovec *vec, unsigned long segs,
		     size_t total, s64 *pos)
{
	// The control block lives on this stack frame and carries a copy of the position. The
	// operation advances cb.pos, and the copy back below hands the result to the caller, also when
	// the operation returned an error.
	kiocb cb;
	kiocb_init(&cb, f, *pos, total);
	const auto *iov = reinterpret_cast<const iovec *>(vec);
	ssize_t ret;
	// The iterator operation wins when a table has both kinds. The else branch calls the aio
	// operation without a test, so callers must have asked has_vector_ops for the same direction
	// first.
	if (write ? f->ops->write_iter : f->ops->read_iter) {
		iov_iter iter;
		iov_iter_init(&iter, write ? ITER_WRITE : 0, iov, segs, total);
		ret = write ? f->ops->write_iter(&cb, &iter) : f->ops->read_iter(&cb, &iter);
	} else {
		ret = write ? f->ops->aio_write(&cb, iov, segs, cb.pos)
			    : f->ops->aio_read(&cb, iov, segs, cb.pos);
	}
	*pos = cb.pos;
	return ret == -EIOCBQUEUED ? 0 : ret;
}

// Whether the table moves data through a vector or an iterator operation.
bool
has_vector_ops(const file_operations *ops, bool write)
{
	return write ? (ops->write_iter || ops->aio_write) : (ops->read_iter || ops->aio_read);
}

// The fallback for a table without a plain read or write: the buffer becomes a vector of one
// segment. A table with no vector operation either gets -EINVAL.
ssize_t
sync_transfer(file *f, bool write, uintptr_t buf, size_t count, s64 *pos)
{
	const user_iovec one = {u32(buf), u32(count)};
	if (has_vector_ops(f->ops, write))
		return vector_sync_transfer(f, write, &one, 1, count, pos);
	return -EINVAL;
}

// Freeze protection concerns regular files on a mounted file system; devices, pipes and files
// without an inode or superblock pass through untouched.
bool
regular_with_super(const file *f)
{
	return f->inode && S_ISREG(f->inode->i_mode) && f->inode->sb;
}

// Waits while the file system is frozen for writing. Take and drop test the same condition, so
// each take must be paired with one drop on the same file, on error paths too.
void
freeze_protection_take(file *f)
{
	if (regular_with_super(f))
		(void)__sb_start_write(f->inode->sb, SB_FREEZE_WRITE, true);
}

void
freeze_protection_drop(file *f)
{
	if (regular_with_super(f))
		__sb_end_write(f->inode->sb, SB_FREEZE_WRITE);
}

// (buffer | buffer + count | count) must pass the address limit.
bool
user_range_ok(uintptr_t buf, size_t count)
{
	return access_ok(buf, count);
}

// Whether the file was opened for the direction (-EBADF) and its operations can serve it
// (-EINVAL); 0 when the transfer may go on.
int
transfer_mode_check(const file *f, bool write)
{
	// Two pairs of bits answer two questions. mode_read and mode_write say how the file was
	// opened; mode_can_read and mode_can_write say whether its table has an operation. A
	// write-only table opened O_RDWR therefore gives -EINVAL on read, not -EBADF.
	if (!(f->mode & (write ? mode_write : mode_read)))
		return -EBADF;
	if (!(f->mode & (write ? mode_can_write : mode_can_read)))
		return -EINVAL;
	return 0;
}

// The checks of a one-buffer transfer: the mode, the user range and the file area; the
// count to move (perhaps shortened) or a negative error.
ssize_t
transfer_prepare(file *f, bool write, uintptr_t buf, size_t count, s64 *pos)
{
	// The order decides which error a caller sees when several apply: a wrong mode comes before a
	// bad buffer, and a bad buffer before a bad position or length.
	if (const int err = transfer_mode_check(f, write))
		return err;
	if (!user_range_ok(buf, count))
		return -EFAULT;
	return rw_check_area(write ? RW_WRITE : RW_READ, f, pos, count);
}

// Copies the vector in, checks the area for the whole total, then uses one vector operation or,
// failing that, one plain call per segment. A total of zero skips the operation altogether.
ssize_t
vectored_transfer(file *f, bool write, user_ptr<const user_iovec> uvec, unsigned long segs,
		  s64 *pos)
{
	if (const int err = transfer_mode_check(f, write))
		return err;
	user_iovec stack[UIO_FASTIOV];
	user_iovec *vec;
	// On failure vec may already point to an allocation, so every path below has to reach the
	// kfree; returning early from here would leak it.
	ssize_t ret = copy_check_user_iovec(write ? RW_WRITE : RW_READ, uvec, segs, UIO_FASTIOV,
					    stack, &vec);
	if (ret > 0) {
		const size_t total = size_t(ret);
		// Only the sign of this result matters. The copy-in has already cut the segment lengths so
		// that their total stays within MAX_RW_COUNT, and there is nothing left to shorten.
		ret = rw_check_area(write ? RW_WRITE : RW_READ, f, pos, total);
		if (ret >= 0) {
			if (write)
				freeze_protection_take(f);
			const file_operations *ops = f->ops;
			if (has_vector_ops(ops, write)) {
				ret = vector_sync_transfer(f, write, vec, segs, total, pos);
			} else if (write ? !ops->write : !ops->read) {
				ret = -EINVAL;
			} else {
				ret = 0;
				for (unsigned long i = 0; i < segs; i++) {
					const ssize_t n =
						write ? ops->write(f, user_ptr<const char>(vec[i].base),
								   vec[i].len, pos)
						      : ops->read(f, user_ptr<char>(vec[i].base),
								  vec[i].len, pos);
					// An error counts only if nothing was moved before it. With 3 bytes done and
					// the second segment failing, the call returns 3, and the position has moved
					// by what the earlier segments did.
					if (n < 0) {
						if (!ret)
							ret = n;
						break;
					}
					ret += n;
					// A short segment means the end of the data or a full device, and going on
					// would leave a gap in the user's buffers. An empty segment returns 0, equals
					// its length and does not stop the loop.
					if (size_t(n) != vec[i].len)
						break;
				}
			}
			if (write)
				freeze_protection_drop(f);
		}
	}
	if (vec != stack)
		kfree(vec);
	// A read of zero bytes is still an access; a call without segments is nothing.
	if (segs && (write ? ret > 0 : ret >= 0))
		write ? fsnotify_modify(f) : fsnotify_access(f);
	return ret;
}

// Joins the halves without sign-extending the low one: low 0x80000000 with high 0 is 2 GiB, while
// high 0x80000000 gives a negative position, which positioned_transfer refuses.
s64
position_from(u32 low, u32 high)
{
	return s64((u64(high) << 32) | low);
}

// The p-forms work on their own copy of the position, so f->pos is neither read nor written and
// the plain __fdget, without the position lock, is enough. For the vector forms, count is the
// number of segments.
long
positioned_transfer(unsigned fd, bool write, uintptr_t buf, size_t count, s64 pos,
		    bool vectored)
{
	// Tested before the descriptor is looked up, so a negative position gives -EINVAL even for a
	// descriptor that is not open.
	if (pos < 0)
		return -EINVAL;
	fd_ref ref = __fdget(fd);
	file *f = ref.get();
	if (!f)
		return -EBADF;
	// Stays the answer when the file lacks the mode bit for positioned transfers in this
	// direction, as after nonseekable_open.
	long ret = -ESPIPE;
	if (f->mode & (write ? mode_pwrite : mode_pread)) {
		if (vectored)
			ret = write ? vfs_writev(f, user_ptr<const user_iovec>(buf), count, &pos)
				    : vfs_readv(f, user_ptr<const user_iovec>(buf), count, &pos);
		else
			ret = write ? vfs_write(f, user_ptr<const char>(buf), count, &pos)
				    : vfs_read(f, user_ptr<char>(buf), count, &pos);
	}
	fd_ref_release(ref);
	return ret;
}

// read, write, readv and writev at the file's position, which moves by what was moved.
long
positional_call(unsigned fd, bool write, uintptr_t buf, size_t count, bool vectored)
{
	fd_ref ref = fd_lookup_pos(fd);
	file *f = ref.get();
	if (!f)
		return -EBADF;
	// The transfer works on a local copy, and f->pos is stored only on success, so a failed call
	// leaves the position where it was. The store must come before the release, which ends the
	// hold fd_lookup_pos took on the position.
	s64 pos = f->pos;
	long ret;
	if (vectored)
		ret = write ? vfs_writev(f, user_ptr<const user_iovec>(buf), count, &pos)
			    : vfs_readv(f, user_ptr<const user_iovec>(buf), count, &pos);
	else
		ret = write ? vfs_write(f, user_ptr<const char>(buf), count, &pos)
			    : vfs_read(f, user_ptr<char>(buf), count, &pos);
	if (ret >= 0)
		f->pos = pos;
	fd_ref_release(ref);
	return ret;
}

} // namespace

// Validates position and length together and returns the count to move, at most MAX_RW_COUNT, or a
// negative error. It changes neither the position nor the file.
ssize_t
rw_check_area(int direction, file *f, const s64 *ppos, size_t count)
{
	// size_t is 32 bits wide here, so a count of 0x80000000 or more turns negative; it would also
	// be indistinguishable from an error as a return value.
	if (ssize_t(count) < 0)
		return -EINVAL;
	const s64 pos = *ppos;
	const bool unsigned_offset = f->mode & mode_unsigned_offset;
	// Files with unsigned offsets treat a negative position as one in the upper half of the range.
	// The transfer must not wrap past zero: at position -16 a count of 15 passes and 16 gives
	// -EOVERFLOW.
	if (pos < 0) {
		if (!unsigned_offset)
			return -EINVAL;
		if (u64(count) >= u64(-pos))
			return -EOVERFLOW;
	} else if (pos > S64_MAX - s64(count) && !unsigned_offset) {
		return -EINVAL;
	}
	inode *node = f->inode;
	// Mandatory locks are looked up only if the inode has locks at all, which keeps the common
	// case cheap. The area tested is the full requested count, before the cut below.
	if (node && node->locks && mandatory_lock(node)) {
		const int err = locks_mandatory_area(direction == RW_WRITE ? FLOCK_VERIFY_WRITE
									   : FLOCK_VERIFY_READ,
						     node, f, pos, count);
		if (err < 0)
			return err;
	}
	return ssize_t(count < MAX_RW_COUNT ? count : MAX_RW_COUNT);
}

// Returns the bytes read, 0 at the end, or a negative error. The position moves through pos, which
// the caller owns; f->pos is not touched here.
ssize_t
vfs_read(file *f, user_ptr<char> buf, size_t count, s64 *pos)
{
	ssize_t ret = transfer_prepare(f, false, buf.unsafe_address(), count, pos);
	if (ret < 0)
		return ret;
	count = size_t(ret);
	if (f->ops->read)
		ret = f->ops->read(f, buf, count, pos);
	else
		ret = sync_transfer(f, false, buf.unsafe_address(), count, pos);
	if (ret > 0)
		fsnotify_access(f);
	return ret;
}

ssize_t
vfs_write(file *f, user_ptr<const char> buf, size_t count, s64 *pos)
{
	ssize_t ret = transfer_prepare(f, true, buf.unsafe_address(), count, pos);
	if (ret < 0)
		return ret;
	count = size_t(ret);
	// Taken only after all checks have passed, so the early return above has nothing to drop. It
	// is held until the notification has gone out.
	freeze_protection_take(f);
	if (f->ops->write)
		ret = f->ops->write(f, buf, count, pos);
	else
		ret = sync_transfer(f, true, buf.unsafe_address(), count, pos);
	if (ret > 0)
		fsnotify_modify(f);
	freeze_protection_drop(f);
	return ret;
}

ssize_t
vfs_readv(file *f, user_ptr<const user_iovec> vec, unsigned long segs, s64 *pos)
{
	return vectored_transfer(f, false, vec, segs, pos);
}

ssize_t
vfs_writev(file *f, user_ptr<const user_iovec> vec, unsigned long segs, s64 *pos)
{
	return vectored_transfer(f, true, vec, segs, pos);
}

// Writes from a kernel buffer. It tests only that the table can write: the user range, the area
// check, the freeze protection and the notification of vfs_write are all left out, so a caller
// that needs them must provide them.
ssize_t
__kernel_write(file *f, const char *buf, size_t count, s64 *pos)
{
	if (!(f->mode & mode_can_write))
		return -EINVAL;
	thread_info *ti = current_thread_info();
	const u32 saved_limit = ti->addr_limit;
	// Lifting the address limit lets the operation's own user-copy checks accept a kernel address.
	// Nothing between here and the restore may return, or the task would keep the lifted limit.
	ti->addr_limit = 0;
	if (count > MAX_RW_COUNT)
		count = MAX_RW_COUNT;
	const uintptr_t address = reinterpret_cast<uintptr_t>(buf);
	ssize_t ret = f->ops->write ? f->ops->write(f, user_ptr<const char>(address), count, pos)
				    : sync_transfer(f, true, address, count, pos);
	ti->addr_limit = saved_limit;
	return ret;
}

// Fetches and validates a user vector and returns its total length. *out is the inline array or an
// allocation; whenever it differs from inline_array, the caller must kfree it, even after an
// error.
ssize_t
copy_check_user_iovec(int direction, user_ptr<const user_iovec> uvec, unsigned long segs,
		      unsigned inline_capacity, user_iovec *inline_array, user_iovec **out)
{
	*out = inline_array;
	if (segs == 0)
		return 0;
	// Bounds the segment count before it is multiplied by the entry size, so the allocation size
	// cannot overflow.
	if (segs > UIO_MAXIOV)
		return -EINVAL;
	user_iovec *vec = inline_array;
	if (segs > inline_capacity) {
		vec = static_cast<user_iovec *>(kmalloc(segs * sizeof(user_iovec), GFP_KERNEL));
		if (!vec)
			return -ENOMEM;
		*out = vec;
	}
	if (copy_from_user(vec, uvec, segs * sizeof(user_iovec)))
		return -EFAULT;
	size_t total = 0;
	for (unsigned long i = 0; i < segs; i++) {
		size_t len = vec[i].len;
		if (ssize_t(len) < 0)
			return -EINVAL;
		// A negative direction asks for the length checks alone and leaves the addresses
		// unchecked.
		if (direction >= 0 && !user_range_ok(vec[i].base, len))
			return -EFAULT;
		// Entries past the limit are cut, not refused. With 10 bytes of room left, a segment of
		// 100 becomes 10 and all later ones become 0, so total never exceeds MAX_RW_COUNT.
		if (len > MAX_RW_COUNT - total) {
			len = MAX_RW_COUNT - total;
			vec[i].len = u32(len);
		}
		total += len;
	}
	return ssize_t(total);
}

// Cuts the vector in place to limit bytes and returns how many segments are still needed. Three
// segments of 4 with limit 6 give 2, the second now 2 long; a limit above the total changes
// nothing and returns segs.
unsigned long
iov_shorten(user_iovec *vec, unsigned long segs, size_t limit)
{
	unsigned long covered = 0;
	size_t total = 0;
	while (covered < segs) {
		if (total + vec[covered].len >= limit) {
			vec[covered].len = u32(limit - total);
			covered++;
			break;
		}
		total += vec[covered].len;
		covered++;
	}
	return covered;
}

s64
vfs_llseek(file *f, s64 offset, int whence)
{
	if ((f->mode & mode_seek) && f->ops->llseek)
		return f->ops->llseek(f, offset, whence);
	return no_llseek(f, offset, whence);
}

// Stores a checked position; maximum itself is still allowed. The version is cleared only on a
// real move, so that state a file system keyed to the old position is not reused.
s64
vfs_setpos(file *f, s64 offset, s64 maximum)
{
	if ((offset < 0 && !(f->mode & mode_unsigned_offset)) || offset > maximum)
		return -EINVAL;
	if (offset != f->pos) {
		f->pos = offset;
		f->version = 0;
	}
	return offset;
}

// SEEK_SET and any unlisted origin fall through to vfs_setpos with the offset as given, so callers
// filter whence beforehand, as sys_lseek does against SEEK_MAX.
s64
generic_file_llseek_size(file *f, s64 offset, int whence, s64 maximum, s64 end)
{
	switch (whence) {
	case SEEK_END:
		offset += end;
		break;
	case SEEK_CUR:
		if (offset == 0)
			return f->pos;
		return vfs_setpos(f, f->pos + offset, maximum);
	// The file counts as one run of data with a single hole at its end. With end 100, SEEK_DATA
	// from 30 stays at 30, SEEK_HOLE from 20 goes to 100, and either from 100 gives -ENXIO.
	case SEEK_DATA:
		if (offset >= end)
			return -ENXIO;
		break;
	case SEEK_HOLE:
		if (offset >= end)
			return -ENXIO;
		offset = end;
		break;
	}
	return vfs_setpos(f, offset, maximum);
}

s64
generic_file_llseek(file *f, s64 offset, int whence)
{
	const inode *node = f->inode;
	const s64 maximum = node->sb ? node->sb->s_maxbytes : S64_MAX;
	return generic_file_llseek_size(f, offset, whence, maximum, node->size);
}

// For objects whose size never changes: size is both the end and the highest position, so seeking
// exactly to size works and one byte further gives -EINVAL. The data and hole origins are refused.
s64
fixed_size_llseek(file *f, s64 offset, int whence, s64 size)
{
	if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END)
		return -EINVAL;
	return generic_file_llseek_size(f, offset, whence, size, size);
}

// Works out and stores the new position under the inode mutex, so size and position cannot change
// under other holders of it. Unlike the generic version it applies no upper limit.
s64
default_llseek(file *f, s64 offset, int whence)
{
	inode *node = f->inode;
	mutex_lock(&node->i_mutex);
	s64 ret = 0;
	switch (whence) {
	case SEEK_END:
		offset += node->size;
		break;
	case SEEK_CUR:
		if (offset == 0) {
			ret = f->pos;
			goto out;
		}
		offset += f->pos;
		break;
	case SEEK_DATA:
		if (offset >= node->size) {
			ret = -ENXIO;
			goto out;
		}
		break;
	case SEEK_HOLE:
		if (offset >= node->size) {
			ret = -ENXIO;
			goto out;
		}
		offset = node->size;
		break;
	}
	ret = -EINVAL;
	if (offset >= 0 || (f->mode & mode_unsigned_offset)) {
		if (offset != f->pos) {
			f->pos = offset;
			f->version = 0;
		}
		ret = offset;
	}
out:
	mutex_unlock(&node->i_mutex);
	return ret;
}

s64
noop_llseek(file *f, s64, int)
{
	return f->pos;
}

s64
no_llseek(file *, s64, int)
{
	return -ESPIPE;
}

long
sys_read(unsigned fd, user_ptr<char> buf, u32 count)
{
	return positional_call(fd, false, buf.unsafe_address(), count, false);
}

long
sys_write(unsigned fd, user_ptr<const char> buf, u32 count)
{
	return positional_call(fd, true, buf.unsafe_address(), count, false);
}

long
sys_readv(unsigned fd, user_ptr<const user_iovec> vec, u32 segs)
{
	return positional_call(fd, false, vec.unsafe_address(), segs, true);
}

long
sys_writev(unsigned fd, user_ptr<const user_iovec> vec, u32 segs)
{
	return positional_call(fd, true, vec.unsafe_address(), segs, true);
}

long
sys_lseek(unsigned fd, s32 offset, u32 whence)
{
	fd_ref ref = fd_lookup_pos(fd);
	file *f = ref.get();
	if (!f)
		return -EBADF;
	s64 ret = -EINVAL;
	if (whence <= unsigned(SEEK_MAX)) {
		ret = vfs_llseek(f, offset, int(whence));
		// The result must survive a 32-bit signed return: 0x80000010 does not and becomes
		// -EOVERFLOW. The seek has already happened by then, so the position has moved although
		// the call reports an error.
		if (ret >= 0 && ret != s64(s32(ret)))
			ret = -EOVERFLOW;
	}
	fd_ref_release(ref);
	return long(ret);
}

long
sys_llseek(unsigned fd, u32 high, u32 low, user_ptr<s64> result, u32 whence)
{
	fd_ref ref = fd_lookup_pos(fd);
	file *f = ref.get();
	if (!f)
		return -EBADF;
	long ret = -EINVAL;
	if (whence <= unsigned(SEEK_MAX)) {
		const s64 pos = vfs_llseek(f, position_from(low, high), int(whence));
		// The position goes out through result, and the return value only says whether the call
		// worked. If the store fails the caller gets -EFAULT, but the file has already moved.
		if (pos < 0)
			ret = long(pos);
		else
			ret = put_user(pos, result) ? -EFAULT : 0;
	}
	fd_ref_release(ref);
	return ret;
}

// The unnamed fourth argument is ignored; it only holds a place before the two halves of the
// position.
long
sys_pread64(unsigned fd, user_ptr<char> buf, u32 count, u32, u32 pos_low, u32 pos_high)
{
	return positioned_transfer(fd, false, buf.unsafe_address(), count,
				   position_from(pos_low, pos_high), false);
}

long
sys_pwrite64(unsigned fd, user_ptr<const char> buf, u32 count, u32, u32 pos_low, u32 pos_high)
{
	return positioned_transfer(fd, true, buf.unsafe_address(), count,
				   position_from(pos_low, pos_high), false);
}

long
sys_preadv(unsigned fd, user_ptr<const user_iovec> vec, u32 segs, u32 low, u32 high)
{
	return positioned_transfer(fd, false, vec.unsafe_address(), segs, position_from(low, high),
				   true);
}

long
sys_pwritev(unsigned fd, user_ptr<const user_iovec> vec, u32 segs, u32 low, u32 high)
{
	return positioned_transfer(fd, true, vec.unsafe_address(), segs, position_from(low, high),
				   true);
}

} // namespace kernel

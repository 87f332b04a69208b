// Directory reading: iterate_dir runs the directory's iterate operation under its inode
// lock, and one entry callback per user record layout copies what it is handed. A record's
// next-entry position is only known when the next entry (or the end) comes, so each
// callback fills it into the previous record.
#include <kernel/errno.h>
#include <kernel/file/fdtable.h>
#include <kernel/file/file.h>
#include <kernel/file/readdir.h>
#include <kernel/fs/attr.h>
#include <kernel/fs/notify/fsnotify.h>
#include <kernel/fs/inode.h>
#include <kernel/uaccess/uaccess.h>
#include <uapi/fs/fcntl.h>

namespace kernel {

namespace {

// Turns a computed address inside a record into a typed user pointer. It checks nothing; the
// access_ok calls and the copy routines do that.
template <typename T>
user_ptr<T>
user_at(uintptr_t address)
{
	return user_ptr<T>(address);
}

// Whether all of the writes succeeded.
bool
name_copy(uintptr_t to, const char *name, int len)
{
	// The terminator is written separately because the name comes with a length and need not end
	// in a zero byte. The destination therefore needs len + 1 bytes.
	const char nul = 0;
	return !copy_to_user(user_at<char>(to), name, size_t(len)) &&
	       !copy_to_user(user_at<char>(to + size_t(len)), &nul, 1);
}

// ---- readdir: one entry per call ----

struct readdir_state {
	// Must stay the first member: the callback receives a pointer to ctx and casts it back to the
	// whole state.
	dir_context ctx;
	uintptr_t dirent;
	// 0 before any entry, 1 once one has been stored, or a negative error.
	int result;
};

int
readdir_one(dir_context *ctx, const char *name, int len, s64 pos, u64 ino, unsigned)
{
	auto *st = reinterpret_cast<readdir_state *>(ctx);
	// A second entry finds result already set. The error returned here only tells the iterate
	// operation to stop; sys_readdir returns the stored result instead.
	if (st->result)
		return -EINVAL;
	// The old record has a 32-bit inode number, and a larger one is reported rather than cut to a
	// wrong number.
	if (ino > 0xffffffffull) {
		st->result = -EOVERFLOW;
		return -EOVERFLOW;
	}
	st->result++;
	const uintptr_t d = st->dirent;
	const u32 ino32 = u32(ino), pos32 = u32(pos);
	const u16 namlen = u16(len);
	// The range check covers the header, the name and its terminator in one go, before the first
	// store.
	if (!access_ok(d, __builtin_offsetof(old_linux_dirent, d_name) + size_t(len) + 1) ||
	    put_user(ino32, user_at<u32>(d)) ||
	    put_user(pos32, user_at<u32>(d + __builtin_offsetof(old_linux_dirent, d_offset))) ||
	    put_user(namlen, user_at<u16>(d + __builtin_offsetof(old_linux_dirent, d_namlen))) ||
	    !name_copy(d + __builtin_offsetof(old_linux_dirent, d_name), name, len)) {
		st->result = -EFAULT;
		return -EFAULT;
	}
	return 0;
}

// ---- getdents and getdents64: as many records as fit ----

struct getdents_state {
	// First member for the same reason as in readdir_state: both getdents callbacks cast the
	// context pointer back.
	dir_context ctx;
	uintptr_t current;	// where the next record goes
	uintptr_t previous;	// the last record written, 0 before the first
	size_t left;
	int error;
};

// Keeps the error in the state as well as returning it, since an iterate operation may stop on a
// callback's error and still return 0 itself.
int
getdents_fail(getdents_state *st, int error)
{
	st->error = error;
	return error;
}

int
getdents_one(dir_context *ctx, const char *name, int len, s64 pos, u64 ino, unsigned type)
{
	auto *st = reinterpret_cast<getdents_state *>(ctx);
	const u32 reclen = linux_dirent_reclen(u32(len));
	// A full buffer is the usual way to stop. The -EINVAL reaches the user only if not even the
	// first record fitted; otherwise getdents_run returns the bytes written.
	if (reclen > st->left)
		return getdents_fail(st, -EINVAL);
	if (ino > 0xffffffffull)
		return getdents_fail(st, -EOVERFLOW);
	// pos is where this entry starts, which is exactly what the previous record's d_off has to say
	// so that a reader can resume after it.
	if (st->previous &&
	    put_user(u32(pos), user_at<u32>(st->previous + __builtin_offsetof(linux_dirent, d_off))))
		return getdents_fail(st, -EFAULT);
	const uintptr_t d = st->current;
	const u8 type8 = u8(type);
	// This layout keeps the type in the very last byte of the record, after the name and any
	// padding, hence d + reclen - 1.
	if (put_user(u32(ino), user_at<u32>(d)) ||
	    put_user(u16(reclen), user_at<u16>(d + __builtin_offsetof(linux_dirent, d_reclen))) ||
	    !name_copy(d + __builtin_offsetof(linux_dirent, d_name), name, len) ||
	    put_user(type8, user_at<u8>(d + reclen - 1)))
		return getdents_fail(st, -EFAULT);
	// The state advances only after every store has succeeded, so a record that faulted halfway is
	// not counted in the result.
	st->previous = d;
	st->current = d + reclen;
	st->left -= reclen;
	return 0;
}

int
getdents64_one(dir_context *ctx, const char *name, int len, s64 pos, u64 ino, unsigned type)
{
	auto *st = reinterpret_cast<getdents_state *>(ctx);
	const u32 reclen = linux_dirent64_reclen(u32(len));
	if (reclen > st->left)
		return getdents_fail(st, -EINVAL);
	if (st->previous &&
	    put_user(pos, user_at<s64>(st->previous + __builtin_offsetof(linux_dirent64, d_off))))
		return getdents_fail(st, -EFAULT);
	const uintptr_t d = st->current;
	// Filler for d_off until the next entry or the end supplies the real position. The inode
	// number is stored in full here, so there is no overflow case.
	const s64 unknown = 0;
	const u8 type8 = u8(type);
	if (put_user(ino, user_at<u64>(d)) ||
	    put_user(unknown, user_at<s64>(d + __builtin_offsetof(linux_dirent64, d_off))) ||
	    put_user(u16(reclen), user_at<u16>(d + __builtin_offsetof(linux_dirent64, d_reclen))) ||
	    put_user(type8, user_at<u8>(d + __builtin_offsetof(linux_dirent64, d_type))) ||
	    !name_copy(d + __builtin_offsetof(linux_dirent64, d_name), name, len))
		return getdents_fail(st, -EFAULT);
	st->previous = d;
	st->current = d + reclen;
	st->left -= reclen;
	return 0;
}

// Both getdents calls: the bytes of the records written, or an error.
template <typename Pos>
long
getdents_run(unsigned fd, uintptr_t buffer, unsigned count,
	     int (*one)(dir_context *, const char *, int, s64, u64, unsigned),
	     size_t d_off_offset)
{
	// Checks the whole buffer once, before the descriptor is looked up, so a bad buffer gives
	// -EFAULT even with a bad descriptor.
	if (!access_ok(buffer, count))
		return -EFAULT;
	const fd_ref ref = __fdget(fd);
	file *f = ref.get();
	if (!f)
		return -EBADF;
	getdents_state st = {{one, 0}, buffer, 0, count, 0};
	const int err = iterate_dir(f, &st.ctx);
	long result = err < 0 ? err : st.error;
	// Once a record is out, success outweighs any later error. With a 50-byte buffer and records
	// of 24 bytes, the third is refused with 2 bytes left and the call returns 48. The last record
	// still lacks its d_off, which gets the position where iteration stopped.
	if (st.previous) {
		const Pos end = Pos(st.ctx.pos);
		result = put_user(end, user_at<Pos>(st.previous + d_off_offset))
				 ? -EFAULT
				 : long(count - st.left);
	}
	fd_ref_release(ref);
	return result;
}

} // namespace

// Returns what the iterate operation returned, or -ENOTDIR if the file has none. The callback in
// ctx runs with the inode mutex held and must not take it again.
int
iterate_dir(file *f, dir_context *ctx)
{
	if (!f->ops || !f->ops->iterate)
		return -ENOTDIR;
	inode *node = f->inode;
	// The wait can be broken by a fatal signal; the error then goes back with the position
	// untouched.
	int res = mutex_lock_killable(&node->i_mutex);
	if (res)
		return res;
	res = -ENOENT;
	// Tested under the mutex: a directory already removed but still open gives -ENOENT instead of
	// entries.
	if (!(node->flags & inode_flag::dead_dir)) {
		// The position travels through the context and is stored back even if the operation
		// failed, so the next call resumes where this one stopped.
		ctx->pos = f->pos;
		res = f->ops->iterate(f, ctx);
		f->pos = ctx->pos;
		fsnotify_access(f);
		if (!(f->flags & O_NOATIME))
			touch_atime(&f->f_path);
	}
	mutex_unlock(&node->i_mutex);
	return res;
}

// Returns 1 for an entry, 0 at the end of the directory, or an error. The count argument is
// ignored, as one record is the most this call delivers.
long
sys_readdir(unsigned fd, user_ptr<old_linux_dirent> dirent, unsigned)
{
	const fd_ref ref = __fdget(fd);
	file *f = ref.get();
	if (!f)
		return -EBADF;
	readdir_state st = {{readdir_one, 0}, dirent.unsafe_address(), 0};
	const int err = iterate_dir(f, &st.ctx);
	fd_ref_release(ref);
	// The callback's result goes first, because the iterate operation may return the error that
	// merely stopped it at the second entry.
	return st.result ? st.result : err;
}

long
sys_getdents(unsigned fd, user_ptr<linux_dirent> dirent, unsigned count)
{
	return getdents_run<u32>(fd, dirent.unsafe_address(), count, getdents_one,
				 __builtin_offsetof(linux_dirent, d_off));
}

long
sys_getdents64(unsigned fd, user_ptr<linux_dirent64> dirent, unsigned count)
{
	return getdents_run<s64>(fd, dirent.unsafe_address(), count, getdents64_one,
				 __builtin_offsetof(linux_dirent64, d_off));
}

} // namespace kernel

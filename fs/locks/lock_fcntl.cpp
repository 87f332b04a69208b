// fcntl's record-lock commands: the user's lock description (36 bytes, or 32 in the 64-bit
// form) turned into a POSIX request with its range checked against overflow, the test of
// F_GETLK with the blocking lock written back, and the set of F_SETLK and F_SETLKW with the
// wait, the open-file-description forms, and the undo when a close raced with the call.
#include <kernel/errno.h>
#include <kernel/file/fdtable.h>
#include <kernel/file/file.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/locks.h>
#include <kernel/pagecache/address_space.h>
#include <kernel/printk/bug.h>
#include <kernel/sched/sched.h>
#include <kernel/uaccess/uaccess.h>
#include <uapi/fs/fcntl.h>
#include <uapi/fs/fcntl_lock.h>

#include "locks_internal.h"

namespace kernel {

namespace {

constexpr s64 OFF_T_MAX = 0x7fffffff;

// A description widened to 64 bits, whichever form it came in.
struct lock_description {
	s16 type;
	s16 whence;
	s64 start;
	s64 len;
	s32 pid;
};

lock_description
widen(const flock &d)
{
	return {d.l_type, d.l_whence, d.l_start, d.l_len, d.l_pid};
}

lock_description
widen(const flock64 &d)
{
	return {d.l_type, d.l_whence, d.l_start, d.l_len, d.l_pid};
}

// The description as a POSIX request of the caller's descriptor table: 0, -EINVAL or
// -EOVERFLOW.
int
lock_description_to_posix(file *f, const lock_description &d, file_lock *fl)
{
	s64 base;
	switch (d.whence) {
	case SEEK_SET:
		base = 0;
		break;
	case SEEK_CUR:
		base = f->pos;
		break;
	case SEEK_END:
		base = f->inode->size;
		break;
	default:
		return -EINVAL;
	}
	// base is never negative, so only the upper bound can be crossed.
	if (d.start > OFFSET_MAX - base)
		return -EOVERFLOW;
	s64 start = d.start + base;
	if (start < 0)
		return -EINVAL;
	s64 end;
	if (d.len > 0) {
		if (d.len - 1 > OFFSET_MAX - start)
			return -EOVERFLOW;
		end = start + d.len - 1;
	} else if (d.len < 0) {
		end = start - 1;
		start += d.len;
		if (start < 0)
			return -EINVAL;
	} else {
		end = OFFSET_MAX;
	}
	if (d.type != F_RDLCK && d.type != F_WRLCK && d.type != F_UNLCK)
		return -EINVAL;
	fl->start = start;
	fl->end = end;
	fl->type = u8(d.type);
	fl->owner = get_current()->files;
	fl->pid = u32(current_tgid());
	fl->file = f;
	fl->flags = FL_POSIX;
	fl->ops = nullptr;
	fl->lmops = nullptr;
	return 0;
}

// Makes a request an open-file-description lock owned by the file; the user's pid field
// must be 0.
int
make_ofd(file *f, const lock_description &d, file_lock *fl)
{
	if (d.pid != 0)
		return -EINVAL;
	fl->flags |= FL_OFDLCK;
	fl->owner = f;
	return 0;
}

// F_GETLK: the first lock in the way, or F_UNLCK. Fills d for the copy out.
int
getlk(file *f, unsigned cmd, lock_description *d)
{
	if (d->type != F_RDLCK && d->type != F_WRLCK)
		return -EINVAL;
	file_lock request;
	locks_init_lock(&request);
	int err = lock_description_to_posix(f, *d, &request);
	if (!err && cmd == F_OFD_GETLK)
		err = make_ofd(f, *d, &request);
	if (!err)
		err = vfs_test_lock(f, &request);
	if (err)
		return err;
	d->type = s16(request.type);
	if (request.type != F_UNLCK) {
		d->pid = (request.flags & FL_OFDLCK) ? -1 : s32(request.pid);
		d->start = request.start;
		d->len = request.end == OFFSET_MAX ? 0 : request.end - request.start + 1;
		d->whence = SEEK_SET;
	}
	locks_release_private(&request);
	return 0;
}

// Sets through vfs_lock_file, waiting while the request is queued.
int
lock_file_wait(file *f, unsigned cmd, file_lock *fl)
{
	return locks_lock_waiting(fl, [&] { return vfs_lock_file(f, cmd, fl, nullptr); });
}

// Whether fd still names f in the caller's table.
bool
descriptor_still_names(unsigned fd, file *f)
{
	file *now = fget_raw(fd);
	if (now)
		fput(now);
	return now == f;
}

// F_SETLK and F_SETLKW in either width: cmd is the caller's command, wait_cmd the waiting
// command of that width.
int
setlk(unsigned fd, file *f, unsigned cmd, const lock_description &d, unsigned set_cmd,
      unsigned wait_cmd)
{
	if (mandatory_lock(f->inode) && mapping_writably_mapped(f->mapping))
		return -EAGAIN;
	file_lock *fl = locks_alloc_lock();
	if (!fl)
		return -ENOLCK;
	int err = lock_description_to_posix(f, d, fl);
	if (!err && fl->type == F_RDLCK && !(f->mode & mode_read))
		err = -EBADF;
	if (!err && fl->type == F_WRLCK && !(f->mode & mode_write))
		err = -EBADF;
	if (!err && (cmd == F_OFD_SETLK || cmd == F_OFD_SETLKW)) {
		err = make_ofd(f, d, fl);
		cmd = cmd == F_OFD_SETLK ? set_cmd : wait_cmd;
	}
	if (!err) {
		if (cmd == wait_cmd)
			fl->flags |= FL_SLEEP;
		err = lock_file_wait(f, cmd, fl);
	}
	// A close of the descriptor while the call slept would leave the new lock behind
	// with no descriptor to release it: give it back.
	if (!err && fl->type != F_UNLCK && !descriptor_still_names(fd, f)) {
		fl->type = u8(F_UNLCK);
		fl->flags &= ~FL_SLEEP;
		if (vfs_lock_file(f, set_cmd, fl, nullptr))
			warn_slowpath_null("fs/locks", 2140);
		err = -EBADF;
	}
	locks_free_lock(fl);
	return err;
}

// F_GETLK in either form of the user's description. The 32-bit form cannot show a lock
// that reaches past its offsets: -EOVERFLOW.
template <typename Flock>
int
getlk_user(file *f, unsigned cmd, user_ptr<void> desc)
{
	Flock user;
	if (copy_from_user(&user, desc, sizeof user))
		return -EFAULT;
	lock_description d = widen(user);
	if (const int err = getlk(f, cmd, &d))
		return err;
	user.l_type = d.type;
	if (d.type != F_UNLCK) {
		if constexpr (sizeof user.l_start < sizeof d.start) {
			const s64 end = d.len ? d.start + d.len - 1 : OFFSET_MAX;
			if (d.start > OFF_T_MAX || (end != OFFSET_MAX && end > OFF_T_MAX))
				return -EOVERFLOW;
		}
		user.l_whence = d.whence;
		user.l_start = static_cast<decltype(user.l_start)>(d.start);
		user.l_len = static_cast<decltype(user.l_len)>(d.len);
		user.l_pid = d.pid;
	}
	return copy_to_user(desc, &user, sizeof user) ? -EFAULT : 0;
}

// F_SETLK and F_SETLKW in either form; set_cmd and wait_cmd are that form's commands.
template <typename Flock>
int
setlk_user(unsigned fd, file *f, unsigned cmd, user_ptr<void> desc, unsigned set_cmd,
	   unsigned wait_cmd)
{
	Flock user;
	if (copy_from_user(&user, desc, sizeof user))
		return -EFAULT;
	return setlk(fd, f, cmd, widen(user), set_cmd, wait_cmd);
}

} // namespace

int
lock_fcntl_getlk(file *f, unsigned cmd, user_ptr<void> desc)
{
	return getlk_user<flock>(f, cmd, desc);
}

int
lock_fcntl_getlk64(file *f, unsigned cmd, user_ptr<void> desc)
{
	return getlk_user<flock64>(f, cmd, desc);
}

int
lock_fcntl_setlk(unsigned fd, file *f, unsigned cmd, user_ptr<void> desc)
{
	return setlk_user<flock>(fd, f, cmd, desc, F_SETLK, F_SETLKW);
}

int
lock_fcntl_setlk64(unsigned fd, file *f, unsigned cmd, user_ptr<void> desc)
{
	return setlk_user<flock64>(fd, f, cmd, desc, F_SETLK64, F_SETLKW64);
}

} // namespace kernel

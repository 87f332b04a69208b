// Setting access and modification times: utime, utimes, futimesat and utimensat, with the
// UTIME_NOW and UTIME_OMIT markers. Explicit times need ownership (inode_change_ok);
// setting both to now needs only write permission.
#include <kernel/errno.h>
#include <kernel/file/fdtable.h>
#include <kernel/file/file.h>
#include <kernel/fs/attr.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/mount.h>
#include <kernel/fs/namei.h>
#include <kernel/fs/utimes.h>
#include <kernel/locking/mutex.h>
#include <kernel/uaccess/uaccess.h>

namespace kernel {

namespace {

constexpr s32 ns_per_second = 1000000000;

// The two markers are accepted by name because they lie outside the ordinary range of 0 to
// 999999999.
bool
nsec_valid(s32 nsec)
{
	return nsec == UTIME_NOW || nsec == UTIME_OMIT || (nsec >= 0 && nsec < ns_per_second);
}

int
copy_times(user_ptr<const void> from, timespec times[2])
{
	return copy_from_user(times, from, 2 * sizeof(timespec)) ? -EFAULT : 0;
}

} // namespace

// Starts by asking for both times and then takes bits away or adds explicit values. ATTR_ATIME or
// ATTR_MTIME without its _SET partner means the current time, so the value field stays 0 in that
// case.
int
path_times_set(const path *p, const timespec *times)
{
	if (const int err = mnt_want_write(p->mnt))
		return err;
	inode *node = p->dentry->inode;
	attr_change change = {};
	change.valid = ATTR_CTIME | ATTR_MTIME | ATTR_ATIME;
	int err = 0;
	// No times at all and two UTIME_NOW markers mean the same thing and share the weaker
	// permission check. One marker next to UTIME_OMIT or an explicit time does not qualify.
	if (times && !(times[0].tv_nsec == UTIME_NOW && times[1].tv_nsec == UTIME_NOW)) {
		if (times[0].tv_nsec == UTIME_OMIT) {
			change.valid &= ~ATTR_ATIME;
		} else if (times[0].tv_nsec != UTIME_NOW) {
			change.atime = times[0];
			change.valid |= ATTR_ATIME_SET;
		}
		if (times[1].tv_nsec == UTIME_OMIT) {
			change.valid &= ~ATTR_MTIME;
		} else if (times[1].tv_nsec != UTIME_NOW) {
			change.mtime = times[1];
			change.valid |= ATTR_MTIME_SET;
		}
		// Set even if neither time is explicit, as with UTIME_NOW and UTIME_OMIT together, so that
		// notify_change treats the request as one that needs ownership.
		change.valid |= ATTR_TIMES_SET;
	} else {
		// "Now" is what any writer could cause anyway, so write permission is enough.
		if (node->flags & inode_flag::immutable)
			err = -EACCES;
		else if (!inode_owner_or_capable(node))
			err = inode_permission(node, MAY_WRITE);
	}
	if (!err) {
		mutex_lock(&node->i_mutex);
		err = notify_change(p->dentry, &change, nullptr);
		mutex_unlock(&node->i_mutex);
	}
	mnt_drop_write(p->mnt);
	return err;
}

int
file_times_set(int dfd, user_ptr<const char> name, const timespec *times, int flags)
{
	if (times && (!nsec_valid(times[0].tv_nsec) || !nsec_valid(times[1].tv_nsec)))
		return -EINVAL;
	if (flags & ~AT_SYMLINK_NOFOLLOW)
		return -EINVAL;
	// A null name with a real descriptor means the open file itself, and there is no link to
	// follow, so the no-follow flag is refused. With AT_FDCWD a null name goes on to the path
	// walk.
	if (!name.unsafe_address() && dfd != AT_FDCWD) {
		if (flags & AT_SYMLINK_NOFOLLOW)
			return -EINVAL;
		fd_ref ref = __fdget(unsigned(dfd));
		file *f = ref.get();
		if (!f)
			return -EBADF;
		const int err = path_times_set(&f->f_path, times);
		fd_ref_release(ref);
		return err;
	}
	unsigned walk_flags = (flags & AT_SYMLINK_NOFOLLOW) ? 0 : WALK_FOLLOW;
	for (;;) {
		path p;
		int err = user_path_at(dfd, name, walk_flags, &p);
		if (!err) {
			err = path_times_set(&p, times);
			path_put(&p);
		}
		if (err != -ESTALE || (walk_flags & WALK_REVAL))
			return err;
		walk_flags |= WALK_REVAL;
	}
}

long
sys_utimensat(int dfd, user_ptr<const char> name, user_ptr<const timespec> utimes, int flags)
{
	timespec times[2];
	if (utimes.unsafe_address()) {
		if (const int err = copy_times(utimes, times))
			return err;
		// With both times omitted there is nothing to do, and the call succeeds before the name,
		// descriptor or flags are looked at.
		if (times[0].tv_nsec == UTIME_OMIT && times[1].tv_nsec == UTIME_OMIT)
			return 0;
	}
	// A null user pointer becomes nullptr, which means now for both times; the local array is
	// unset in that case and must not be passed on.
	return file_times_set(dfd, name, utimes.unsafe_address() ? times : nullptr, flags);
}

long
sys_futimesat(int dfd, user_ptr<const char> name, user_ptr<const timeval> utimes)
{
	timespec times[2];
	if (utimes.unsafe_address()) {
		timeval tv[2];
		if (copy_from_user(tv, utimes, sizeof(tv)))
			return -EFAULT;
		for (int i = 0; i < 2; i++) {
			// The unsigned comparison also catches negative values, as -1 becomes 0xffffffff. The
			// largest accepted value, 999999, gives 999999000 ns, so the product neither overflows
			// nor turns into a marker.
			if (u32(tv[i].tv_usec) >= 1000000u)
				return -EINVAL;
			times[i] = {tv[i].tv_sec, tv[i].tv_usec * 1000};
		}
	}
	return file_times_set(dfd, name, utimes.unsafe_address() ? times : nullptr, 0);
}

long
sys_utimes(user_ptr<const char> name, user_ptr<const timeval> utimes)
{
	return sys_futimesat(AT_FDCWD, name, utimes);
}

long
sys_utime(user_ptr<const char> name, user_ptr<const utimbuf> times)
{
	timespec t[2];
	if (times.unsafe_address()) {
		utimbuf buf;
		if (copy_from_user(&buf, times, sizeof(buf)))
			return -EFAULT;
		// The old structure has whole seconds only, so the nanoseconds are 0 and both times count
		// as explicit.
		t[0] = {buf.actime, 0};
		t[1] = {buf.modtime, 0};
	}
	return file_times_set(AT_FDCWD, name, times.unsafe_address() ? t : nullptr, 0);
}

} // namespace kernel

// flock locks: one whole-file lock per open file, shared or exclusive, kept between the
// leases and the POSIX locks of the inode's list. A change of type gives the old lock up
// before waiting for the new one, so another waiter may get in between; and the flock call.
#include <kernel/errno.h>
#include <kernel/file/fdtable.h>
#include <kernel/file/file.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/locks.h>
#include <kernel/sched/cond_resched.h>
#include <uapi/fs/fcntl.h>
#include <uapi/fs/fcntl_lock.h>

#include "locks_internal.h"

namespace kernel {

namespace {

bool
flock_locks_conflict(file_lock *request, file_lock *held)
{
	if (!(held->flags & FL_FLOCK) || request->file == held->file)
		return false;
	if ((request->type & LOCK_MAND) || (held->type & LOCK_MAND))
		return false;
	return request->type == F_WRLCK || held->type == F_WRLCK;
}

// The file's own flock lock is dropped or kept: 1 when the request is already satisfied
// (same type), 0 when the caller goes on; *found tells whether one was dropped.
int
flock_drop_own(inode *node, file_lock *request, bool *found, list_link *dispose)
{
	for (file_lock **pos = &node->locks; file_lock *fl = *pos; pos = &fl->next) {
		if (fl->flags & FL_POSIX)
			break;
		if ((fl->flags & FL_LEASE) || fl->file != request->file)
			continue;
		if (request->type == fl->type)
			return 1;
		*found = true;
		locks_delete_lock(pos, dispose);
		return 0;
	}
	return 0;
}

// 0, 1 (queued: wait), -EAGAIN, -ENOENT, -ENOMEM.
int
flock_lock_file(file *f, file_lock *request)
{
	inode *node = f->inode;
	file_lock *fresh = nullptr;
	if (!(request->flags & FL_ACCESS) && request->type != F_UNLCK) {
		fresh = locks_alloc_lock();
		if (!fresh)
			return -ENOMEM;
	}
	list_link dispose;
	list_init(&dispose);
	int err = 0;
	if (!(request->flags & FL_ACCESS)) {
		bool found = false;
		if (flock_drop_own(node, request, &found, &dispose)) {
			if (fresh)
				locks_free_lock(fresh);
			return 0;
		}
		if (request->type == F_UNLCK) {
			locks_dispose_list(&dispose);
			return ((request->flags & FL_EXISTS) && !found) ? -ENOENT : 0;
		}
		// Let others see the lock gone before the new one is looked for.
		if (found)
			(void)_cond_resched();
	}
	file_lock **pos = &node->locks;
	for (file_lock *fl; (fl = *pos) && !(fl->flags & FL_POSIX); pos = &fl->next) {
		if ((fl->flags & FL_LEASE) || !flock_locks_conflict(request, fl))
			continue;
		if (request->flags & FL_SLEEP) {
			locks_insert_block(fl, request);
			err = 1;
		} else {
			err = -EAGAIN;
		}
		break;
	}
	if (err == 0 && !(request->flags & FL_ACCESS)) {
		locks_copy_lock(fresh, request);
		locks_insert_lock(pos, fresh);
		fresh = nullptr;
	}
	if (fresh)
		locks_free_lock(fresh);
	locks_dispose_list(&dispose);
	return err;
}

// The lock a flock command asks for, into fl: 0 or -EINVAL.
int
flock_make_lock(file *f, unsigned cmd, file_lock *fl)
{
	u8 type;
	if (cmd & LOCK_MAND)
		type = u8(cmd & (LOCK_MAND | LOCK_RW));
	else if (cmd == LOCK_SH)
		type = u8(F_RDLCK);
	else if (cmd == LOCK_EX)
		type = u8(F_WRLCK);
	else if (cmd == LOCK_UN)
		type = u8(F_UNLCK);
	else
		return -EINVAL;
	locks_init_lock(fl);
	fl->file = f;
	fl->owner = f;
	fl->pid = u32(current_tgid());
	fl->flags = FL_FLOCK;
	fl->type = type;
	fl->end = OFFSET_MAX;
	return 0;
}

} // namespace

int
flock_lock_file_wait(file *f, file_lock *request)
{
	return locks_lock_waiting(request, [&] { return flock_lock_file(f, request); });
}

long
sys_flock(unsigned fd, unsigned cmd)
{
	file *f = fget(fd);
	if (!f)
		return -EBADF;
	const bool can_sleep = !(cmd & LOCK_NB);
	cmd &= ~LOCK_NB;
	long err = -EBADF;
	if (cmd == LOCK_UN || (cmd & LOCK_MAND) || (f->mode & (mode_read | mode_write))) {
		file_lock request;
		err = flock_make_lock(f, cmd, &request);
		if (!err) {
			if (can_sleep)
				request.flags |= FL_SLEEP;
			if (f->ops && f->ops->flock)
				err = f->ops->flock(f, can_sleep ? F_SETLKW : F_SETLK, &request);
			else
				err = flock_lock_file_wait(f, &request);
			locks_release_private(&request);
		}
	}
	fput(f);
	return err;
}

} // namespace kernel

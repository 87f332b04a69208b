// Leases: a read or write lease at the head of an inode's lock list tells its holder, by
// SIGIO, that another process is opening (or truncating) the file in a conflicting way. The
// opener waits until the holder gives the lease up or downgrades it, or until the
// lease-break time runs out and the break is forced; there is no timer, every lease
// operation first forces the breaks that are overdue.
#include <kernel/cred/capability.h>
#include <kernel/cred/cred.h>
#include <kernel/errno.h>
#include <kernel/file/fcntl.h>
#include <kernel/file/file.h>
#include <kernel/fs/dcache/dentry.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/locks.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/pid.h>
#include <kernel/sched/sched.h>
#include <kernel/time/jiffies.h>
#include <lib/err.h>
#include <uapi/capability.h>
#include <uapi/fs/fcntl.h>
#include <uapi/fs/fcntl_lock.h>
#include <uapi/signal.h>
#include <uapi/fs/stat.h>

#include "locks_internal.h"

namespace kernel {

int leases_enable = 1;
int lease_break_time = 45;

namespace {

constexpr int SIGIO_LEASE_BREAK = siginfo_code(SIGINFO_CLASS_POLL, POLL_MSG);

bool
is_lease(const file_lock *fl)
{
	return fl->flags & FL_LEASE;
}

bool
lease_breaking(const file_lock *fl)
{
	return fl->flags & (FL_UNLOCK_PENDING | FL_DOWNGRADE_PENDING);
}

// A time that is set and lies before now.
bool
past_time(unsigned long t)
{
	return t && time_before(t, jiffies);
}

bool
lease_break_signal(file_lock *fl)
{
	kill_fasync(&fl->fasync, SIGIO, SIGIO_LEASE_BREAK);
	return false;
}

// The holder's SIGIO: the descriptor (passed in *priv) joins the lease's list, and the
// caller becomes the file's owner unless it has one.
void
lease_setup(file_lock *fl, void **priv)
{
	file *f = fl->file;
	if (*priv) {
		const int fd = *static_cast<const int *>(*priv);
		if (fasync_helper(fd, f, 1, &fl->fasync) >= 0)
			*priv = nullptr;
	}
	task_struct *task = get_current();
	pid *caller = get_task_pid(task->leader ? task->leader : task, PIDTYPE_PID);
	__f_setown(f, caller, PIDTYPE_PID, false);
	put_pid(caller);
}

const lock_owner_operations lease_manager_ops = {
	.lm_compare_owner = nullptr,
	.lm_owner_key = nullptr,
	.lm_get_owner = nullptr,
	.lm_put_owner = nullptr,
	.lm_notify = nullptr,
	.lm_grant = nullptr,
	.lm_break = lease_break_signal,
	.lm_change = lease_modify,
	.lm_setup = lease_setup,
};

// Forces the overdue breaks of the leases at the head of the list.
void
lease_timeout_expired(inode *node, list_link *dispose)
{
	file_lock **pos = &node->locks;
	file_lock *fl;
	while ((fl = *pos) && is_lease(fl) && lease_breaking(fl)) {
		if (past_time(fl->downgrade_time))
			(void)lease_modify(pos, F_RDLCK, dispose);
		if (past_time(fl->break_time))
			(void)lease_modify(pos, F_UNLCK, dispose);
		if (fl == *pos)	// not removed
			pos = &fl->next;
	}
}

bool
leases_conflict(const file_lock *lease, const file_lock *breaker)
{
	if ((breaker->flags & FL_DELEG) && (lease->flags & FL_LEASE))
		return false;
	return breaker->type == F_WRLCK || lease->type == F_WRLCK;
}

bool
any_lease_conflicts(inode *node, const file_lock *breaker)
{
	for (file_lock *fl = node->locks; fl && is_lease(fl); fl = fl->next)
		if (leases_conflict(fl, breaker))
			return true;
	return false;
}

// Opens that forbid the lease: writers for a read lease, any other user for a write lease.
int
check_conflicting_open(file *f, long type)
{
	inode *node = f->inode;
	if (type == F_RDLCK && atomic_read(&node->write_count) > 0)
		return -EAGAIN;
	if (type == F_WRLCK &&
	    (f->f_path.dentry->count.count > 1 || atomic_read(&node->count) > 1))
		return -EAGAIN;
	return 0;
}

int
lease_delete(file *f)
{
	inode *node = f->inode;
	list_link dispose;
	list_init(&dispose);
	lease_timeout_expired(node, &dispose);
	int err = -EAGAIN;
	for (file_lock **pos = &node->locks; *pos && is_lease(*pos); pos = &(*pos)->next) {
		if ((*pos)->file == f) {
			err = (*pos)->lmops->lm_change(pos, F_UNLCK, &dispose);
			break;
		}
	}
	locks_dispose_list(&dispose);
	return err;
}

int
lease_add(file *f, long type, file_lock **lease, void **priv)
{
	inode *node = f->inode;
	list_link dispose;
	list_init(&dispose);
	lease_timeout_expired(node, &dispose);
	int err = check_conflicting_open(f, type);
	file_lock **mine = nullptr;
	file_lock **pos = &node->locks;
	if (!err) {
		for (; *pos && is_lease(*pos); pos = &(*pos)->next) {
			file_lock *fl = *pos;
			if (fl->file == f) {
				mine = pos;
				continue;
			}
			// Another holder: no write lease, and no lease at all while it is going.
			if (type == F_WRLCK || (fl->flags & FL_UNLOCK_PENDING)) {
				err = -EAGAIN;
				break;
			}
		}
	}
	file_lock *target = nullptr;
	if (!err && mine) {
		target = *mine;
		err = target->lmops->lm_change(mine, int(type), &dispose);
	} else if (!err) {
		if (!leases_enable) {
			err = -EINVAL;
		} else {
			target = *lease;
			locks_insert_lock(pos, target);
			*lease = nullptr;
		}
	}
	if (!err && target && target->lmops->lm_setup)
		target->lmops->lm_setup(target, priv);
	locks_dispose_list(&dispose);
	return err;
}

// The type F_GETLEASE reports for a lease: what it is becoming while it is broken.
int
target_lease_type(const file_lock *fl)
{
	if (fl->flags & FL_UNLOCK_PENDING)
		return F_UNLCK;
	if (fl->flags & FL_DOWNGRADE_PENDING)
		return F_RDLCK;
	return fl->type;
}

// A lease record for the file, or an error pointer (-EINVAL, -ENOMEM).
file_lock *
lease_alloc(file *f, long type)
{
	if (type < 0 || type > F_UNLCK)
		return ERR_PTR<file_lock>(-EINVAL);
	file_lock *fl = locks_alloc_lock();
	if (!fl)
		return ERR_PTR<file_lock>(-ENOMEM);
	fl->owner = f;
	fl->pid = u32(current_tgid());
	fl->file = f;
	fl->flags = FL_LEASE;
	fl->type = u8(type);
	fl->start = 0;
	fl->end = OFFSET_MAX;
	fl->lmops = &lease_manager_ops;
	return fl;
}

// The jiffies the opener sleeps before it looks again.
long
break_wait_timeout(const file_lock *first)
{
	const unsigned long t = first->break_time;
	if (!t || !time_after(t, jiffies))
		return 1;
	return long(t - jiffies);
}

} // namespace

int
lease_modify(file_lock **before, int type, list_link *dispose)
{
	file_lock *fl = *before;
	if (type < 0 || type > F_UNLCK)
		return -EINVAL;
	fl->type = u8(type);
	if (type == F_UNLCK)
		fl->flags &= ~(FL_UNLOCK_PENDING | FL_DOWNGRADE_PENDING);
	else if (type == F_RDLCK)
		fl->flags &= ~FL_DOWNGRADE_PENDING;
	locks_wake_up_blocks(fl);
	if (type == F_UNLCK) {
		file *f = fl->file;
		file_owner_clear(f);
		f->owner.signum = 0;
		(void)fasync_helper(0, f, 0, &fl->fasync);
		if (fl->fasync) {
			printk(KERN_ERR "locks_delete_lock: fasync == %p\n", fl->fasync);
			fl->fasync = nullptr;
		}
		locks_delete_lock(before, dispose);
	}
	return 0;
}

int
generic_setlease(file *f, long type, file_lock **lease, void **priv)
{
	inode *node = f->inode;
	if (current_cred()->fs_uid != node->uid && !capable(CAP_LEASE))
		return -EACCES;
	if (!S_ISREG(node->i_mode))
		return -EINVAL;
	switch (type) {
	case F_UNLCK:
		return lease_delete(f);
	case F_RDLCK:
	case F_WRLCK:
		if (!(*lease)->lmops || !(*lease)->lmops->lm_break) {
			warn_slowpath_null("fs/locks", 1650);
			return -ENOLCK;
		}
		return lease_add(f, type, lease, priv);
	default:
		return -EINVAL;
	}
}

int
vfs_setlease(file *f, long type, file_lock **lease, void **priv)
{
	if (f->ops && f->ops->setlease)
		return f->ops->setlease(f, type, lease, priv);
	return generic_setlease(f, type, lease, priv);
}

int
lease_fcntl_set(unsigned fd, file *f, long type)
{
	if (type == F_UNLCK)
		return vfs_setlease(f, F_UNLCK, nullptr, nullptr);
	file_lock *fl = lease_alloc(f, type);
	if (IS_ERR(fl))
		return int(PTR_ERR(fl));
	int descriptor = int(fd);
	void *priv = &descriptor;
	const int err = vfs_setlease(f, type, &fl, &priv);
	if (fl)
		locks_free_lock(fl);
	return err;
}

int
lease_fcntl_get(file *f)
{
	inode *node = f->inode;
	list_link dispose;
	list_init(&dispose);
	lease_timeout_expired(node, &dispose);
	int type = F_UNLCK;
	for (file_lock *fl = node->locks; fl && is_lease(fl); fl = fl->next) {
		if (fl->file == f) {
			type = target_lease_type(fl);
			break;
		}
	}
	locks_dispose_list(&dispose);
	return type;
}

int
__break_lease(inode *node, u32 mode, u32 kind)
{
	const bool want_write = (mode & O_ACCMODE) != O_RDONLY;
	file_lock *breaker = lease_alloc(nullptr, want_write ? F_WRLCK : F_RDLCK);
	if (IS_ERR(breaker))
		return int(PTR_ERR(breaker));
	breaker->flags = kind;
	list_link dispose;
	list_init(&dispose);
	lease_timeout_expired(node, &dispose);
	int err = 0;
	if (!any_lease_conflicts(node, breaker))
		goto out;
	{
		unsigned long break_time = 0;
		if (lease_break_time > 0) {
			break_time = jiffies + static_cast<unsigned long>(lease_break_time) * HZ;
			if (break_time == 0)
				break_time = 1;
		}
		file_lock *first = node->locks;
		for (file_lock **pos = &node->locks; *pos && is_lease(*pos);) {
			file_lock *fl = *pos;
			if (!leases_conflict(fl, breaker)) {
				pos = &fl->next;
				continue;
			}
			if (want_write) {
				if (fl->flags & FL_UNLOCK_PENDING) {
					pos = &fl->next;
					continue;
				}
				fl->flags |= FL_UNLOCK_PENDING;
				fl->break_time = break_time;
			} else {
				if (lease_breaking(first)) {
					pos = &fl->next;
					continue;
				}
				fl->flags |= FL_DOWNGRADE_PENDING;
				fl->downgrade_time = break_time;
			}
			if (fl->lmops->lm_break(fl))
				locks_delete_lock(pos, &dispose);
			else
				pos = &fl->next;
		}
	}
	if (!node->locks || !is_lease(node->locks))
		goto out;
	if (mode & O_NONBLOCK) {
		err = -EWOULDBLOCK;
		goto out;
	}
	for (;;) {
		// Sleep behind the first lease; its removal or change wakes the breaker.
		const long timeout = break_wait_timeout(node->locks);
		locks_insert_block(node->locks, breaker);
		const long left = wait_event_interruptible_timeout(
			&breaker->fl_wait, [&] { return !breaker->blocker; }, timeout);
		locks_delete_block(breaker);
		if (left < 0) {
			err = int(left);
			break;
		}
		if (left == 0)
			lease_timeout_expired(node, &dispose);
		if (!any_lease_conflicts(node, breaker))
			break;
	}
out:
	locks_dispose_list(&dispose);
	locks_free_lock(breaker);
	return err;
}

int
break_lease(inode *node, u32 mode)
{
	if (!node->locks)
		return 0;
	return __break_lease(node, mode, FL_LEASE);
}

// What a remote client should take as the file's modification time: a write lease holder
// may be changing the file without the inode showing it, so "now" then.
void
lease_get_mtime(inode *node, timespec *time)
{
	const file_lock *first = node->locks;
	if (first && is_lease(first) && first->type == F_WRLCK)
		*time = current_fs_time(node->sb);
	else
		*time = node->mtime;
}

} // namespace kernel

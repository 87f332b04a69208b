// fcntl(2): descriptor duplication, close-on-exec, the status flags, the SIGIO owner and
// signal; record locks, leases, pipe sizes and memory-file seals go to their owners.
// Directory notification has no implementation yet and is refused like unknown commands.
#include <kernel/cred/capability.h>
#include <kernel/cred/cred.h>
#include <kernel/errno.h>
#include <kernel/file/fcntl.h>
#include <kernel/file/fdtable.h>
#include <kernel/file/file.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/locks.h>
#include <kernel/fs/pipe_fs.h>
#include <kernel/init/initcall.h>
#include <kernel/irq/irqflags.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/mm/shmem_fs.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/pid.h>
#include <kernel/sched/sched.h>
#include <kernel/signal/signal.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/compiler.h>
#include <uapi/fs/fcntl.h>
#include <uapi/signal.h>

namespace kernel {

namespace {

// Resolves a descriptor to its file, runs one fcntl command on it and delivers the asynchronous
// I/O signals that some of those commands configure. Both system calls meet in fcntl_common, which
// holds the file reference while fcntl_dispatch or the 64-bit lock path works. For signals,
// F_SETOWN and F_SETSIG fill in the file's owner, and a change of FASYNC through F_SETFL calls the
// file's fasync operation, which can use fasync_helper to join or leave a list. kill_fasync later
// walks such a list and signals each file's owner. Owner changes and list edits run with
// interrupts disabled.
constexpr u32 setfl_mask = O_APPEND | O_NONBLOCK | O_DIRECT | O_NOATIME;
static_assert(setfl_mask == 0x48088);
constexpr unsigned long max_signum = 128;

// The owner's pid type from an F_SETOWN_EX kind, or -1.
int
owner_type_from_kind(int kind)
{
	switch (kind) {
	case F_OWNER_TID:
		return int(OWNER_TYPE_THREAD);
	case F_OWNER_PID:
		return PIDTYPE_PID;
	case F_OWNER_PGRP:
		return PIDTYPE_PGID;
	default:
		return -1;
	}
}

// The checks and the fasync call come before the flags are written, so a refusal leaves the bits
// of setfl_mask as they were. Bits outside the mask are ignored without an error.
long
fcntl_setfl(unsigned fd, file *f, u32 flags)
{
	inode *node = f->inode;
	// The exclusive or is nonzero only when O_APPEND would change, so an append-only inode refuses
	// both setting and clearing it, but accepts a request that repeats the current state.
	if (((flags ^ f->flags) & O_APPEND) && (node->flags & inode_flag::append))
		return -EPERM;
	// Only turning O_NOATIME on needs ownership or the capability; keeping or clearing it does
	// not.
	if ((flags & O_NOATIME) && !(f->flags & O_NOATIME) && !inode_owner_or_capable(node))
		return -EPERM;
	if (flags & O_DIRECT)
		return -EINVAL;
	if (f->ops && f->ops->check_flags) {
		if (const int err = f->ops->check_flags(int(flags)))
			return err;
	}
	if (((flags ^ f->flags) & FASYNC) && f->ops && f->ops->fasync) {
		const int err = f->ops->fasync(int(fd), f, (flags & FASYNC) != 0);
		// A positive result is success: fasync_helper returns 1 when it changed the list.
		if (err < 0)
			return err;
	}
	// fasync itself has set or cleared FASYNC.
	f->flags = (flags & setfl_mask) | (f->flags & ~setfl_mask);
	return 0;
}

long
fcntl_setown_ex(file *f, unsigned long arg)
{
	f_owner_ex owner;
	if (copy_from_user(&owner, user_ptr<const f_owner_ex>(arg), sizeof(owner)))
		return -EFAULT;
	const int type = owner_type_from_kind(owner.type);
	if (type < 0)
		return -EINVAL;
	pid *p = nullptr;
	// A zero pid leaves p null, which removes the current owner.
	if (owner.pid) {
		p = find_vpid(owner.pid);
		if (!p)
			return -ESRCH;
	}
	__f_setown(f, p, u32(type), true);
	return 0;
}

long
fcntl_getown_ex(file *f, unsigned long arg)
{
	f_owner_ex owner = {};
	switch (f->owner.pid_type) {
	case OWNER_TYPE_THREAD:
		owner.type = F_OWNER_TID;
		break;
	case PIDTYPE_PID:
		owner.type = F_OWNER_PID;
		break;
	case PIDTYPE_PGID:
		owner.type = F_OWNER_PGRP;
		break;
	default:
		warn_slowpath_null("fs/fcntl", 206);
		return -EINVAL;
	}
	owner.pid = pid_vnr(f->owner.pid);
	if (copy_to_user(user_ptr<f_owner_ex>(arg), &owner, sizeof(owner)))
		return -EFAULT;
	return 0;
}

// Whether the owner (as it was when set) may signal the task.
bool
owner_may_signal(const file_owner *owner, task_struct *task)
{
	// The owner's ids were recorded by __f_setown, so later credential changes in the process that
	// set it do not count. The target's effective uid is not consulted: owner uid 1000 matches a
	// task with real uid 1000 whatever that task's euid is.
	const cred *c = task->objective_cred;
	if (owner->euid == 0 || owner->euid == c->saved_uid || owner->euid == c->uid)
		return true;
	return owner->uid == c->saved_uid || owner->uid == c->uid;
}

s32
poll_band(int reason)
{
	static constexpr s32 bands[] = {0x41, 0x104, 0x441, 0x8, 0x82, 0x18};
	// Only the low 16 bits select the band: POLL_IN takes the first entry, 0x41, and POLL_HUP the
	// last, 0x18. A reason outside that range gives -1 instead of reading past the table.
	const int code = reason & 0xffff;
	return (code >= POLL_IN && code <= POLL_HUP) ? bands[code - POLL_IN] : -1;
}

void
owner_signal_task(const file_owner *owner, task_struct *task, int fd, int reason, bool group)
{
	if (!owner_may_signal(owner, task))
		return;
	// Without a chosen signal the owner gets a bare SIGIO, which carries neither descriptor nor
	// band.
	if (owner->signum) {
		siginfo info = {};
		info.signo = s32(owner->signum);
		info.code = reason;
		info.poll.band = poll_band(reason);
		info.poll.fd = fd;
		if (!task_send_signal(int(owner->signum), &info, task, group))
			return;
		// Queueing failed: plain SIGIO still tells the owner something happened.
	}
	(void)task_send_signal(SIGIO, SEND_SIG_PRIV, task, group);
}

void
owner_urgent_task(const file_owner *owner, task_struct *task, bool group)
{
	if (owner_may_signal(owner, task))
		(void)task_send_signal(SIGURG, SEND_SIG_PRIV, task, group);
}

// Runs fn on the owner's tasks: the one task of a process or thread owner, every member
// of a group or session. fn gets (task, whole thread group).
template <typename F>
void
owner_for_each_task(const file_owner *owner, F fn)
{
	if (!owner->pid)
		return;
	const bool thread = owner->pid_type == OWNER_TYPE_THREAD;
	// OWNER_TYPE_THREAD is no index into the pid's task lists, so it is looked up as PIDTYPE_PID;
	// the difference survives only in the flag given to fn, false for a single thread.
	const pid_kind kind = thread ? PIDTYPE_PID : pid_kind(owner->pid_type);
	if (kind == PIDTYPE_PID) {
		if (task_struct *task = pid_task(owner->pid, PIDTYPE_PID))
			fn(task, !thread);
		return;
	}
	for (hlist_node *n = owner->pid->tasks[kind].first; n;) {
		// Read before fn runs, so the walk does not depend on the task's link afterwards.
		hlist_node *next = n->next;
		fn(container_of(n, task_struct, pid_links[kind].node), true);
		n = next;
	}
}

kmem_cache *fasync_cache;

// Runs after a grace period, when no kill_fasync walk can still hold the entry.
void
fasync_entry_free_rcu(rcu_head *head)
{
	kmem_cache_free(fasync_cache, container_of(head, fasync_entry, rcu));
}

int
fasync_remove(file *f, fasync_entry **list)
{
	irq_guard irqs;
	for (fasync_entry **link = list; *link; link = &(*link)->next) {
		fasync_entry *entry = *link;
		if (entry->file != f)
			continue;
		// A walker already standing on this entry sees the null file and skips it. The entry's own
		// next pointer stays intact, so that walker can still reach the rest of the list.
		entry->file = nullptr;
		*link = entry->next;
		call_rcu(&entry->rcu, fasync_entry_free_rcu);
		f->flags &= ~FASYNC;
		return 1;
	}
	return 0;
}

int
fasync_add(int fd, file *f, fasync_entry **list)
{
	if (!fasync_cache)
		return -ENOMEM;	// before the device init level: no lists can be made yet
	// Allocated before interrupts go off, because a GFP_KERNEL allocation may sleep. The price is
	// a spare entry to free when the file is already listed.
	auto *fresh = static_cast<fasync_entry *>(kmem_cache_alloc(fasync_cache, GFP_KERNEL));
	if (!fresh)
		return -ENOMEM;
	irq_guard irqs;
	for (fasync_entry *entry = *list; entry; entry = entry->next) {
		// A file appears at most once in a list: adding it again only updates the descriptor
		// reported with the signal, and returns 0 for no change.
		if (entry->file == f) {
			entry->fd = fd;
			kmem_cache_free(fasync_cache, fresh);
			return 0;
		}
	}
	// The entry is filled in completely before it becomes the list head, where kill_fasync can
	// find it.
	fresh->magic = FASYNC_MAGIC;
	fresh->file = f;
	fresh->fd = fd;
	fresh->next = *list;
	*list = fresh;
	f->flags |= FASYNC;
	return 1;
}

__init int
fasync_cache_init()
{
	fasync_cache = kmem_cache_create("fasync_cache", sizeof(fasync_entry), 0, CACHE_FLAG_PANIC,
					 nullptr);
	return 0;
}

} // namespace

device_initcall(fasync_cache_init);

void
__f_setown(file *f, pid *p, u32 pid_type, bool force)
{
	irq_guard irqs;
	// Without force an existing owner stays, and the call reports nothing about it.
	if (!force && f->owner.pid)
		return;
	put_pid(f->owner.pid);
	f->owner.pid = get_pid(p);
	f->owner.pid_type = pid_type;
	// Clearing the owner leaves the old ids behind; they are not used, since owner_for_each_task
	// stops at a null pid.
	if (p) {
		const cred *c = current_cred();
		f->owner.uid = c->uid;
		f->owner.euid = c->euid;
	}
}

void
f_setown(file *f, long arg, bool force)
{
	const bool group = arg < 0;
	// -LONG_MIN does not exist: no group has that number, so the owner becomes null.
	const u32 nr = group ? 0u - u32(arg) : u32(arg);
	// For example, -500 names group 500 and 500 names process 500. A number that is not found
	// gives a null p, so a forced call clears the owner without an error, where F_SETOWN_EX
	// returns -ESRCH.
	pid *p = nr <= 0x7fffffffu ? find_vpid(int(nr)) : nullptr;
	__f_setown(f, p, group ? PIDTYPE_PGID : PIDTYPE_PID, force);
}

void
file_owner_clear(file *f)
{
	__f_setown(f, nullptr, PIDTYPE_PID, true);
}

int
file_owner_get(file *f)
{
	irq_guard irqs;
	const int nr = pid_vnr(f->owner.pid);
	// Groups come back negated, the same convention f_setown accepts: group 500 reads as -500.
	return f->owner.pid_type == PIDTYPE_PGID ? -nr : nr;
}

void
file_owner_signal(file_owner *owner, int fd, int reason)
{
	irq_guard irqs;
	owner_for_each_task(owner, [&](task_struct *task, bool group) {
		owner_signal_task(owner, task, fd, reason, group);
	});
}

// Returns 1 when an owner is set, even if no task was found or permitted to be signalled.
int
file_owner_send_urgent(file_owner *owner)
{
	irq_guard irqs;
	if (!owner->pid)
		return 0;
	owner_for_each_task(owner, [&](task_struct *task, bool group) {
		owner_urgent_task(owner, task, group);
	});
	return 1;
}

int
fasync_helper(int fd, file *f, int on, fasync_entry **list)
{
	return on ? fasync_add(fd, f, list) : fasync_remove(f, list);
}

// The sig argument only filters SIGURG; the signal delivered is the owner's chosen one or SIGIO.
// The RCU read section keeps entries removed during the walk from being freed.
void
kill_fasync(fasync_entry **list, int sig, int band)
{
	if (!*list)
		return;
	rcu_read_lock();
	for (fasync_entry *entry = *list; entry; entry = entry->next) {
		if (entry->magic != FASYNC_MAGIC) {
			printk(KERN_ERR "kill_fasync: bad magic number in fasync_struct!\n");
			break;
		}
		// Taken per entry, so interrupts are enabled again between owners if they were on before.
		// It keeps the file pointer and its owner steady against fasync_remove and __f_setown.
		irq_guard irqs;
		file *f = entry->file;
		if (!f)
			continue;
		// SIGURG has its own path to an owner without a chosen signal.
		if (sig == SIGURG && f->owner.signum == 0)
			continue;
		file_owner_signal(&f->owner, entry->fd, band);
	}
	rcu_read_unlock();
}

long
fcntl_dispatch(unsigned fd, unsigned cmd, unsigned long arg, file *f)
{
	switch (cmd) {
	case F_DUPFD:
		return fd_dup_from(unsigned(arg), f, 0);
	case F_DUPFD_CLOEXEC:
		return fd_dup_from(unsigned(arg), f, O_CLOEXEC);
	case F_GETFD:
		return fd_get_cloexec(fd);
	case F_SETFD:
		fd_set_cloexec(fd, arg & 1);
		return 0;
	case F_GETFL:
		return long(f->flags);
	case F_SETFL:
		return fcntl_setfl(fd, f, u32(arg));
	case F_GETOWN:
		return file_owner_get(f);
	case F_SETOWN:
		f_setown(f, long(arg), true);
		return 0;
	case F_GETOWN_EX:
		return fcntl_getown_ex(f, arg);
	case F_SETOWN_EX:
		return fcntl_setown_ex(f, arg);
	case F_GETSIG:
		return long(f->owner.signum);
	case F_SETSIG:
		// Zero is accepted and returns the file to plain SIGIO.
		if (arg > max_signum)
			return -EINVAL;
		f->owner.signum = u32(arg);
		return 0;
	case F_SETPIPE_SZ:
	case F_GETPIPE_SZ:
		return pipe_size_fcntl(f, cmd, arg);
	case F_ADD_SEALS:
	case F_GET_SEALS:
		return shmem_seal_command(f, cmd, arg);
	case F_GETLK:
		return lock_fcntl_getlk(f, cmd, user_ptr<void>(arg));
	case F_SETLK:
	case F_SETLKW:
		return lock_fcntl_setlk(fd, f, cmd, user_ptr<void>(arg));
	case F_SETLEASE:
		return lease_fcntl_set(fd, f, long(arg));
	case F_GETLEASE:
		return lease_fcntl_get(f);
	default:
		// Directory notification does not exist yet.
		return -EINVAL;
	}
}

namespace {

// The commands an O_PATH descriptor allows.
bool
path_only_command(unsigned cmd)
{
	return cmd == F_DUPFD || cmd == F_DUPFD_CLOEXEC || cmd == F_GETFD || cmd == F_SETFD ||
	       cmd == F_GETFL;
}

// The 64-bit and open-file-description lock commands, which only fcntl64 knows.
bool
wide_lock_command(unsigned cmd)
{
	// The range test relies on these command numbers being consecutive. Through sys_fcntl they
	// reach the default case of fcntl_dispatch and give -EINVAL.
	return cmd >= F_GETLK64 && cmd <= F_OFD_SETLKW;
}

long
fcntl64_lock(unsigned fd, unsigned cmd, unsigned long arg, file *f)
{
	if (cmd == F_GETLK64 || cmd == F_OFD_GETLK)
		return lock_fcntl_getlk64(f, cmd, user_ptr<void>(arg));
	return lock_fcntl_setlk64(fd, f, cmd, user_ptr<void>(arg));
}

long
fcntl_common(unsigned fd, unsigned cmd, unsigned long arg, bool wide)
{
	// The raw lookup also finds O_PATH descriptors, which are then limited by path_only_command.
	fd_ref ref = fd_lookup_raw(fd);
	file *f = ref.get();
	if (!f)
		return -EBADF;
	long result;
	if ((f->mode & mode_path) && !path_only_command(cmd))
		result = -EBADF;
	else if (wide && wide_lock_command(cmd))
		result = fcntl64_lock(fd, cmd, arg, f);
	else
		result = fcntl_dispatch(fd, cmd, arg, f);
	// Every command result passes through here, so no branch above may return early without
	// leaking the reference.
	fd_ref_release(ref);
	return result;
}

} // namespace

long
sys_fcntl(unsigned fd, unsigned cmd, unsigned long arg)
{
	return fcntl_common(fd, cmd, arg, false);
}

long
sys_fcntl64(unsigned fd, unsigned cmd, unsigned long arg)
{
	return fcntl_common(fd, cmd, arg, true);
}

} // namespace kernel

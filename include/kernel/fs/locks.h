// File locks: POSIX record locks (owned by a descriptor table, or by an open file for
// open-file-description locks), whole-file flock locks (owned by an open file) and leases,
// all kept as file_lock records on their inode's lock list: leases first, then flock locks,
// then POSIX locks, one owner's POSIX locks adjacent and ordered by start.
//
// Locks: the inode's list, the global list of granted locks and the blocked hash change only
// in process context, without sleeping between test and change; on this one processor
// without preemption that is the inode's lock. Waiters sleep on their own request's fl_wait.
#pragma once

#include <kernel/sched/wait.h>
#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>
#include <lib/list.h>

namespace kernel {

struct file;
struct timespec;
struct inode;
struct pid;
struct fasync_entry;
struct file_lock;

// Flag bits of file_lock::flags.
constexpr u32 FL_POSIX = 0x001;
constexpr u32 FL_FLOCK = 0x002;
constexpr u32 FL_DELEG = 0x004;
constexpr u32 FL_ACCESS = 0x008;		// look for conflicts only
constexpr u32 FL_EXISTS = 0x010;		// an unlock must find something
constexpr u32 FL_LEASE = 0x020;
constexpr u32 FL_CLOSE = 0x040;
constexpr u32 FL_SLEEP = 0x080;
constexpr u32 FL_DOWNGRADE_PENDING = 0x100;
constexpr u32 FL_UNLOCK_PENDING = 0x200;
constexpr u32 FL_OFDLCK = 0x400;

constexpr s64 OFFSET_MAX = 0x7fffffffffffffffLL;

// Callbacks a lock's owner may supply; every slot may be empty. Only leases fill any
// (lm_break, lm_change, lm_setup).
struct lock_owner_operations {
	int (*lm_compare_owner)(file_lock *a, file_lock *b);
	unsigned long (*lm_owner_key)(file_lock *fl);
	void (*lm_get_owner)(file_lock *to, file_lock *from);
	void (*lm_put_owner)(file_lock *fl);
	void (*lm_notify)(file_lock *fl);
	int (*lm_grant)(file_lock *fl, file_lock *conflict, int result);
	bool (*lm_break)(file_lock *fl);		// true: delete the lease at once
	int (*lm_change)(file_lock **before, int type, list_link *dispose);
	void (*lm_setup)(file_lock *fl, void **priv);
};

// Copy and release of a file system's private part; both may be empty. No built-in user.
struct file_lock_callbacks {
	void (*copy_lock)(file_lock *to, file_lock *from);
	void (*release_private)(file_lock *fl);
};

struct file_lock {
	file_lock *next;		// the following lock on the inode's list
	hlist_node global_link;		// granted: the global list; waiting: the blocked hash
	list_link blocked;		// granted: its waiters; waiting: link on the blocker's
	file_lock *blocker;		// waiting: the lock waited for
	list_link dispose_link;		// a deleted lock waiting to be freed
	void *owner;			// fd_table (POSIX) or file (flock, OFD, lease)
	u32 flags;
	u8 type;			// F_RDLCK, F_WRLCK, F_UNLCK, or LOCK_MAND bits
	u32 pid;			// the locker's thread-group id
	kernel::pid *pid_ref;		// held while granted
	wait_queue_head fl_wait;
	kernel::file *file;
	s64 start;
	s64 end;			// inclusive; OFFSET_MAX: to the end of the file
	fasync_entry *fasync;		// leases: who gets SIGIO at a break
	unsigned long break_time;	// leases: jiffies, 0 for none
	unsigned long downgrade_time;
	const file_lock_callbacks *ops;
	const lock_owner_operations *lmops;
};

// ---- Records (file_lock.cpp) ----
// A zeroed record with its lists and queue ready, or null. May sleep.
[[nodiscard]] file_lock *locks_alloc_lock();
void locks_init_lock(file_lock *fl);
// The record must be on no list and have no waiters.
void locks_free_lock(file_lock *fl);
void locks_release_private(file_lock *fl);
void locks_copy_conflock(file_lock *to, file_lock *from);
void locks_copy_lock(file_lock *to, file_lock *from);

// ---- POSIX locks (posix_lock.cpp) ----
// 0, 1 (queued behind a conflict: wait), -EAGAIN, -EDEADLK, -ENOLCK, -ENOENT.
[[nodiscard]] int posix_lock_file(file *f, file_lock *request, file_lock *conflict);
// Locks, waiting while the answer is 1; an interrupted wait dequeues the request.
[[nodiscard]] int posix_lock_file_wait(file *f, file_lock *request);
[[nodiscard]] int vfs_lock_file(file *f, unsigned cmd, file_lock *request, file_lock *conflict);
// The request becomes a copy of the first conflicting lock, or its type F_UNLCK.
void posix_test_lock(file *f, file_lock *request);
[[nodiscard]] int vfs_test_lock(file *f, file_lock *request);
[[nodiscard]] int vfs_cancel_lock(file *f, file_lock *request);
// Takes a waiting request off its blocker; -ENOENT when it was not waiting.
[[nodiscard]] int posix_unblock_lock(file_lock *request);
// Mandatory locking: whether it applies to the inode (superblock flag, set-group-ID without
// group execute); a read or write of count bytes at offset checked against other owners'
// locks (waits unless f is non-blocking: 0, -EAGAIN, -EDEADLK or the interruption); and
// -EAGAIN when another owner holds a POSIX lock on the file (truncation).
constexpr int FLOCK_VERIFY_READ = 1;
constexpr int FLOCK_VERIFY_WRITE = 2;
[[nodiscard]] bool mandatory_lock(const inode *node);
[[nodiscard]] int locks_mandatory_area(int direction, inode *node, file *f, s64 offset,
				       size_t count);
[[nodiscard]] int locks_mandatory_conflict(file *f);
// Every close of a descriptor: the POSIX locks of owner on the file go.
void locks_remove_posix(file *f, void *owner);
// The final release of a file: every lock and lease the file still holds goes.
void lock_file_release_all(file *f);

// ---- flock (flock.cpp) ----
[[nodiscard]] int flock_lock_file_wait(file *f, file_lock *request);
[[nodiscard]] long sys_flock(unsigned fd, unsigned cmd);

// ---- fcntl back ends (lock_fcntl.cpp) ----
[[nodiscard]] int lock_fcntl_getlk(file *f, unsigned cmd, user_ptr<void> desc);
[[nodiscard]] int lock_fcntl_setlk(unsigned fd, file *f, unsigned cmd, user_ptr<void> desc);
[[nodiscard]] int lock_fcntl_getlk64(file *f, unsigned cmd, user_ptr<void> desc);
[[nodiscard]] int lock_fcntl_setlk64(unsigned fd, file *f, unsigned cmd, user_ptr<void> desc);

// ---- Leases (lease.cpp) ----
// "leases-enable" and "lease-break-time" (seconds) in /proc/sys/fs.
extern int leases_enable;
extern int lease_break_time;
[[nodiscard]] int lease_fcntl_set(unsigned fd, file *f, long type);
[[nodiscard]] int lease_fcntl_get(file *f);
[[nodiscard]] int vfs_setlease(file *f, long type, file_lock **lease, void **priv);
[[nodiscard]] int generic_setlease(file *f, long type, file_lock **lease, void **priv);
// Breaks the leases an open (or truncation) with open flags mode conflicts with: 0,
// -EWOULDBLOCK for a non-blocking opener, -ENOMEM, or the interruption. May sleep.
[[nodiscard]] int __break_lease(inode *node, u32 mode, u32 kind);
// The inline check of the VFS: only inodes with locks can have leases.
[[nodiscard]] int break_lease(inode *node, u32 mode);
// The modification time to report: now while a write lease is the first lock, else the
// inode's.
void lease_get_mtime(inode *node, timespec *time);
[[nodiscard]] int lease_modify(file_lock **before, int type, list_link *dispose);

} // namespace kernel

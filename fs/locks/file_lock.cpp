// The lock record and the lists it lives on: the "file_lock_cache", copies, insertion into and
// deletion from an inode's list (granted locks also sit on the global list that /proc/locks
// walks), requests queued behind a blocker (POSIX ones also in the blocked hash the deadlock
// test searches), waking a lock's waiters, and the release of everything a file holds at its
// final close.
//
// No lock of its own: every change runs in process context without sleeping between test and
// change (see fs/locks.h).
#include <kernel/file/file.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/locks.h>
#include <kernel/fs/super.h>
#include <kernel/init/initcall.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/panic.h>
#include <kernel/sched/pid.h>
#include <kernel/sched/sched.h>
#include <lib/compiler.h>
#include <lib/string.h>
#include <uapi/fs/fcntl.h>
#include <uapi/fs/fcntl_lock.h>

#include "locks_internal.h"

namespace kernel {

hlist_head file_lock_list;
hlist_head blocked_hash[BLOCKED_HASH_SIZE];

namespace {

kmem_cache *file_lock_cache;

__init int
file_lock_cache_init()
{
	file_lock_cache = kmem_cache_create("file_lock_cache", sizeof(file_lock), 0,
					    CACHE_FLAG_PANIC, nullptr);
	hlist_head_init(&file_lock_list);
	for (hlist_head &bucket : blocked_hash)
		hlist_head_init(&bucket);
	return 0;
}

// The owner's key: the owner_key operation's answer, or the owner itself.
unsigned long
owner_key(file_lock *fl)
{
	if (fl->lmops && fl->lmops->lm_owner_key)
		return fl->lmops->lm_owner_key(fl);
	return reinterpret_cast<unsigned long>(fl->owner);
}

hlist_head *
blocked_bucket(unsigned long key)
{
	// The top 7 bits of a multiplicative hash.
	return &blocked_hash[u32(key * 0x9e370001u) >> 25];
}

} // namespace

core_initcall(file_lock_cache_init);

void
locks_init_lock(file_lock *fl)
{
	memset(fl, 0, sizeof *fl);
	hlist_node_init(&fl->global_link);
	list_init(&fl->blocked);
	list_init(&fl->dispose_link);
	init_waitqueue_head(&fl->fl_wait);
}

file_lock *
locks_alloc_lock()
{
	if (!file_lock_cache)
		return nullptr;
	auto *fl = static_cast<file_lock *>(kmem_cache_alloc(file_lock_cache, GFP_KERNEL));
	if (fl)
		locks_init_lock(fl);
	return fl;
}

void
locks_release_private(file_lock *fl)
{
	if (fl->ops) {
		if (fl->ops->release_private)
			fl->ops->release_private(fl);
		fl->ops = nullptr;
	}
	if (fl->lmops) {
		if (fl->lmops->lm_put_owner)
			fl->lmops->lm_put_owner(fl);
		fl->lmops = nullptr;
	}
}

void
locks_free_lock(file_lock *fl)
{
	// A freed record that someone still waits on or that a list still names is memory
	// corruption waiting to happen.
	if (waitqueue_active(&fl->fl_wait) || !list_empty(&fl->blocked) ||
	    !hlist_unhashed(&fl->global_link))
		panic("locks: freeing a lock that is still in use");
	locks_release_private(fl);
	kmem_cache_free(file_lock_cache, fl);
}

void
locks_copy_conflock(file_lock *to, file_lock *from)
{
	to->owner = from->owner;
	to->pid = from->pid;
	to->flags = from->flags;
	to->type = from->type;
	to->start = from->start;
	to->end = from->end;
	to->lmops = from->lmops;
	if (from->lmops && from->lmops->lm_get_owner)
		from->lmops->lm_get_owner(to, from);
}

void
locks_copy_lock(file_lock *to, file_lock *from)
{
	if (to->ops)
		warn_slowpath_null("fs/locks", 290);
	locks_copy_conflock(to, from);
	to->file = from->file;
	to->ops = from->ops;
	if (from->ops && from->ops->copy_lock)
		from->ops->copy_lock(to, from);
}

void
locks_dispose_list(list_link *dispose)
{
	while (!list_empty(dispose)) {
		file_lock *fl = list_first_entry(dispose, file_lock, dispose_link);
		list_del_init(&fl->dispose_link);
		locks_free_lock(fl);
	}
}

// ---- Waiting ----

void
locks_insert_block(file_lock *blocker, file_lock *waiter)
{
	waiter->blocker = blocker;
	list_add_tail(&waiter->blocked, &blocker->blocked);
	if ((waiter->flags & FL_POSIX) && !(waiter->flags & FL_OFDLCK))
		hlist_add_head(&waiter->global_link, blocked_bucket(owner_key(waiter)));
}

void
locks_delete_block(file_lock *waiter)
{
	if (!hlist_unhashed(&waiter->global_link) && waiter->blocker)
		hlist_del_init(&waiter->global_link);
	list_del_init(&waiter->blocked);
	waiter->blocker = nullptr;
}

void
locks_wake_up_blocks(file_lock *blocker)
{
	while (!list_empty(&blocker->blocked)) {
		file_lock *waiter = list_first_entry(&blocker->blocked, file_lock, blocked);
		locks_delete_block(waiter);
		if (waiter->lmops && waiter->lmops->lm_notify)
			waiter->lmops->lm_notify(waiter);
		else
			wake_up(&waiter->fl_wait);
	}
}

file_lock *
blocked_request_of_owner(file_lock *fl)
{
	hlist_head *bucket = blocked_bucket(owner_key(fl));
	for (hlist_node *n = bucket->first; n; n = n->next) {
		file_lock *waiter = container_of(n, file_lock, global_link);
		if (posix_same_owner(waiter, fl))
			return waiter;
	}
	return nullptr;
}

// ---- The inode's list ----

void
locks_insert_lock(file_lock **pos, file_lock *fl)
{
	fl->pid_ref = get_task_pid(get_current(), PIDTYPE_PID);
	fl->next = *pos;
	*pos = fl;
	hlist_add_head(&fl->global_link, &file_lock_list);
}

void
locks_unlink_lock(file_lock **pos)
{
	file_lock *fl = *pos;
	hlist_del_init(&fl->global_link);
	*pos = fl->next;
	fl->next = nullptr;
	put_pid(fl->pid_ref);
	fl->pid_ref = nullptr;
	locks_wake_up_blocks(fl);
}

void
locks_delete_lock(file_lock **pos, list_link *dispose)
{
	file_lock *fl = *pos;
	locks_unlink_lock(pos);
	if (dispose)
		list_add(&fl->dispose_link, dispose);
	else
		locks_free_lock(fl);
}

int
lock_shown_pid(file_lock *fl)
{
	if (fl->flags & FL_OFDLCK)
		return -1;
	if (fl->pid_ref) {
		const int nr = pid_vnr(fl->pid_ref);
		if (nr)
			return nr;
	}
	return int(fl->pid);
}

int
current_tgid()
{
	return task_tgid_vnr(get_current());
}

// ---- Final release ----

void
lock_file_release_all(file *f)
{
	inode *node = f->inode;
	if (!node || !node->locks)
		return;
	// Open-file-description locks are owned by the file itself.
	locks_remove_posix(f, f);
	if (f->ops && f->ops->flock) {
		file_lock unlock;
		locks_init_lock(&unlock);
		unlock.flags = FL_FLOCK;
		unlock.type = u8(F_UNLCK);
		unlock.end = OFFSET_MAX;
		unlock.owner = f;
		unlock.pid = u32(current_tgid());
		unlock.file = f;
		(void)f->ops->flock(f, F_SETLKW, &unlock);
		locks_release_private(&unlock);
	}
	list_link dispose;
	list_init(&dispose);
	file_lock **pos = &node->locks;
	while (file_lock *fl = *pos) {
		if (fl->file != f) {
			pos = &fl->next;
			continue;
		}
		if (fl->flags & FL_LEASE) {
			(void)lease_modify(pos, F_UNLCK, &dispose);
			continue;
		}
		if (!(fl->flags & FL_FLOCK)) {
			warn_slowpath_fmt("fs/locks", 2400,
				"leftover lock: dev=%u:%u ino=%lu type=%hhd flags=0x%x start=%lld "
				"end=%lld\n", node->sb->dev >> 20, node->sb->dev & 0xfffff,
			       static_cast<unsigned long>(node->ino), static_cast<signed char>(fl->type),
			       fl->flags, static_cast<long long>(fl->start),
			       static_cast<long long>(fl->end));
		}
		locks_delete_lock(pos, &dispose);
	}
	locks_dispose_list(&dispose);
}

} // namespace kernel

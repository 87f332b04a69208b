// POSIX record locks: conflicts between owners, the deadlock test over the blocked hash, the
// merge and split of one owner's ranges as a request is applied, the wait of a blocked
// request, the test for F_GETLK, the release at every close of a descriptor, and the
// mandatory-lock check before a truncation.
//
// An owner is a descriptor table (every thread and every descriptor of a process share it),
// or the open file for open-file-description locks.
#include <kernel/errno.h>
#include <kernel/file/file.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/locks.h>
#include <kernel/fs/super.h>
#include <kernel/sched/sched.h>
#include <uapi/fs/fcntl.h>
#include <uapi/fs/fcntl_lock.h>
#include <uapi/fs/stat.h>

#include "locks_internal.h"

namespace kernel {

namespace {

// The deadlock walk gives up after this many hops: a longer chain is not reported.
constexpr int MAX_DEADLOCK_STEPS = 10;

bool
posix_locks_conflict(file_lock *request, file_lock *held)
{
	if (!(held->flags & FL_POSIX) || posix_same_owner(request, held))
		return false;
	if (!locks_overlap(request, held))
		return false;
	return request->type == F_WRLCK || held->type == F_WRLCK;
}

// The lock the owner of block is itself waiting for, or null.
file_lock *
what_owner_is_waiting_for(file_lock *block)
{
	file_lock *waiter = blocked_request_of_owner(block);
	return waiter ? waiter->blocker : nullptr;
}

// Whether queueing request behind block would close a circle of owners waiting for each
// other.
bool
posix_locks_deadlock(file_lock *request, file_lock *block)
{
	if (request->flags & FL_OFDLCK)
		return false;
	for (int steps = 0; (block = what_owner_is_waiting_for(block)) != nullptr; steps++) {
		if (steps > MAX_DEADLOCK_STEPS)
			return false;
		if (posix_same_owner(request, block))
			return true;
	}
	return false;
}

// A conflict for request: queued (1), refused, or none (0 and nothing done).
int
posix_conflict_answer(file_lock *request, file_lock *conflict, file_lock *copy)
{
	if (copy)
		locks_copy_conflock(copy, conflict);
	if (!(request->flags & FL_SLEEP))
		return -EAGAIN;
	if (posix_locks_deadlock(request, conflict))
		return -EDEADLK;
	locks_insert_block(conflict, request);
	return 1;
}

// The spare records a change may need, given back unless the change used them.
struct spare_locks {
	file_lock *first = nullptr;
	file_lock *second = nullptr;
	~spare_locks()
	{
		if (first)
			locks_free_lock(first);
		if (second)
			locks_free_lock(second);
	}
	file_lock *take_first()
	{
		file_lock *fl = first;
		first = nullptr;
		return fl;
	}
	file_lock *take_second()
	{
		file_lock *fl = second;
		second = nullptr;
		return fl;
	}
};

// Applies request to its owner's locks on the inode: merges same-type neighbours, cuts or
// removes what a different type covers, and splits a lock the request lies inside.
int
posix_apply_locked(inode *node, file_lock *request, spare_locks *spare, list_link *dispose)
{
	file_lock **pos = &node->locks;
	file_lock *fl;
	file_lock *left = nullptr;
	file_lock *right = nullptr;
	bool added = false;

	// Skip to the owner's first lock.
	while ((fl = *pos) && (!(fl->flags & FL_POSIX) || !posix_same_owner(request, fl)))
		pos = &fl->next;

	while ((fl = *pos) && posix_same_owner(request, fl)) {
		if (request->type == fl->type) {
			// Adjacent or overlapping ranges of one type become one lock; "start - 1"
			// keeps the end-of-file value from overflowing.
			if (fl->end < request->start - 1) {
				pos = &fl->next;
				continue;
			}
			if (fl->start - 1 > request->end)
				break;
			if (fl->start > request->start)
				fl->start = request->start;
			else
				request->start = fl->start;
			if (fl->end < request->end)
				fl->end = request->end;
			else
				request->end = fl->end;
			if (added) {
				locks_delete_lock(pos, dispose);
				continue;
			}
			request = fl;
			added = true;
		} else {
			if (fl->end < request->start) {
				pos = &fl->next;
				continue;
			}
			if (fl->start > request->end)
				break;
			if (request->type == F_UNLCK)
				added = true;
			if (fl->start < request->start)
				left = fl;
			if (fl->end > request->end) {
				right = fl;
				break;
			}
			if (fl->start >= request->start) {
				// Wholly covered: it goes, or the request takes its place.
				if (added) {
					locks_delete_lock(pos, dispose);
					continue;
				}
				file_lock *copy = spare->take_first();
				if (!copy)
					return -ENOLCK;
				locks_copy_lock(copy, request);
				request = copy;
				locks_delete_lock(pos, dispose);
				locks_insert_lock(pos, request);
				added = true;
				pos = &request->next;
				continue;
			}
		}
		pos = &fl->next;
	}

	if (right && left == right && !spare->second)
		return -ENOLCK;
	if (!added) {
		if (request->type == F_UNLCK)
			return (request->flags & FL_EXISTS) ? -ENOENT : 0;
		file_lock *copy = spare->take_first();
		if (!copy)
			return -ENOLCK;
		locks_copy_lock(copy, request);
		locks_insert_lock(pos, copy);
	}
	if (right) {
		if (left == right) {
			// The request lies inside one lock: its left part becomes a lock of its own.
			left = spare->take_second();
			locks_copy_lock(left, right);
			locks_insert_lock(pos, left);
		}
		right->start = request->end + 1;
		locks_wake_up_blocks(right);
	}
	if (left) {
		left->end = request->start - 1;
		locks_wake_up_blocks(left);
	}
	return 0;
}

int
posix_lock_inode(inode *node, file_lock *request, file_lock *conflict)
{
	spare_locks spare;
	// Only an access check and an unlock of the whole file can never need a new record.
	if (!(request->flags & FL_ACCESS) &&
	    (request->type != F_UNLCK || request->start != 0 || request->end != OFFSET_MAX)) {
		spare.first = locks_alloc_lock();
		spare.second = locks_alloc_lock();
	}
	if (request->type != F_UNLCK) {
		for (file_lock *fl = node->locks; fl; fl = fl->next) {
			if (posix_locks_conflict(request, fl))
				return posix_conflict_answer(request, fl, conflict);
		}
	}
	if (request->flags & FL_ACCESS)
		return 0;
	list_link dispose;
	list_init(&dispose);
	const int err = posix_apply_locked(node, request, &spare, &dispose);
	locks_dispose_list(&dispose);
	return err;
}

} // namespace

int
posix_lock_file(file *f, file_lock *request, file_lock *conflict)
{
	return posix_lock_inode(f->inode, request, conflict);
}

int
posix_unblock_lock(file_lock *request)
{
	if (!request->blocker)
		return -ENOENT;
	locks_delete_block(request);
	return 0;
}

int
posix_lock_file_wait(file *f, file_lock *request)
{
	return locks_lock_waiting(request, [&] { return posix_lock_file(f, request, nullptr); });
}

int
vfs_lock_file(file *f, unsigned cmd, file_lock *request, file_lock *conflict)
{
	if (f->ops && f->ops->lock)
		return f->ops->lock(f, int(cmd), request);
	return posix_lock_file(f, request, conflict);
}

void
posix_test_lock(file *f, file_lock *request)
{
	for (file_lock *fl = f->inode->locks; fl; fl = fl->next) {
		if (posix_locks_conflict(request, fl)) {
			locks_copy_conflock(request, fl);
			request->pid = u32(lock_shown_pid(fl));
			return;
		}
	}
	request->type = u8(F_UNLCK);
}

int
vfs_test_lock(file *f, file_lock *request)
{
	if (f->ops && f->ops->lock)
		return f->ops->lock(f, F_GETLK, request);
	posix_test_lock(f, request);
	return 0;
}

int
vfs_cancel_lock(file *f, file_lock *request)
{
	if (f->ops && f->ops->lock)
		return f->ops->lock(f, F_CANCELLK, request);
	return 0;
}

void
locks_remove_posix(file *f, void *owner)
{
	if (!f->inode || !f->inode->locks)
		return;
	file_lock unlock;
	locks_init_lock(&unlock);
	unlock.type = u8(F_UNLCK);
	unlock.flags = FL_POSIX | FL_CLOSE;
	unlock.start = 0;
	unlock.end = OFFSET_MAX;
	unlock.owner = owner;
	unlock.pid = u32(current_tgid());
	unlock.file = f;
	(void)vfs_lock_file(f, F_SETLK, &unlock, nullptr);
	locks_release_private(&unlock);
}

bool
mandatory_lock(const inode *node)
{
	return (node->sb->flags & SB_MANDLOCK) && (node->i_mode & (S_ISGID | S_IXGRP)) == S_ISGID;
}

int
locks_mandatory_area(int direction, inode *node, file *f, s64 offset, size_t count)
{
	file_lock request;
	locks_init_lock(&request);
	request.type = u8(direction == FLOCK_VERIFY_WRITE ? F_WRLCK : F_RDLCK);
	request.pid = u32(current_tgid());
	request.file = f;
	request.flags = FL_POSIX | FL_ACCESS;
	request.start = offset;
	if (!count)
		return 0;
	request.end = offset + s64(count) - 1;
	// The file's own open-file-description locks never stand in its way.
	if (f) {
		request.owner = f;
		if (posix_lock_inode(node, &request, nullptr) == 0)
			return 0;
	}
	request.owner = get_current()->files;
	if (f && !(f->flags & O_NONBLOCK))
		request.flags |= FL_SLEEP;
	for (;;) {
		int err = posix_lock_inode(node, &request, nullptr);
		if (err != 1)
			return err;
		err = wait_event_interruptible(&request.fl_wait, [&] { return !request.blocker; });
		if (err || !mandatory_lock(node)) {
			locks_delete_block(&request);
			return err;
		}
	}
}

int
locks_mandatory_conflict(file *f)
{
	void *table = get_current()->files;
	for (file_lock *fl = f->inode->locks; fl; fl = fl->next) {
		if (!(fl->flags & FL_POSIX))
			continue;
		if (fl->owner != table && fl->owner != f)
			return -EAGAIN;
	}
	return 0;
}

} // namespace kernel

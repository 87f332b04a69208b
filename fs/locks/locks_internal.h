// What the lock files share: the global lists, the list primitives of file_lock.cpp, the
// wait of a queued request and the owner comparison.
#pragma once

#include <kernel/fs/locks.h>

namespace kernel {

constexpr unsigned BLOCKED_HASH_SIZE = 128;
// Granted locks, for /proc/locks; waiting POSIX requests by owner, for the deadlock test.
extern hlist_head file_lock_list;
extern hlist_head blocked_hash[BLOCKED_HASH_SIZE];

// Frees every record on a dispose list (after the list work is done).
void locks_dispose_list(list_link *dispose);
// Queues waiter behind blocker; takes a waiter off; wakes every waiter of blocker.
void locks_insert_block(file_lock *blocker, file_lock *waiter);
void locks_delete_block(file_lock *waiter);
void locks_wake_up_blocks(file_lock *blocker);
// A waiting POSIX request with fl's owner, or null.
file_lock *blocked_request_of_owner(file_lock *fl);
// Grants fl at *pos (pid reference, global list).
void locks_insert_lock(file_lock **pos, file_lock *fl);
// Takes *pos off the lists and wakes its waiters; the record goes to dispose (or is freed
// at once when dispose is null).
void locks_unlink_lock(file_lock **pos);
void locks_delete_lock(file_lock **pos, list_link *dispose);
// The pid F_GETLK and /proc/locks show: -1 for an open-file-description lock.
int lock_shown_pid(file_lock *fl);
int current_tgid();

// Calls attempt() until it stops answering 1 (request queued behind a blocker), sleeping
// until the request is woken in between: attempt's answer, or the interrupted wait's error
// with the request taken off its blocker. Sleeps.
template <typename Attempt>
int
locks_lock_waiting(file_lock *request, Attempt attempt)
{
	for (;;) {
		int err = attempt();
		if (err != 1)
			return err;
		err = wait_event_interruptible(&request->fl_wait, [&] { return !request->blocker; });
		if (err) {
			locks_delete_block(request);
			return err;
		}
	}
}

inline bool
posix_same_owner(file_lock *a, file_lock *b)
{
	if (a->lmops && a->lmops->lm_compare_owner && a->lmops == b->lmops)
		return a->lmops->lm_compare_owner(a, b) != 0;
	return a->owner == b->owner;
}

inline bool
locks_overlap(const file_lock *a, const file_lock *b)
{
	return a->end >= b->start && b->end >= a->start;
}

} // namespace kernel

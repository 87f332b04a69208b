// Requeueing: wake some waiters of one futex and move the rest, without waking them, onto
// another, so that a condition variable's broadcast does not wake every waiter only for all
// of them to fight over the mutex. The PI variant moves waiters of a plain futex onto a PI
// futex: each moved waiter is enqueued on the PI record's rt_mutex on its own behalf (it is
// asleep), and one that gets the lock on the way is woken as the new owner.
#include <kernel/errno.h>
#include <kernel/printk/bug.h>
#include <kernel/sched/cond_resched.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/signal/signal_pending.h>
#include <lib/tree/rbtree.h>

#include "futex_internal.h"

namespace kernel::futex {

namespace {

// Checks of the PI variant that come before anything is looked up.
int
requeue_pi_precheck(u32 uaddr1, u32 uaddr2, int n_wake)
{
	if (uaddr1 == uaddr2)
		return -EINVAL;
	if (pi_record_refill())
		return -ENOMEM;
	// Only one waiter can become the owner.
	if (n_wake != 1)
		return -EINVAL;
	return 0;
}

// The first waiter of uaddr1 tries to take uaddr2 right away: 1 when it did (and was woken
// as its owner), 0 when it is to wait (a PI record attached), or an error.
int
requeue_pi_top_waiter(u32 uaddr2, bucket *b1, bucket *b2, const futex_ident *ident1,
		      const futex_ident *ident2, futex_pi_record **record, bool set_waiters,
		      waiter **granted)
{
	u32 uval;
	if (read_inatomic(&uval, uaddr2))
		return -EFAULT;
	waiter *top = bucket_find(b1, ident1);
	if (!top)
		return 0;
	if (!top->requeue_target || !ident_equal(top->requeue_target, ident2))
		return -EINVAL;
	const int result = lock_pi_try(uaddr2, b2, ident2, record, top->task, set_waiters);
	if (result == 1) {
		*granted = top;
		requeue_pi_wake_owner(top, ident2, b2);
	}
	return result;
}

void
drop_pair(bool shared, const futex_ident *ident1, const futex_ident *ident2)
{
	if (!shared)
		return;
	key_drop_refs(ident1);
	key_drop_refs(ident2);
}

// Every waiter moved off uaddr1 took a reference on uaddr2's identity and leaves its own.
void
drop_moved(bool shared, const futex_ident *ident1, int moved)
{
	if (shared)
		for (int i = 0; i < moved; i++)
			key_drop_refs(ident1);
}

// One requeue call: its arguments, the identities and buckets it holds, and how far it got.
struct requeue_call {
	u32 uaddr1;
	u32 uaddr2;
	int n_wake;
	int n_requeue;
	const u32 *expected;	// uaddr1's value the caller saw, or null
	bool shared;
	bool pi;
	bool held;		// the identities' references are the call's
	futex_pi_record *record;	// the PI variant's, put when the call ends
	futex_ident ident1;
	futex_ident ident2;
	bucket *b1;
	bucket *b2;
	int count;		// waiters woken or given the lock
	int moved;		// waiters moved off uaddr1
};

// Both identities, held: 0 or the error, with nothing held.
long
take_keys(requeue_call *c)
{
	if (long err = key_get(c->uaddr1, c->shared, &c->ident1, false))
		return err;
	if (long err = key_get(c->uaddr2, c->shared, &c->ident2, c->pi)) {
		if (c->shared)
			key_drop_refs(&c->ident1);
		return err;
	}
	c->held = true;
	return 0;
}

// Lets go of what the call holds of the identities, the moved waiters' references included.
void
release_keys(requeue_call *c)
{
	if (!c->held)
		return;
	drop_moved(c->shared, &c->ident1, c->moved);
	drop_pair(c->shared, &c->ident1, &c->ident2);
	c->held = false;
}

// uaddr1 still holds the value the caller expects: 0, -EAGAIN when not, a fault's error, or
// 1 when the identities must be taken anew (a shared futex's page came back).
int
check_expected(requeue_call *c)
{
	if (!c->expected)
		return 0;
	for (;;) {
		u32 value;
		if (!read_inatomic(&value, c->uaddr1))
			return value == *c->expected ? 0 : -EAGAIN;
		if (int err = read_user(&value, c->uaddr1))
			return err;
		// A private futex's identity stays: its value is read again.
		if (c->shared)
			return 1;
	}
}

// The PI variant's first waiter takes uaddr2, or gets the rest a PI record to wait on: 0,
// -EFAULT (uaddr2 must be faulted in), -EAGAIN (its owner is changing) or another error.
int
requeue_pi_first(requeue_call *c)
{
	waiter *granted = nullptr;
	const int taken = requeue_pi_top_waiter(c->uaddr2, c->b1, c->b2, &c->ident1, &c->ident2,
						&c->record, c->n_requeue != 0, &granted);
	if (taken != 1)
		return taken < 0 ? taken : 0;
	c->count = 1;
	c->moved++;
	// The rest wait on the new owner's rt_mutex.
	const u32 tid = task_tid(granted->task);
	waiter *other = bucket_find(c->b2, &c->ident2);
	const int err = other ? attach_pi_state(tid, other->pi_record, &c->record)
			      : attach_owner(tid, &c->ident2, &c->record);
	return err < 0 ? err : 0;
}

// A PI waiter's move: enqueued on the record's rt_mutex on its own behalf, and woken as the
// owner when that gives it the lock. 1 when it was woken, 0 when it is to be moved, or the
// error (it stays).
int
enqueue_pi_waiter(requeue_call *c, waiter *w)
{
	if (!c->record || !ident_equal(w->requeue_target, &c->ident2))
		return -EINVAL;
	pi_record_get(c->record);
	w->pi_record = c->record;
	const int taken = rt_mutex_proxy_enqueue(&c->record->pi_mutex, w->rt_waiter,
						 pi_of(w->task));
	if (taken == 1) {
		requeue_pi_wake_owner(w, &c->ident2, c->b2);
		return 1;
	}
	if (taken < 0) {
		w->pi_record = nullptr;
		pi_record_put(c->record);
		return taken;
	}
	return 0;
}

// Wakes n_wake waiters of uaddr1 (none for PI) and moves up to n_requeue more onto uaddr2:
// 0, or -EINVAL (a waiter of the other kind) or an enqueue's error, which stops the walk.
long
move_waiters(requeue_call *c)
{
	prio_list_node *node, *next;
	list_for_each_entry_safe(node, next, &c->b1->chain.node_list, node_list) {
		if (c->count - c->n_wake >= c->n_requeue)
			break;
		waiter *w = container_of(node, waiter, node);
		if (!ident_equal(&w->ident, &c->ident1))
			continue;
		if (w->pi_record || c->pi != (w->rt_waiter != nullptr))
			return -EINVAL;
		if (++c->count <= c->n_wake && !c->pi) {
			wake_one(w);
			continue;
		}
		if (c->pi) {
			const int taken = enqueue_pi_waiter(c, w);
			if (taken < 0)
				return taken;
			if (taken == 1) {
				c->moved++;
				continue;
			}
		}
		requeue_waiter(w, c->b1, c->b2, &c->ident2);
		c->moved++;
	}
	return 0;
}

// What follows the PI variant's refusal err, the identities let go: uaddr2 faulted in, or a
// pause while its owner changes, and *again; else the error.
long
after_pi_refusal(requeue_call *c, int err, bool *again)
{
	if (err == -EAGAIN) {
		(void)_cond_resched();
		*again = true;
		return 0;
	}
	if (err == -EFAULT) {
		err = fault_in_writeable(c->uaddr2);
		*again = !err;
	}
	return err;
}

// One attempt: the call's result, or *again when it must begin anew (uaddr1's or uaddr2's
// page was faulted in, or uaddr2's owner is changing).
long
requeue_once(requeue_call *c, bool *again)
{
	*again = false;
	c->count = 0;
	c->moved = 0;
	if (long err = take_keys(c))
		return err;
	if (c->pi && ident_equal(&c->ident1, &c->ident2)) {
		release_keys(c);
		return -EINVAL;
	}
	c->b1 = bucket_of(&c->ident1);
	c->b2 = bucket_of(&c->ident2);
	if (const int expect = check_expected(c)) {
		release_keys(c);
		*again = expect == 1;
		return *again ? 0 : expect;
	}
	if (c->pi)
		if (const int err = requeue_pi_first(c)) {
			release_keys(c);
			return after_pi_refusal(c, err, again);
		}
	const long result = move_waiters(c);
	release_keys(c);
	return result ? result : c->count;
}

} // namespace

void
requeue_pi_wake_owner(waiter *w, const futex_ident *ident, bucket *to)
{
	// Off the chain for good, but its lock pointer names the new bucket and its identity
	// is uaddr2's: that, and no rt_mutex waiter, tells it the requeue gave it the lock.
	plist_node_del(&w->node, &bucket_of_lock(w->lock_ptr)->chain);
	key_get_refs(ident);
	w->ident = *ident;
	w->rt_waiter = nullptr;
	w->lock_ptr = &to->lock;
	wake_up_state(w->task, TASK_INTERRUPTIBLE | TASK_UNINTERRUPTIBLE);
}

long
op_requeue(u32 uaddr1, unsigned flags, u32 uaddr2, int n_wake, int n_requeue,
	   const u32 *expected, bool pi)
{
	if (pi)
		if (const int err = requeue_pi_precheck(uaddr1, uaddr2, n_wake))
			return err;
	requeue_call c = {};
	c.uaddr1 = uaddr1;
	c.uaddr2 = uaddr2;
	c.n_wake = n_wake;
	c.n_requeue = n_requeue;
	c.expected = expected;
	c.shared = flags & FLAGS_SHARED;
	c.pi = pi;
	long result;
	for (bool again = true; again;)
		result = requeue_once(&c, &again);
	pi_record_put(c.record);
	return result;
}

long
op_wait_requeue_pi(u32 uaddr, unsigned flags, u32 val, const ktime_t *abs_time, u32 uaddr2)
{
	if (uaddr == uaddr2)
		return -EINVAL;
	const bool shared = flags & FLAGS_SHARED;
	hrtimer_sleep_record sleeper;
	hrtimer_sleep_record *timeout = nullptr;
	if (abs_time) {
		timeout = &sleeper;
		sleeper_setup(timeout, flags, *abs_time, true);
	}
	rt_mutex_wait_entry rt_waiter;
	rb_clear_node(&rt_waiter.tree_node);
	rb_clear_node(&rt_waiter.pi_node);
	rt_waiter.task = nullptr;
	rt_waiter.lock = nullptr;
	rt_waiter.prio = 0;

	task_struct *self = get_current();
	futex_ident ident2, ident1;
	waiter w;
	bucket *b;
	long result = key_get(uaddr2, shared, &ident2, true);
	if (result)
		goto out;
	waiter_init(&w, FUTEX_BITSET_MATCH_ANY);
	w.rt_waiter = &rt_waiter;
	w.requeue_target = &ident2;
	result = wait_prepare(uaddr, flags, val, &w, &b);
	if (result)
		goto out_ident2;
	if (ident_equal(&w.ident, &ident2)) {
		if (shared)
			key_drop_refs(&w.ident);
		result = -EINVAL;
		goto out_ident2;
	}
	ident1 = w.ident;

	queue_and_sleep(b, &w, timeout);

	if (ident_equal(&w.ident, &ident1)) {
		// Never requeued: a timeout, a signal or a spurious wake-up.
		if (w.lock_ptr) {
			if (bucket_of_lock(w.lock_ptr) != b)
				warn_slowpath_null(source, __LINE__);
			plist_node_del(&w.node, &bucket_of_lock(w.lock_ptr)->chain);
			w.lock_ptr = nullptr;
		}
		if (timeout && !timeout->task)
			result = -ETIMEDOUT;
		else if (signal_pending(self))
			result = -ERESTARTNOINTR;
		else
			result = -EAGAIN;
	} else if (!w.rt_waiter) {
		// The requeue gave it the lock already.
		if (w.pi_record && w.pi_record->owner != self)
			result = pi_owner_fixup(uaddr2, &w, self);
		pi_record_put(w.pi_record);
		w.pi_record = nullptr;
		w.lock_ptr = nullptr;
	} else {
		if (!w.pi_record) {
			warn_slowpath_null(source, __LINE__);
			result = -EINVAL;
		} else {
			result = rt_mutex_proxy_finish(&w.pi_record->pi_mutex, timeout, &rt_waiter);
			const int fixed = fixup_owner(uaddr2, &w, result == 0);
			if (fixed)
				result = fixed < 0 ? fixed : 0;
			if (result == -EFAULT &&
			    rt_mutex_owner(&w.pi_record->pi_mutex) == pi_of(self))
				rt_mutex_unlock(&w.pi_record->pi_mutex);
		}
		if (w.lock_ptr && !plist_node_empty(&w.node))
			plist_node_del(&w.node, &bucket_of_lock(w.lock_ptr)->chain);
		w.lock_ptr = nullptr;
		pi_record_put(w.pi_record);
		w.pi_record = nullptr;
	}
	if (result == -EINTR)
		result = -EAGAIN;
	if (shared)
		key_drop_refs(&w.ident);
out_ident2:
	if (shared)
		key_drop_refs(&ident2);
out:
	if (timeout)
		hrtimer_cancel(&timeout->timer);
	return result;
}

} // namespace kernel::futex

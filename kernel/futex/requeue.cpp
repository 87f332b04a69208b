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
	const bool shared = flags & FLAGS_SHARED;
	if (pi)
		if (const int err = requeue_pi_precheck(uaddr1, uaddr2, n_wake))
			return err;
	futex_pi_record *record = nullptr;
	futex_ident ident1, ident2;
	bucket *b1, *b2;
	long result;
	int count, moved;
retry:
	count = 0;
	moved = 0;
	result = key_get(uaddr1, shared, &ident1, false);
	if (result)
		return result;
	result = key_get(uaddr2, shared, &ident2, pi);
	if (result) {
		if (shared)
			key_drop_refs(&ident1);
		return result;
	}
	if (pi && ident_equal(&ident1, &ident2)) {
		result = -EINVAL;
		goto out_idents;
	}
retry_private:
	b1 = bucket_of(&ident1);
	b2 = bucket_of(&ident2);
	if (expected) {
		u32 value;
		if (read_inatomic(&value, uaddr1)) {
			result = read_user(&value, uaddr1);
			if (result)
				goto out_idents;
			if (!shared)
				goto retry_private;
			drop_pair(shared, &ident1, &ident2);
			goto retry;
		}
		if (value != *expected) {
			result = -EAGAIN;
			goto out_idents;
		}
	}
	if (pi) {
		waiter *granted = nullptr;
		result = requeue_pi_top_waiter(uaddr2, b1, b2, &ident1, &ident2, &record,
					       n_requeue != 0, &granted);
		if (result == 1) {
			count = 1;
			moved++;
			// The rest wait on the new owner's rt_mutex.
			const u32 tid = task_tid(granted->task);
			waiter *other = bucket_find(b2, &ident2);
			result = other ? attach_pi_state(tid, other->pi_record, &record)
				       : attach_owner(tid, &ident2, &record);
		}
		if (result == -EFAULT || result == -EAGAIN)
			drop_moved(shared, &ident1, moved);
		if (result == -EFAULT) {
			drop_pair(shared, &ident1, &ident2);
			result = fault_in_writeable(uaddr2);
			if (result)
				goto out_record;
			goto retry;
		}
		if (result == -EAGAIN) {
			drop_pair(shared, &ident1, &ident2);
			(void)_cond_resched();
			goto retry;
		}
		if (result < 0)
			goto out_moved;
		result = 0;
	}
	{
		prio_list_node *node, *next;
		list_for_each_entry_safe(node, next, &b1->chain.node_list, node_list) {
			if (count - n_wake >= n_requeue)
				break;
			waiter *w = container_of(node, waiter, node);
			if (!ident_equal(&w->ident, &ident1))
				continue;
			if (w->pi_record || pi != (w->rt_waiter != nullptr)) {
				result = -EINVAL;
				break;
			}
			if (++count <= n_wake && !pi) {
				wake_one(w);
				continue;
			}
			if (pi) {
				if (!record || !ident_equal(w->requeue_target, &ident2)) {
					result = -EINVAL;
					break;
				}
				pi_record_get(record);
				w->pi_record = record;
				const int taken = rt_mutex_proxy_enqueue(&record->pi_mutex,
									 w->rt_waiter, pi_of(w->task));
				if (taken == 1) {
					requeue_pi_wake_owner(w, &ident2, b2);
					moved++;
					continue;
				}
				if (taken < 0) {
					w->pi_record = nullptr;
					pi_record_put(record);
					result = taken;
					break;
				}
			}
			requeue_waiter(w, b1, b2, &ident2);
			moved++;
		}
	}
out_moved:
	drop_moved(shared, &ident1, moved);
out_idents:
	drop_pair(shared, &ident1, &ident2);
out_record:
	pi_record_put(record);
	return result ? result : count;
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

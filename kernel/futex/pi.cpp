// Priority-inheritance futexes. The word holds the owner's TID; while nobody contends, user
// space locks and unlocks it with atomic operations alone. The first contender enters the
// kernel, sets the waiters bit (so that the owner's unlock must come here too) and creates a
// PI record whose rt_mutex is held on the owner's behalf; every waiter then blocks on that
// rt_mutex, so the owner runs at the priority of its strongest waiter until it unlocks.
//
// The word is always changed before the kernel's PI state; a fault in between leaves the
// state untouched, and the operation resolves the fault and retries.
#include <kernel/errno.h>
#include <kernel/irq/irqflags.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/cond_resched.h>
#include <kernel/sched/pid.h>
#include <kernel/sched/sched.h>

#include "futex_internal.h"

namespace kernel::futex {

namespace {

futex_pi_record *
spare_take()
{
	task_struct *task = get_current();
	futex_pi_record *record = task->pi_state_cache;
	if (!record)
		warn_slowpath_null(source, __LINE__);
	task->pi_state_cache = nullptr;
	return record;
}

void
owner_list_add(futex_pi_record *record, task_struct *owner)
{
	irq_guard guard;
	if (!list_empty(&record->owner_link))
		warn_slowpath_null(source, __LINE__);
	list_add(&record->owner_link, &owner->pi_state_list);
	record->owner = owner;
}

void
owner_list_del(futex_pi_record *record)
{
	irq_guard guard;
	if (list_empty(&record->owner_link))
		warn_slowpath_null(source, __LINE__);
	list_del_init(&record->owner_link);
}

// Off its bucket (unless a requeue already took it off as the new owner) and without its
// PI record reference.
void
unqueue_pi(waiter *w)
{
	if (w->lock_ptr && !plist_node_empty(&w->node))
		plist_node_del(&w->node, &bucket_of_lock(w->lock_ptr)->chain);
	w->lock_ptr = nullptr;
	pi_record_put(w->pi_record);
	w->pi_record = nullptr;
}

// The new owner of a futex whose waiters are in the kernel: the top waiter of its rt_mutex,
// or when none blocks on it yet, the waiter found in the bucket.
task_struct *
next_owner(futex_pi_record *record, waiter *top)
{
	rt_pi_task *next = rt_mutex_next_owner_task(&record->pi_mutex);
	return next && next->task ? next->task : top->task;
}

// Hands the futex to the next waiter: the word first, then the record, then the rt_mutex.
int
wake_futex_pi(u32 uaddr, u32 uval, waiter *top)
{
	futex_pi_record *record = top->pi_record;
	task_struct *self = get_current();
	if (!record || record->owner != self)
		return -EINVAL;
	task_struct *new_owner = next_owner(record, top);
	const u32 new_value = task_tid(new_owner) | FUTEX_WAITERS;
	u32 found;
	if (cmpxchg_user(&found, uaddr, uval, new_value))
		return -EFAULT;
	if (found != uval)
		// A waiter set the waiters bit since the word was read: look again.
		return (found & FUTEX_TID_MASK) == uval ? -EAGAIN : -EINVAL;
	owner_list_del(record);
	owner_list_add(record, new_owner);
	rt_mutex_unlock(&record->pi_mutex);
	return 0;
}

} // namespace

rt_pi_task *
pi_of(task_struct *task)
{
	if (!task->pi.task)
		task->pi.task = task;
	return &task->pi;
}

u32
task_tid(task_struct *task)
{
	return u32(task_pid_vnr(task)) & FUTEX_TID_MASK;
}

int
pi_record_refill()
{
	task_struct *task = get_current();
	if (task->pi_state_cache)
		return 0;
	auto *record = static_cast<futex_pi_record *>(kzalloc(sizeof(futex_pi_record), GFP_KERNEL));
	if (!record)
		return -ENOMEM;
	list_init(&record->owner_link);
	record->ref_count = 1;
	task->pi_state_cache = record;
	return 0;
}

void
pi_record_get(futex_pi_record *record)
{
	record->ref_count++;
}

void
pi_record_put(futex_pi_record *record)
{
	if (!record || --record->ref_count)
		return;
	if (task_struct *owner = record->owner) {
		{
			irq_guard guard;
			list_del_init(&record->owner_link);
		}
		rt_mutex_release_owner(&record->pi_mutex, pi_of(owner));
	}
	task_struct *task = get_current();
	if (task->pi_state_cache) {
		kfree(record);
		return;
	}
	record->owner = nullptr;
	record->ref_count = 1;
	task->pi_state_cache = record;
}

int
attach_pi_state(u32 uval, futex_pi_record *record, futex_pi_record **out)
{
	if (!record)
		return -EINVAL;
	const u32 tid = uval & FUTEX_TID_MASK;
	if (uval & FUTEX_OWNER_DIED) {
		// The kernel released a dead owner's lock: the word names nobody or the heir.
		if (!record->owner) {
			if (tid)
				return -EINVAL;
		} else if (tid && tid != task_tid(record->owner)) {
			return -EINVAL;
		}
	} else if (!record->owner || tid != task_tid(record->owner)) {
		return -EINVAL;
	}
	pi_record_get(record);
	*out = record;
	return 0;
}

int
attach_owner(u32 uval, const futex_ident *ident, futex_pi_record **out)
{
	const u32 tid = uval & FUTEX_TID_MASK;
	if (!tid)
		return -ESRCH;
	task_struct *owner = task_lookup_by_local_pid(int(tid));
	if (!owner)
		return -ESRCH;
	if (!owner->mm)
		return -EPERM;
	if (owner->task_flags & TF_EXITING)
		// Once its exit released its PI state nothing can be attached to it; until then
		// the caller tries again.
		return (owner->task_flags & TF_EXIT_PI_DONE) ? -ESRCH : -EAGAIN;
	futex_pi_record *record = spare_take();
	if (!record)
		return -ENOMEM;
	rt_mutex_init_owned(&record->pi_mutex, pi_of(owner));
	record->ident = *ident;
	list_init(&record->owner_link);
	owner_list_add(record, owner);
	*out = record;
	return 0;
}

int
lock_pi_try(u32 uaddr, bucket *b, const futex_ident *ident, futex_pi_record **record,
	    task_struct *task, bool set_waiters)
{
	u32 uval;
	if (read_inatomic(&uval, uaddr))
		return -EFAULT;
	const u32 tid = task_tid(task);
	if ((uval & FUTEX_TID_MASK) == tid)
		return -EDEADLK;
	if (waiter *top = bucket_find(b, ident))
		return attach_pi_state(uval, top->pi_record, record);
	u32 found;
	if (!(uval & FUTEX_TID_MASK)) {
		u32 new_value = (uval & FUTEX_OWNER_DIED) | tid;
		if (set_waiters)
			new_value |= FUTEX_WAITERS;
		if (const int err = cmpxchg_user(&found, uaddr, uval, new_value))
			return err;
		return found == uval ? 1 : -EAGAIN;
	}
	if (const int err = cmpxchg_user(&found, uaddr, uval, uval | FUTEX_WAITERS))
		return err;
	if (found != uval)
		return -EAGAIN;
	return attach_owner(uval, ident, record);
}

int
pi_owner_fixup(u32 uaddr, waiter *w, task_struct *new_owner)
{
	futex_pi_record *record = w->pi_record;
	task_struct *old_owner = record->owner;
	u32 new_tid = task_tid(new_owner) | FUTEX_WAITERS;
	if (!old_owner)
		new_tid |= FUTEX_OWNER_DIED;
	for (;;) {
		u32 uval;
		bool faulted = read_inatomic(&uval, uaddr) != 0;
		while (!faulted) {
			u32 found;
			if (cmpxchg_user(&found, uaddr, uval, (uval & FUTEX_OWNER_DIED) | new_tid)) {
				faulted = true;
				break;
			}
			if (found == uval)
				break;
			uval = found;
		}
		if (!faulted)
			break;
		const int err = fault_in_writeable(uaddr);
		// Whoever changed the owner meanwhile has fixed the word as well.
		if (record->owner != old_owner)
			return 0;
		if (err)
			return err;
	}
	if (record->owner)
		owner_list_del(record);
	owner_list_add(record, new_owner);
	return 0;
}

int
fixup_owner(u32 uaddr, waiter *w, int locked)
{
	futex_pi_record *record = w->pi_record;
	task_struct *self = get_current();
	int result = 0;
	if (locked) {
		if (record->owner != self)
			result = pi_owner_fixup(uaddr, w, self);
		return result ? result : 1;
	}
	if (record->owner == self) {
		// The record says the caller owns it, the rt_mutex disagrees: the lock was
		// handed on meanwhile, unless it can be had after all.
		if (rt_mutex_trylock(&record->pi_mutex))
			return 1;
		rt_pi_task *owner = rt_mutex_owner(&record->pi_mutex);
		if (!owner)
			owner = rt_mutex_next_owner_task(&record->pi_mutex);
		if (owner && owner->task)
			result = pi_owner_fixup(uaddr, w, owner->task);
		return result;
	}
	if (rt_mutex_owner(&record->pi_mutex) == pi_of(self))
		printk(KERN_ERR "fixup_owner: ret = %d pi-mutex: %p pi-state %p\n", result,
		       static_cast<void *>(rt_mutex_owner(&record->pi_mutex)),
		       static_cast<void *>(record));
	return result;
}

long
op_lock_pi(u32 uaddr, unsigned flags, const ktime_t *abs_time, bool try_lock)
{
	if (pi_record_refill())
		return -ENOMEM;
	const bool shared = flags & FLAGS_SHARED;
	hrtimer_sleep_record sleeper;
	hrtimer_sleep_record *timeout = nullptr;
	if (abs_time) {
		timeout = &sleeper;
		sleeper_setup(timeout, FLAGS_CLOCKRT, *abs_time, false);
	}
	task_struct *self = get_current();
	waiter w;
	waiter_init(&w, FUTEX_BITSET_MATCH_ANY);
	long result;
	int fixed;
	bucket *b;
retry:
	result = key_get(uaddr, shared, &w.ident, true);
	if (result)
		goto out;
retry_private:
	b = bucket_of(&w.ident);
	result = lock_pi_try(uaddr, b, &w.ident, &w.pi_record, self, false);
	if (result) {
		if (result == 1) {
			result = 0;
			goto out_ident;
		}
		if (result == -EFAULT) {
			result = fault_in_writeable(uaddr);
			if (result)
				goto out_ident;
			if (!shared)
				goto retry_private;
			key_drop_refs(&w.ident);
			goto retry;
		}
		if (result == -EAGAIN) {
			// The owner is exiting or the word changed: let it get on, then look again.
			if (shared)
				key_drop_refs(&w.ident);
			(void)_cond_resched();
			goto retry;
		}
		goto out_ident;
	}

	queue(b, &w);
	if (try_lock)
		result = rt_mutex_trylock(&w.pi_record->pi_mutex) ? 0 : -EAGAIN;
	else
		result = rt_mutex_lock_timed(&w.pi_record->pi_mutex, timeout);
	fixed = fixup_owner(uaddr, &w, result == 0);
	if (fixed)
		result = fixed < 0 ? fixed : 0;
	if (result && rt_mutex_owner(&w.pi_record->pi_mutex) == pi_of(self))
		rt_mutex_unlock(&w.pi_record->pi_mutex);
	unqueue_pi(&w);
out_ident:
	if (shared)
		key_drop_refs(&w.ident);
out:
	if (timeout)
		hrtimer_cancel(&timeout->timer);
	return result == -EINTR ? -ERESTARTNOINTR : result;
}

long
op_unlock_pi(u32 uaddr, unsigned flags)
{
	const bool shared = flags & FLAGS_SHARED;
	task_struct *self = get_current();
	for (;;) {
		u32 uval;
		if (read_user(&uval, uaddr))
			return -EFAULT;
		if ((uval & FUTEX_TID_MASK) != task_tid(self))
			return -EPERM;
		futex_ident ident;
		if (const int err = key_get(uaddr, shared, &ident, true))
			return err;
		bucket *b = bucket_of(&ident);
		long result;
		waiter *top = bucket_find(b, &ident);
		if (top) {
			result = wake_futex_pi(uaddr, uval, top);
		} else {
			u32 found;
			result = cmpxchg_user(&found, uaddr, uval, 0);
			// A word user space changed meanwhile is user space's to handle.
			if (!result && found != uval)
				result = -EAGAIN;
		}
		if (shared)
			key_drop_refs(&ident);
		if (result == -EFAULT) {
			if (const int err = fault_in_writeable(uaddr))
				return err;
			continue;
		}
		if (result == -EAGAIN && top)
			continue;
		return result;
	}
}

} // namespace kernel::futex

namespace kernel {

void
futex_exit_pi_states(task_struct *task)
{
	// The spare record goes with the address space; a PI operation after an exec makes
	// a new one.
	kfree(task->pi_state_cache);
	task->pi_state_cache = nullptr;
	if (!futex_atomic_enabled)
		return;
	// Each record is handed to its top waiter, who rewrites the word with its own TID and
	// the owner-died bit.
	while (!list_empty(&task->pi_state_list)) {
		futex_pi_record *record =
			list_first_entry(&task->pi_state_list, futex_pi_record, owner_link);
		if (record->owner != task)
			warn_slowpath_null(futex::source, __LINE__);
		{
			irq_guard guard;
			list_del_init(&record->owner_link);
			record->owner = nullptr;
		}
		rt_mutex_unlock(&record->pi_mutex);
	}
}

} // namespace kernel

// Priority-inheriting mutexes.
//
// Every lock keeps its waiters in a tree ordered by priority with the top waiter cached;
// every task (its rt_pi_task record) keeps the top waiters of the locks it owns in a tree of
// its own, and its effective priority is the stronger of its normal priority and that tree's
// top. Blocking on a lock may change the owner's priority, and if the owner is blocked in
// turn, the change travels down the chain (rt_mutex_chain_walk), re-checking each link,
// because locks are taken and released between the steps. On one processor interrupt-
// disabled sections stand in for the locks of the lock and of each task. The owner word's
// bit 0 (has waiters) sends every locker and unlocker to the slow path.
#include <kernel/errno.h>
#include <kernel/irq/irqflags.h>
#include <kernel/locking/rtmutex.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/sched_core.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/sched/task_ident.h>
#include <kernel/time/hrtimer.h>

#include "waiters.h"

namespace kernel {

int max_lock_depth = 1024;

namespace {

constexpr int boot_prio = 120;
rt_pi_task boot_pi = {nullptr, boot_prio, boot_prio, nullptr, 0, {nullptr}, nullptr};
int reported_depth;

// A task's record reads its priorities and deadline from the task itself, which the
// scheduler keeps; only a record without a task (the boot context) keeps its own.
int
pi_prio(const rt_pi_task *pi)
{
	return pi->task ? pi->task->prio : pi->prio;
}

int
pi_normal_prio(const rt_pi_task *pi)
{
	return pi->task ? pi->task->normal_prio : pi->normal_prio;
}

u64
pi_deadline(const rt_pi_task *pi)
{
	return pi->task ? pi->task->dl.deadline : pi->deadline;
}

// A goes before B: a stronger priority, or the earlier deadline among deadline priorities.
// Equal entries keep their arrival order.
bool
entry_before(const rt_mutex_wait_entry *a, const rt_mutex_wait_entry *b)
{
	if (a->prio < b->prio)
		return true;
	return a->prio < 0 && pi_deadline(a->task) < pi_deadline(b->task);
}

rt_mutex_wait_entry *
from_tree(rbtree_node *node)
{
	return node ? container_of(node, rt_mutex_wait_entry, tree_node) : nullptr;
}

rt_mutex_wait_entry *
from_pi(rbtree_node *node)
{
	return node ? container_of(node, rt_mutex_wait_entry, pi_node) : nullptr;
}

// The two trees differ only in the node they link.
struct waiter_tree {
	rb_root *root;
	rbtree_node **leftmost;
	rbtree_node rt_mutex_wait_entry::*member;
	rt_mutex_wait_entry *(*entry_of)(rbtree_node *node);
};

waiter_tree
lock_tree(rt_mutex *lock)
{
	return {&lock->waiters, &lock->leftmost, &rt_mutex_wait_entry::tree_node, from_tree};
}

waiter_tree
pi_tree(rt_pi_task *pi)
{
	return {&pi->pi_waiters, &pi->pi_leftmost, &rt_mutex_wait_entry::pi_node, from_pi};
}

rbtree_node *
node_of(const waiter_tree &t, rt_mutex_wait_entry *e)
{
	return &(e->*t.member);
}

void
tree_insert(const waiter_tree &t, rt_mutex_wait_entry *e)
{
	rbtree_node **link = &t.root->node;
	rbtree_node *parent = nullptr;
	bool leftmost = true;
	while (*link) {
		parent = *link;
		if (entry_before(e, t.entry_of(parent))) {
			link = &parent->left;
		} else {
			link = &parent->right;
			leftmost = false;
		}
	}
	rbtree_node *node = node_of(t, e);
	rb_link_node(node, parent, link);
	rb_insert_color(node, t.root);
	if (leftmost)
		*t.leftmost = node;
}

void
tree_erase(const waiter_tree &t, rt_mutex_wait_entry *e)
{
	rbtree_node *node = node_of(t, e);
	if (rb_empty_node(node))
		return;
	if (*t.leftmost == node)
		*t.leftmost = rb_next(node);
	rb_erase(node, t.root);
	rb_clear_node(node);
}

rt_mutex_wait_entry *
top_waiter(rt_mutex *lock)
{
	return from_tree(lock->leftmost);
}

rt_mutex_wait_entry *
pi_top(rt_pi_task *pi)
{
	return from_pi(pi->pi_leftmost);
}

bool
has_waiters(rt_mutex *lock)
{
	return lock->leftmost != nullptr;
}

void
owner_set_flag(rt_mutex *lock)
{
	__atomic_fetch_or(&lock->owner, RT_MUTEX_HAS_WAITERS, __ATOMIC_SEQ_CST);
}

void
owner_store(rt_mutex *lock, rt_pi_task *owner, bool waiters)
{
	__atomic_store_n(&lock->owner,
			 reinterpret_cast<uintptr_t>(owner) | (waiters ? RT_MUTEX_HAS_WAITERS : 0),
			 __ATOMIC_SEQ_CST);
}

bool
owner_cmpxchg(rt_mutex *lock, uintptr_t expected, uintptr_t desired)
{
	return __atomic_compare_exchange_n(&lock->owner, &expected, desired, false,
					   __ATOMIC_SEQ_CST, __ATOMIC_RELAXED);
}

void
clear_flag_when_empty(rt_mutex *lock)
{
	if (!has_waiters(lock))
		__atomic_fetch_and(&lock->owner, ~RT_MUTEX_HAS_WAITERS, __ATOMIC_SEQ_CST);
}

void
pi_get(rt_pi_task *pi)
{
	locking::task_get(pi->task);
}

void
pi_put(rt_pi_task *pi)
{
	locking::task_put(pi->task);
}

// Recomputes the task's effective priority from its own and its top waiter's.
void
reprio(rt_pi_task *pi)
{
	int prio = pi_normal_prio(pi);
	if (rt_mutex_wait_entry *top = pi_top(pi); top && top->prio < prio)
		prio = top->prio;
	if (prio == pi_prio(pi) && prio >= 0)
		return;
	pi->prio = prio;
	if (pi->task)
		sched_pi_setprio(pi->task, prio);
}

rt_mutex *
blocked_lock(rt_pi_task *pi)
{
	return pi->pi_blocked_on ? pi->pi_blocked_on->lock : nullptr;
}

void
report_depth(rt_pi_task *top_task)
{
	if (max_lock_depth == reported_depth)
		return;
	reported_depth = max_lock_depth;
	task_struct *t = top_task->task;
	const char *comm = t ? task_comm(t) : "swapper";
	int pid = t ? __task_pid_nr_ns(t, PIDTYPE_PID, nullptr) : 0;
	printk(KERN_WARNING "Maximum lock depth %d reached task: %s (%d)\n", max_lock_depth, comm,
	       pid);
}

// Follows the chain from task (a reference on it is held; every exit drops it), which owns
// a lock whose top waiter changed and waits itself for next_lock.
int
rt_mutex_chain_walk(rt_pi_task *task, rt_mutex_walk mode, rt_mutex *orig_lock,
		    rt_mutex *next_lock, rt_mutex_wait_entry *orig_waiter, rt_pi_task *top_task)
{
	bool minimal = mode == rt_mutex_walk::minimal;
	rt_mutex_wait_entry *top = orig_waiter;
	for (int depth = 1;; depth++) {
		if (depth > max_lock_depth) {
			report_depth(top_task);
			pi_put(task);
			return -EDEADLK;
		}
		u32 flags = local_irq_save();
		rt_mutex_wait_entry *e = task->pi_blocked_on;
		bool requeue = true;
		// The chain changed meanwhile: whoever changed it walks on.
		if (!e || (orig_waiter && !rt_mutex_owner(orig_lock)) || e->lock != next_lock)
			goto stop;
		if (top) {
			if (!pi_top(task))
				goto stop;
			if (pi_top(task) != top) {
				if (minimal)
					goto stop;
				requeue = false;
			}
		}
		if (e->prio == pi_prio(task)) {
			if (minimal)
				goto stop;
			requeue = false;
		}
		{
			rt_mutex *l = e->lock;
			if (l == orig_lock || rt_mutex_owner(l) == top_task) {
				local_irq_restore(flags);
				pi_put(task);
				return -EDEADLK;
			}
			if (!requeue) {
				local_irq_restore(flags);
				pi_put(task);
				rt_pi_task *owner = rt_mutex_owner(l);
				if (!owner)
					return 0;
				task = owner;
				pi_get(task);
				next_lock = blocked_lock(task);
				top = top_waiter(l);
				if (!next_lock) {
					pi_put(task);
					return 0;
				}
				continue;
			}
			rt_mutex_wait_entry *old_top = top_waiter(l);
			tree_erase(lock_tree(l), e);
			e->prio = pi_prio(task);
			tree_insert(lock_tree(l), e);
			local_irq_restore(flags);
			pi_put(task);

			rt_pi_task *owner = rt_mutex_owner(l);
			if (!owner) {
				// The lock is free: a new top waiter may take it now.
				if (top_waiter(l) != old_top)
					locking::wake(top_waiter(l)->task->task);
				return 0;
			}
			task = owner;
			pi_get(task);
			flags = local_irq_save();
			if (e == top_waiter(l)) {
				tree_erase(pi_tree(task), old_top);
				tree_insert(pi_tree(task), e);
				reprio(task);
			} else if (e == old_top) {
				tree_erase(pi_tree(task), e);
				e = top_waiter(l);
				tree_insert(pi_tree(task), e);
				reprio(task);
			}
			next_lock = blocked_lock(task);
			top = top_waiter(l);
			local_irq_restore(flags);
			if (!next_lock || (minimal && e != top)) {
				pi_put(task);
				return 0;
			}
			continue;
		}
	stop:
		local_irq_restore(flags);
		pi_put(task);
		return 0;
	}
}

int
wait_loop(rt_mutex *lock, long state, hrtimer_sleep_record *sleeper, rt_mutex_wait_entry *entry)
{
	for (;;) {
		if (rt_mutex_try_take(lock, entry->task, entry))
			return 0;
		if (state == TASK_INTERRUPTIBLE) {
			int result = 0;
			task_struct *t = get_current();
			if (signal_pending(t))
				result = -EINTR;
			if (sleeper && !sleeper->task)
				result = -ETIMEDOUT;
			if (result)
				return result;
		}
		schedule_preempt_off();
		set_current_state(state);
	}
}

bool
entry_queued(rt_mutex_wait_entry *entry)
{
	return !rb_empty_node(&entry->tree_node);
}

void
entry_init(rt_mutex_wait_entry *entry)
{
	rb_clear_node(&entry->tree_node);
	rb_clear_node(&entry->pi_node);
	entry->task = nullptr;
	entry->lock = nullptr;
	entry->prio = 0;
}

int
slow_lock(rt_mutex *lock, long state, hrtimer_sleep_record *sleeper, rt_mutex_walk mode)
{
	rt_pi_task *self = rt_pi_current();
	if (rt_mutex_try_take(lock, self, nullptr))
		return 0;
	set_current_state(state);
	if (sleeper) {
		hrtimer_start_range_ns(&sleeper->timer, hrtimer_get_softexpires(&sleeper->timer), 0,
				       HRTIMER_MODE_ABS);
		if (!hrtimer_active(&sleeper->timer))
			sleeper->task = nullptr;
	}
	rt_mutex_wait_entry entry;
	entry_init(&entry);
	int result = rt_mutex_block_on(lock, &entry, self, mode);
	if (result == 0)
		result = wait_loop(lock, state, sleeper, &entry);
	set_current_state(TASK_RUNNING);
	// Only a queued entry is taken out again: a self-deadlock never queued it.
	if (result && entry_queued(&entry))
		rt_mutex_remove_waiter(lock, &entry);
	clear_flag_when_empty(lock);
	if (sleeper)
		hrtimer_cancel(&sleeper->timer);
	return result;
}

int
lock_common(rt_mutex *lock, long state, hrtimer_sleep_record *sleeper)
{
	if (owner_cmpxchg(lock, 0, reinterpret_cast<uintptr_t>(rt_pi_current())))
		return 0;
	return slow_lock(lock, state, sleeper, rt_mutex_walk::minimal);
}

void
slow_unlock(rt_mutex *lock, rt_pi_task *self)
{
	uintptr_t me = reinterpret_cast<uintptr_t>(self);
	while (!has_waiters(lock)) {
		// A locker may set the flag meanwhile; then look again.
		owner_store(lock, self, false);
		if (owner_cmpxchg(lock, me, 0))
			return;
	}
	task_struct *wake;
	{
		irq_guard guard;
		rt_mutex_wait_entry *top = top_waiter(lock);
		tree_erase(pi_tree(self), top);
		// No owner, waiters present: nobody takes the fast path, and the woken waiter
		// must still win rt_mutex_try_take.
		__atomic_store_n(&lock->owner, RT_MUTEX_HAS_WAITERS, __ATOMIC_SEQ_CST);
		wake = top->task->task;
	}
	locking::wake(wake);
	irq_guard guard;
	reprio(self);
}

} // namespace

void
rt_pi_task_init(rt_pi_task *pi, task_struct *task, int prio)
{
	pi->task = task;
	pi->prio = prio;
	pi->normal_prio = prio;
	pi->deadline = 0;
	pi->pi_waiters.node = nullptr;
	pi->pi_leftmost = nullptr;
	pi->pi_blocked_on = nullptr;
}

rt_pi_task *
rt_pi_current()
{
	task_struct *task = get_current();
	if (!task)
		return &boot_pi;
	// A record that was never bound (the boot task's, a bare thread's) is bound on first
	// use, so that it reads the task's own priorities.
	if (!task->pi.task)
		task->pi.task = task;
	return &task->pi;
}

void
__rt_mutex_init(rt_mutex *lock, const char *)
{
	lock->waiters.node = nullptr;
	lock->leftmost = nullptr;
	lock->owner = 0;
}

void
rt_mutex_destroy(rt_mutex *lock)
{
	if (rt_mutex_is_locked(lock))
		warn_slowpath_null("kernel/locking/rtmutex", 1545);
}

bool
rt_mutex_try_take(rt_mutex *lock, rt_pi_task *task, rt_mutex_wait_entry *entry)
{
	owner_set_flag(lock);
	if (rt_mutex_owner(lock))
		return false;
	if (entry) {
		if (top_waiter(lock) != entry)
			return false;
		tree_erase(lock_tree(lock), entry);
	} else if (has_waiters(lock)) {
		// An equal priority loses to the queued waiter.
		if (pi_prio(task) >= top_waiter(lock)->prio)
			return false;
	} else {
		owner_store(lock, task, false);
		return true;
	}
	{
		irq_guard guard;
		task->pi_blocked_on = nullptr;
		if (has_waiters(lock))
			tree_insert(pi_tree(task), top_waiter(lock));
	}
	owner_store(lock, task, has_waiters(lock));
	return true;
}

int
rt_mutex_block_on(rt_mutex *lock, rt_mutex_wait_entry *entry, rt_pi_task *task,
		  rt_mutex_walk mode)
{
	if (rt_mutex_owner(lock) == task)
		return -EDEADLK;
	rt_mutex_wait_entry *old_top;
	{
		irq_guard guard;
		reprio(task);
		rb_clear_node(&entry->tree_node);
		rb_clear_node(&entry->pi_node);
		entry->task = task;
		entry->lock = lock;
		entry->prio = pi_prio(task);
		old_top = top_waiter(lock);
		tree_insert(lock_tree(lock), entry);
		task->pi_blocked_on = entry;
	}
	rt_pi_task *owner = rt_mutex_owner(lock);
	if (!owner)
		return 0;
	bool walk = false;
	rt_mutex *next_lock;
	{
		irq_guard guard;
		if (top_waiter(lock) == entry) {
			if (old_top)
				tree_erase(pi_tree(owner), old_top);
			tree_insert(pi_tree(owner), entry);
			reprio(owner);
			walk = owner->pi_blocked_on != nullptr;
		} else {
			walk = mode == rt_mutex_walk::full;
		}
		next_lock = blocked_lock(owner);
	}
	if (!walk || !next_lock)
		return 0;
	pi_get(owner);
	return rt_mutex_chain_walk(owner, mode, lock, next_lock, entry, task);
}

void
rt_mutex_remove_waiter(rt_mutex *lock, rt_mutex_wait_entry *entry)
{
	rt_pi_task *owner;
	rt_mutex *next_lock;
	{
		irq_guard guard;
		bool was_top = top_waiter(lock) == entry;
		tree_erase(lock_tree(lock), entry);
		entry->task->pi_blocked_on = nullptr;
		owner = rt_mutex_owner(lock);
		if (!owner || !was_top)
			return;
		tree_erase(pi_tree(owner), entry);
		if (rt_mutex_wait_entry *top = top_waiter(lock))
			tree_insert(pi_tree(owner), top);
		reprio(owner);
		next_lock = blocked_lock(owner);
	}
	if (!next_lock)
		return;
	pi_get(owner);
	(void)rt_mutex_chain_walk(owner, rt_mutex_walk::minimal, lock, next_lock, nullptr,
				  entry->task);
}

void
rt_mutex_lock(rt_mutex *lock)
{
	(void)lock_common(lock, TASK_UNINTERRUPTIBLE, nullptr);
}

int
rt_mutex_lock_interruptible(rt_mutex *lock)
{
	return lock_common(lock, TASK_INTERRUPTIBLE, nullptr);
}

int
rt_mutex_timed_lock(rt_mutex *lock, hrtimer_sleep_record *sleeper)
{
	return lock_common(lock, TASK_INTERRUPTIBLE, sleeper);
}

int
rt_mutex_trylock(rt_mutex *lock)
{
	rt_pi_task *self = rt_pi_current();
	if (owner_cmpxchg(lock, 0, reinterpret_cast<uintptr_t>(self)))
		return 1;
	if (rt_mutex_owner(lock))
		return 0;
	bool taken = rt_mutex_try_take(lock, self, nullptr);
	clear_flag_when_empty(lock);
	return taken;
}

void
rt_mutex_unlock(rt_mutex *lock)
{
	rt_pi_task *self = rt_pi_current();
	if (owner_cmpxchg(lock, reinterpret_cast<uintptr_t>(self), 0))
		return;
	slow_unlock(lock, self);
}

task_struct *
rt_mutex_top_waiter_task(rt_pi_task *pi)
{
	rt_mutex_wait_entry *top = pi_top(pi);
	return top ? top->task->task : nullptr;
}

int
rt_mutex_effective_prio(rt_pi_task *pi, int prio)
{
	rt_mutex_wait_entry *top = pi_top(pi);
	return top && top->prio < prio ? top->prio : prio;
}

void
rt_mutex_reboost_owner(rt_pi_task *pi)
{
	rt_mutex *next_lock;
	{
		irq_guard guard;
		rt_mutex_wait_entry *e = pi->pi_blocked_on;
		if (!e || (e->prio == pi_prio(pi) && e->prio >= 0))
			return;
		next_lock = e->lock;
	}
	pi_get(pi);
	(void)rt_mutex_chain_walk(pi, rt_mutex_walk::minimal, nullptr, next_lock, nullptr, pi);
}

int
rt_mutex_lock_timed(rt_mutex *lock, hrtimer_sleep_record *sleeper)
{
	return slow_lock(lock, TASK_INTERRUPTIBLE, sleeper, rt_mutex_walk::full);
}

void
rt_mutex_init_owned(rt_mutex *lock, rt_pi_task *owner)
{
	__rt_mutex_init(lock, nullptr);
	owner_store(lock, owner, false);
}

void
rt_mutex_release_owner(rt_mutex *lock, rt_pi_task *)
{
	__atomic_store_n(&lock->owner, has_waiters(lock) ? RT_MUTEX_HAS_WAITERS : 0,
			 __ATOMIC_SEQ_CST);
}

int
rt_mutex_proxy_enqueue(rt_mutex *lock, rt_mutex_wait_entry *entry, rt_pi_task *task)
{
	if (rt_mutex_try_take(lock, task, nullptr))
		return 1;
	entry_init(entry);
	int result = rt_mutex_block_on(lock, entry, task, rt_mutex_walk::full);
	// Without an owner the waiter sorts it out itself.
	if (result && !rt_mutex_owner(lock))
		result = 0;
	if (result && entry_queued(entry))
		rt_mutex_remove_waiter(lock, entry);
	return result;
}

int
rt_mutex_proxy_finish(rt_mutex *lock, hrtimer_sleep_record *sleeper, rt_mutex_wait_entry *entry)
{
	set_current_state(TASK_INTERRUPTIBLE);
	int result = wait_loop(lock, TASK_INTERRUPTIBLE, sleeper, entry);
	set_current_state(TASK_RUNNING);
	if (result && entry_queued(entry))
		rt_mutex_remove_waiter(lock, entry);
	clear_flag_when_empty(lock);
	return result;
}

rt_pi_task *
rt_mutex_next_owner_task(rt_mutex *lock)
{
	rt_mutex_wait_entry *top = top_waiter(lock);
	return top ? top->task : nullptr;
}

} // namespace kernel

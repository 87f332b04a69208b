// Priority-inheriting mutexes: the owner runs at the priority of its strongest waiter, and
// the boost travels along chains of tasks blocked on each other's locks. Priorities follow
// the scheduler: a lower value is stronger, negative values are deadline priorities (then
// the earlier deadline is stronger).
//
// The lock works on each task's rt_pi_task record (the task's priority-inheritance state),
// which the scheduler keeps in the task record and hands out through task_pi_state; the
// boot context, which has no task record, has a record of its own.
#pragma once

#include <lib/lock_checks.h>
#include <kernel/types.h>
#include <lib/tree/rbtree.h>

namespace kernel {

struct task_struct;
struct rt_mutex;
struct rt_mutex_wait_entry;
struct hrtimer_sleep_record;

struct rt_pi_task {
	task_struct *task;		// null for the boot context
	int prio;			// effective priority
	int normal_prio;
	rt_mutex_wait_entry *pi_blocked_on;
	u64 deadline;
	rb_root pi_waiters;		// the top waiters of the locks this task owns
	rbtree_node *pi_leftmost;
};

struct rt_mutex {
	rb_root waiters;		// rt_mutex_wait_entry.tree_node, by priority
	rbtree_node *leftmost;		// the top waiter
	uintptr_t owner;		// rt_pi_task pointer | RT_MUTEX_HAS_WAITERS
};

constexpr uintptr_t RT_MUTEX_HAS_WAITERS = 1;

struct rt_mutex_wait_entry {
	rbtree_node tree_node;		// in the lock's tree
	rbtree_node pi_node;		// in the owner's tree while the top waiter
	rt_pi_task *task;
	rt_mutex *lock;
	int prio;
};

enum class rt_mutex_walk : int { minimal = 0, full = 1 };

// Sysctl "max_lock_depth": the longest chain a walk follows.
extern int max_lock_depth;

void rt_pi_task_init(rt_pi_task *pi, task_struct *task, int prio);
// The running task's record.
rt_pi_task *rt_pi_current();

void __rt_mutex_init(rt_mutex *lock, const char *name);
void rt_mutex_destroy(rt_mutex *lock);
// Take the lock (process context): uninterruptibly; 0 or -EINTR; 0, -EINTR or -ETIMEDOUT
// with an armed sleeper (null: no limit). Each may give -EDEADLK.
void rt_mutex_lock(rt_mutex *lock);
[[nodiscard]] int rt_mutex_lock_interruptible(rt_mutex *lock);
[[nodiscard]] int rt_mutex_timed_lock(rt_mutex *lock, hrtimer_sleep_record *sleeper);
// 1 when taken, else 0.
[[nodiscard]] int rt_mutex_trylock(rt_mutex *lock);
// Releases, wakes the top waiter and undoes the caller's boost.
void rt_mutex_unlock(rt_mutex *lock);

inline rt_pi_task *
rt_mutex_owner(const rt_mutex *lock)
{
	return reinterpret_cast<rt_pi_task *>(lock->owner & ~RT_MUTEX_HAS_WAITERS);
}

inline bool
rt_mutex_is_locked(const rt_mutex *lock)
{
	return rt_mutex_owner(lock) != nullptr;
}

// For functions that run under lock: reports when nobody owns it.
inline void
lock_assert_held(const rt_mutex *lock)
{
	if (!rt_mutex_is_locked(lock)) [[unlikely]]
		lock_report_not_held("rt_mutex", lock);
}

// The lock owned for the guard's scope (taken uninterruptibly).
class rt_mutex_guard {
public:
	explicit rt_mutex_guard(rt_mutex *lock) : lock_(lock) { rt_mutex_lock(lock_); }
	~rt_mutex_guard() { rt_mutex_unlock(lock_); }
	rt_mutex_guard(const rt_mutex_guard &) = delete;
	rt_mutex_guard &operator=(const rt_mutex_guard &) = delete;

private:
	rt_mutex *lock_;
};

// For the scheduler.
task_struct *rt_mutex_top_waiter_task(rt_pi_task *pi);
int rt_mutex_effective_prio(rt_pi_task *pi, int prio);
void rt_mutex_reboost_owner(rt_pi_task *pi);

// For the priority-inheritance futexes.
[[nodiscard]] int rt_mutex_lock_timed(rt_mutex *lock, hrtimer_sleep_record *sleeper);
void rt_mutex_init_owned(rt_mutex *lock, rt_pi_task *owner);
void rt_mutex_release_owner(rt_mutex *lock, rt_pi_task *owner);
[[nodiscard]] int rt_mutex_proxy_enqueue(rt_mutex *lock, rt_mutex_wait_entry *entry,
					 rt_pi_task *task);
[[nodiscard]] int rt_mutex_proxy_finish(rt_mutex *lock, hrtimer_sleep_record *sleeper,
					rt_mutex_wait_entry *entry);
rt_pi_task *rt_mutex_next_owner_task(rt_mutex *lock);

// The steps the sleeping paths are made of: one attempt to take the lock for task (entry
// null: not queued); queueing task's entry with the boost and chain walk it causes; and
// taking a waiter back out.
[[nodiscard]] bool rt_mutex_try_take(rt_mutex *lock, rt_pi_task *task, rt_mutex_wait_entry *entry);
[[nodiscard]] int rt_mutex_block_on(rt_mutex *lock, rt_mutex_wait_entry *entry, rt_pi_task *task,
				    rt_mutex_walk mode);
void rt_mutex_remove_waiter(rt_mutex *lock, rt_mutex_wait_entry *entry);

} // namespace kernel

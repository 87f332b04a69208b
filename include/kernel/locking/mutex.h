// Sleeping mutual exclusion: one holder at a time, waiters asleep in arrival order. The count
// is 1 free, 0 held, negative held with waiters that the release must wake. No owner is
// recorded: one processor and a kernel that is not preempted leave nothing to spin on. The
// record is initialised statically with MUTEX_INITIALIZER or by mutex_init.
#pragma once

#include <lib/atomic.h>
#include <lib/lock_checks.h>
#include <kernel/locking/thread_safety.h>
#include <kernel/types.h>
#include <lib/list.h>

namespace kernel {

struct task_struct;

struct CAPABILITY("mutex") mutex {
	int count;		// 1 free, 0 held, negative held with waiters
	list_link waiters;	// mutex_wait_entry.link, in arrival order
};

#define MUTEX_INITIALIZER(name) {1, {&(name).waiters, &(name).waiters}}

// One sleeping task's place on a mutex, on that task's stack.
struct mutex_wait_entry {
	list_link link;
	task_struct *task;
};

void __mutex_init(mutex *lock, const char *name, void *key);
inline void mutex_init(mutex *lock) { __mutex_init(lock, nullptr, nullptr); }

// Sleep uninterruptibly until the caller holds the mutex. Process context only.
void mutex_lock(mutex *lock) ACQUIRE(lock);
// 0 when taken, -EINTR when a signal (any, or a fatal one) arrived while waiting.
[[nodiscard]] int mutex_lock_interruptible(mutex *lock) TRY_ACQUIRE(0, lock);
[[nodiscard]] int mutex_lock_killable(mutex *lock) TRY_ACQUIRE(0, lock);
// 1 when taken, 0 otherwise; never sleeps and never queues.
[[nodiscard]] int mutex_trylock(mutex *lock) TRY_ACQUIRE(1, lock);
// Releases; wakes the first waiter when there may be waiters. Only by the holder.
void mutex_unlock(mutex *lock) RELEASE(lock);
// Decrements counter; 1 with the mutex held when it reached 0, else 0 without it.
[[nodiscard]] int atomic_dec_and_mutex_lock(atomic_t *counter, mutex *lock)
	TRY_ACQUIRE(1, lock);

inline bool
mutex_is_locked(mutex *lock)
{
	return __atomic_load_n(&lock->count, __ATOMIC_RELAXED) != 1;
}

// For functions that run under lock: reports when it is free. Without an owner record this
// cannot tell the caller's hold from another task's.
inline void
lock_assert_held(mutex *lock) ASSERT_CAPABILITY(lock)
{
	if (!mutex_is_locked(lock)) [[unlikely]]
		lock_report_not_held("mutex", lock);
}

// The mutex held for the guard's scope (taken uninterruptibly).
class SCOPED_CAPABILITY mutex_guard {
public:
	explicit mutex_guard(mutex *lock) ACQUIRE(lock) : lock_(lock) { mutex_lock(lock_); }
	~mutex_guard() RELEASE() { mutex_unlock(lock_); }
	mutex_guard(const mutex_guard &) = delete;
	mutex_guard &operator=(const mutex_guard &) = delete;

private:
	mutex *lock_;
};

// The slow path's steps, apart so that each rule stands on its own:
// queue entry for task at the tail;
void mutex_wait_enqueue(mutex *lock, mutex_wait_entry *entry, task_struct *task);
// one attempt of a queued waiter: true when it took the mutex (and left the list);
[[nodiscard]] bool mutex_wait_try_take(mutex *lock, mutex_wait_entry *entry);
// the release's half: frees the count and names the task to wake (null: nobody waits).
task_struct *mutex_wake_first(mutex *lock);

// Wound/wait mutexes: several held under one acquire context; lock-order conflicts are
// resolved by the contexts' age (the smaller stamp is older and wins).
struct ww_ctx {
	task_struct *task;
	u32 stamp;
	u32 acquired;		// ww_mutex locks held under this context
};

struct ww_mutex {
	mutex base;
	ww_ctx *ctx;		// the holding context, null when free or taken without one
};

inline void
ww_mutex_init(ww_mutex *lock)
{
	mutex_init(&lock->base);
	lock->ctx = nullptr;
}

// 0 when taken; -EALREADY when already held under ctx; -EDEADLK when the caller must drop
// every ww_mutex it holds and start again; the interruptible one also -EINTR.
[[nodiscard]] int __ww_mutex_lock(ww_mutex *lock, ww_ctx *ctx);
[[nodiscard]] int __ww_mutex_lock_interruptible(ww_mutex *lock, ww_ctx *ctx);
void ww_mutex_unlock(ww_mutex *lock);
// The wound/wait rule on its own: whether a caller under ctx, waiting for a mutex held
// under holder, must back off.
bool ww_mutex_must_back_off(const ww_ctx *ctx, const ww_ctx *holder);

} // namespace kernel

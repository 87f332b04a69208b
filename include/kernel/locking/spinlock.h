// Spin locks. On one processor with a kernel that is not preemptible, a task holding a spin
// lock cannot be interrupted by another task, so the lock has nothing to wait for: taking it
// marks it held (which a second taker on this processor would never see cleared, so that is a
// caller's deadlock, reported rather than spun on). Sections shared with interrupt handlers
// take the lock with interrupts off (spin_irq_guard).
#pragma once

#include <kernel/irq/bottom_half.h>
#include <kernel/irq/irqflags.h>
#include <lib/lock_checks.h>
#include <kernel/locking/thread_safety.h>

namespace kernel {

struct CAPABILITY("spinlock") spinlock {
	bool locked;
};

inline void
spin_lock(spinlock *lock) ACQUIRE(lock)
{
	if (lock->locked) [[unlikely]]
		lock_report_recursion(lock);
	lock->locked = true;
	capability_acquired(lock);
}

inline void
spin_unlock(spinlock *lock) RELEASE(lock)
{
	lock->locked = false;
	capability_released(lock);
}

inline bool
spin_is_locked(const spinlock *lock)
{
	return lock->locked;
}

// For functions that run under lock (the _locked ones): reports when nobody holds it.
inline void
lock_assert_held(const spinlock *lock) ASSERT_CAPABILITY(lock)
{
	if (!lock->locked) [[unlikely]]
		lock_report_not_held("spinlock", lock);
}

// For the maker of a record nothing else reaches yet: what the record's lock guards is set
// up without taking it.
[[gnu::always_inline]] inline void
spin_assume_unshared(const spinlock *lock) ASSERT_CAPABILITY(lock)
{
}

// The lock held for the guard's scope.
class SCOPED_CAPABILITY spin_guard {
public:
	explicit spin_guard(spinlock *lock) ACQUIRE(lock) : lock_(lock) { spin_lock(lock_); }
	~spin_guard() RELEASE() { spin_unlock(lock_); }
	spin_guard(const spin_guard &) = delete;
	spin_guard &operator=(const spin_guard &) = delete;

private:
	spinlock *lock_;
};

// Interrupts off, then the lock, for the guard's scope; released in the opposite order, with
// interrupts left as the guard found them.
class SCOPED_CAPABILITY spin_irq_guard {
public:
	explicit spin_irq_guard(spinlock *lock) ACQUIRE(lock) : flags_(local_irq_save()), lock_(lock)
	{
		spin_lock(lock_);
	}
	~spin_irq_guard() RELEASE()
	{
		spin_unlock(lock_);
		local_irq_restore(flags_);
	}
	spin_irq_guard(const spin_irq_guard &) = delete;
	spin_irq_guard &operator=(const spin_irq_guard &) = delete;

private:
	u32 flags_;
	spinlock *lock_;
};

// Bottom halves off, then the lock: for tables that softirq receive paths also walk.
class SCOPED_CAPABILITY spin_bh_guard {
public:
	explicit spin_bh_guard(spinlock *lock) ACQUIRE(lock) : lock_(lock)
	{
		local_bh_disable();
		spin_lock(lock_);
	}
	~spin_bh_guard() RELEASE()
	{
		spin_unlock(lock_);
		local_bh_enable();
	}
	spin_bh_guard(const spin_bh_guard &) = delete;
	spin_bh_guard &operator=(const spin_bh_guard &) = delete;

private:
	spinlock *lock_;
};

} // namespace kernel

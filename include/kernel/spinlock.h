// Spin locks. On one processor with a kernel that is not preemptible, a task holding a spin
// lock cannot be interrupted by another task, so the lock has nothing to wait for: taking it
// marks it held (which a second taker on this processor would never see cleared, so that is a
// caller's deadlock, not something to spin on). Sections shared with interrupt handlers use
// the interrupt save/restore pair instead.
#pragma once

namespace kernel {

struct spinlock {
	bool locked;
};

inline void
spin_lock(spinlock *lock)
{
	lock->locked = true;
}

inline void
spin_unlock(spinlock *lock)
{
	lock->locked = false;
}

inline bool
spin_is_locked(const spinlock *lock)
{
	return lock->locked;
}

} // namespace kernel

// Decrement a reference count and take a lock only when the count reaches zero.
#pragma once

#include <kernel/locking/spinlock.h>
#include <lib/atomic.h>

namespace kernel {

// 1 with the lock held when the count dropped to zero, else 0 without the lock.
[[nodiscard]] int _atomic_dec_and_lock(atomic_t *count, spinlock *lock) TRY_ACQUIRE(1, lock);

} // namespace kernel

// Dropping a reference whose last holder must tear the object down under a lock: only the
// step from 1 to 0 takes the lock, every other drop is a plain atomic decrement.
#include <kernel/locking/dec_and_lock.h>
#include <lib/atomic.h>

namespace kernel {

int
_atomic_dec_and_lock(atomic_t *count, spinlock *lock)
{
	// Decrements unless the count is 1; a count of 1 may be the last reference.
	if (atomic_add_unless(count, -1, 1))
		return 0;
	spin_lock(lock);
	if (atomic_dec_and_test(count))
		return 1;
	spin_unlock(lock);
	return 0;
}

} // namespace kernel

// The lockref operations. Each takes the object's lock (stateless on this uniprocessor
// build, see lib/lockref.h) around its test and change of the count.
#include <lib/list/lockref.h>

namespace kernel {

void
lockref_get(lockref *lr)
{
	lockref_lock(lr);
	lr->count++;
	lockref_unlock(lr);
}

int
lockref_get_not_zero(lockref *lr)
{
	int taken = 0;

	lockref_lock(lr);
	if (lr->count > 0) {
		lr->count++;
		taken = 1;
	}
	lockref_unlock(lr);
	return taken;
}

int
lockref_get_or_lock(lockref *lr)
{
	lockref_lock(lr);
	if (lr->count <= 0)
		return 0;	// the caller continues under the lock
	lr->count++;
	lockref_unlock(lr);
	return 1;
}

int
lockref_put_return(lockref *)
{
	return -1;
}

int
lockref_put_or_lock(lockref *lr)
{
	lockref_lock(lr);
	if (lr->count <= 1)
		return 0;	// the last reference goes under the lock, by the caller
	lr->count--;
	lockref_unlock(lr);
	return 1;
}

void
lockref_mark_dead(lockref *lr)
{
	lr->count = LOCKREF_DEAD;
}

int
lockref_get_not_dead(lockref *lr)
{
	int taken = 0;

	lockref_lock(lr);
	if (lr->count >= 0) {
		lr->count++;
		taken = 1;
	}
	lockref_unlock(lr);
	return taken;
}

} // namespace kernel

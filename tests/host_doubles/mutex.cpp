// Mutexes: the host tests run one thread, so a mutex never has to wait; taking one that is
// held would deadlock a real kernel and counts as a lock fault.
#include "host_doubles.h"

#include <kernel/locking/mutex.h>

namespace {

std::vector<kernel::mutex *> held;

} // namespace

namespace kernel {

void
mutex_lock(mutex *lock)
{
	for (mutex *m : held)
		if (m == lock)
			host_double::lock_faults++;
	held.push_back(lock);
	lock->count = 0;
}

void
mutex_unlock(mutex *lock)
{
	for (auto it = held.begin(); it != held.end(); ++it)
		if (*it == lock) {
			held.erase(it);
			lock->count = 1;
			return;
		}
	host_double::lock_faults++;
}

} // namespace kernel

// Sleeping mutual exclusion: one owner at a time, waiters asleep in arrival order. Provided
// by the synchronisation services; the record is initialised statically with
// MUTEX_INITIALIZER.
#pragma once

#include <lib/list.h>

namespace kernel {

struct mutex {
	int count;		// 1 free, 0 held, negative held with waiters
	list_link waiters;	// tasks asleep on the mutex
};

#define MUTEX_INITIALIZER(name) {1, {&(name).waiters, &(name).waiters}}

// Both may sleep; neither may be called from interrupt context.
void mutex_lock(mutex *lock);
void mutex_unlock(mutex *lock);

} // namespace kernel

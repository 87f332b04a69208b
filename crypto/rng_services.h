// Services the generators need of other subsystems: the system random pool, and the mutex,
// which the portable build of this code (the host tests) lacks. The mutex is referenced
// weakly; the wrappers say what happens without it, and none pretends the service ran.
#pragma once

#include <kernel/errno.h>
#include <kernel/mutex.h>
#include <kernel/random.h>

namespace kernel {

[[gnu::weak]] void mutex_lock(mutex *lock);
[[gnu::weak]] void mutex_unlock(mutex *lock);

namespace rng_services {

[[nodiscard]] inline int
random_pool_fill(void *buf, size_t count)
{
	get_random_bytes(buf, count);
	return 0;
}

// Without the mutex only one thread runs (the host tests), so there is nobody to exclude.
inline void
lock(mutex *m)
{
	if (mutex_lock)
		mutex_lock(m);
}

inline void
unlock(mutex *m)
{
	if (mutex_unlock)
		mutex_unlock(m);
}

} // namespace rng_services

} // namespace kernel

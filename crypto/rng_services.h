// Services the generators need of other subsystems: the system random pool, which is not
// linked into this kernel yet, and the mutex, which the portable build of this code (the
// host tests) lacks. Both are referenced weakly; the wrappers say what happens without
// them, and none pretends the service ran.
#pragma once

#include <kernel/errno.h>
#include <kernel/mutex.h>
#include <kernel/random.h>

namespace kernel {

[[gnu::weak]] void get_random_bytes(void *buf, size_t count);
[[gnu::weak]] void mutex_lock(mutex *lock);
[[gnu::weak]] void mutex_unlock(mutex *lock);

namespace rng_services {

// Without the pool there is nothing random to give: the caller's request fails rather
// than returning predictable bytes.
[[nodiscard]] inline int
random_pool_fill(void *buf, size_t count)
{
	if (!get_random_bytes)
		return -ENOSYS;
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

// The configuration mutex of the network side: every device change, device ioctl and
// routing-netlink request runs under it. Releasing it with rtnl_unlock also completes the
// release of the devices unregistered meanwhile, so rtnl_unlock may sleep for a long time.
#pragma once

#include <kernel/locking/mutex.h>
#include <kernel/locking/thread_safety.h>

namespace kernel {

// The mutex itself. Only this file's functions take and release it; the name is here so
// that functions and fields can say they need it (REQUIRES(rtnl_mutex)).
extern mutex rtnl_mutex;

// Process context; sleeps.
void rtnl_lock() ACQUIRE(rtnl_mutex);
void rtnl_unlock() RELEASE(rtnl_mutex);
// 1 when taken, 0 when busy; never sleeps.
[[nodiscard]] int rtnl_trylock() TRY_ACQUIRE(1, rtnl_mutex);
// Releases the mutex alone, without the pending releases.
void __rtnl_unlock() RELEASE(rtnl_mutex);
// The mutex itself: the callback mutex of the routing protocol's dumps.
[[nodiscard]] mutex *rtnl_mutex_get() RETURN_CAPABILITY(rtnl_mutex);
// Whether somebody holds it (the holder cannot be told apart).
[[nodiscard]] bool rtnl_is_locked();

// RTNL held for the guard's scope; the release completes the pending device releases.
class SCOPED_CAPABILITY rtnl_guard {
public:
	rtnl_guard() ACQUIRE(rtnl_mutex) { rtnl_lock(); }
	~rtnl_guard() RELEASE() { rtnl_unlock(); }
	rtnl_guard(const rtnl_guard &) = delete;
	rtnl_guard &operator=(const rtnl_guard &) = delete;
};

// Reports a caller that needed the mutex: "RTNL: assertion failed at <file> (<line>)" and a
// stack dump; the caller goes on.
void rtnl_assert_failed(const char *file, int line);

// ASSERT_RTNL's check; from there on the analysis takes RTNL as held.
inline void
rtnl_assert_held_at(const char *file, int line) ASSERT_CAPABILITY(rtnl_mutex)
{
	if (!rtnl_is_locked()) [[unlikely]]
		rtnl_assert_failed(file, line);
}

} // namespace kernel

#define ASSERT_RTNL() ::kernel::rtnl_assert_held_at(__FILE__, __LINE__)

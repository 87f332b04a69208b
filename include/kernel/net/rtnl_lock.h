// The configuration mutex of the network side: every device change, device ioctl and
// routing-netlink request runs under it. Releasing it with rtnl_unlock also completes the
// release of the devices unregistered meanwhile, so rtnl_unlock may sleep for a long time.
#pragma once

namespace kernel {

struct mutex;

// Process context; sleeps.
void rtnl_lock();
void rtnl_unlock();
// 1 when taken, 0 when busy; never sleeps.
[[nodiscard]] int rtnl_trylock();
// Releases the mutex alone, without the pending releases.
void __rtnl_unlock();
// The mutex itself: the callback mutex of the routing protocol's dumps.
[[nodiscard]] mutex *rtnl_mutex_get();
// Whether somebody holds it (the holder cannot be told apart).
[[nodiscard]] bool rtnl_is_locked();

// Reports a caller that needed the mutex: "RTNL: assertion failed at <file> (<line>)" and a
// stack dump; the caller goes on.
void rtnl_assert_failed(const char *file, int line);

} // namespace kernel

#define ASSERT_RTNL()                                                                       \
	do {                                                                                \
		if (!::kernel::rtnl_is_locked()) [[unlikely]]                               \
			::kernel::rtnl_assert_failed(__FILE__, __LINE__);                   \
	} while (0)

// The configuration mutex and its assertion. Unlocking is two steps: the pending device
// releases take the list under the mutex and then release it themselves
// (netdev_run_unregister_todo), so that waiting for their references never blocks other
// configuration.
#include <kernel/locking/mutex.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/printk/printk.h>
#include <lib/string.h>

namespace kernel {

mutex rtnl_mutex = MUTEX_INITIALIZER(rtnl_mutex);

void
rtnl_lock()
{
	mutex_lock(&rtnl_mutex);
}

void
__rtnl_unlock()
{
	mutex_unlock(&rtnl_mutex);
}

void
rtnl_unlock()
{
	netdev_run_unregister_todo();
}

int
rtnl_trylock()
{
	return mutex_trylock(&rtnl_mutex);
}

mutex *
rtnl_mutex_get()
{
	return &rtnl_mutex;
}

bool
rtnl_is_locked()
{
	return mutex_is_locked(&rtnl_mutex);
}

void
rtnl_assert_failed(const char *file, int line)
{
	printk(KERN_ERR "RTNL: assertion failed at %s (%d)\n", file, line);
	dump_stack();
}

} // namespace kernel

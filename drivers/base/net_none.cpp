// The network layer is not built yet. A subsystem not built yet has one strong stub file
// that says what absent means; the real subsystem replaces it in the build when it lands;
// no weak symbols outside linker-section symbols and architecture hooks.
//
// Absent means: no socket exists, so nobody listens on the netlink family, no device has
// the class "net" and no socket may use the memory reserves.
#include <kernel/errno.h>
#include <kernel/net/net.h>

namespace kernel {

int memalloc_socks;

bool
uevent_netlink_has_listeners()
{
	return false;
}

int
uevent_netlink_broadcast(kobject *, const char *, size_t)
{
	return -ESRCH;
}

unsigned
net_device_ifindex(const device *)
{
	return 0;
}

} // namespace kernel

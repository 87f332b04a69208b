// Busy polling of a device by its sockets, which this system does not build: no driver has
// a busy-poll operation, so a socket that asks to spin finds nothing to spin on. The one
// strong stub of it, replaced in the build by a busy-poll layer when one lands.
#include <kernel/net/dev/netdevice.h>

namespace kernel {

int
napi_busy_poll(napi *)
{
	return -1;
}

} // namespace kernel

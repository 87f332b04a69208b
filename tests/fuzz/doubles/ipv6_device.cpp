// The IPv6 record of the fuzzers' device, counted: a reference taken is one the device's
// own keeps company, and the last one going would be a reference dropped too often.
#include <kernel/net/ipv6/ipv6_device.h>

#include "fuzz.h"

namespace kernel {

inet6_device *
in6_dev_get(const net_device *dev)
{
	inet6_device *found = __in6_dev_get(dev);
	if (found)
		in6_dev_hold(found);
	return found;
}

void
in6_dev_finish_destroy(inet6_device *)
{
	fuzz::fail("the device's own IPv6 reference was dropped");
}

} // namespace kernel

// What the anycast files share: the head of a device's list and the entry release.
#pragma once

#include "ipv6_anycast.h"
#include <kernel/net/ipv6/ipv6_device.h>

namespace kernel {

inline inet6_anycast_entry *
anycast_list(const inet6_device *idev)
{
	return static_cast<inet6_anycast_entry *>(idev->ac_list);
}

// Drops a reference; the last releases the device state and the route and frees e.
void anycast_entry_put(inet6_anycast_entry *e);

} // namespace kernel

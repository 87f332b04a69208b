// Bridges for the frame-path cases and benchmarks: one opened over given ports, its
// tear-down with the ports', an IPv4 querier heard on a port that is no router port, and
// the keys of IPv4 groups.
#pragma once

#include <kernel/net/bridge/br_multicast_query.h>
#include <kernel/net/dev/netdevice.h>

#include "br_private.h"

namespace kernel {

// The bridge name over the n ports, opened; null (nothing left behind) on failure, a
// missing port included.
[[nodiscard]] net_device *test_bridge_open(const char *name, net_device *const *ports,
					   unsigned n);

// Closes and deletes the bridge (if any), then unregisters and frees the ports there are.
void test_bridge_close(net_device *br, net_device *const *ports, unsigned n);

// An IPv4 querier (192.0.0.9) heard on p past its start-up delay, with p no router port:
// group frames then go by the database. Multicast lock held.
void test_querier_heard_on(bridge_device *br, bridge_port *p) REQUIRES(br->multicast_lock);

// The key of IPv4 group 239.1.0.0 + n.
[[nodiscard]] br_group_key test_v4_group(u32 n);

} // namespace kernel

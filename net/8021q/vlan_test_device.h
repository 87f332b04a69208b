// VLAN devices for the in-kernel cases and benchmarks: one with id 5 over a real device,
// opened, and its tear-down with the real device's.
#pragma once

#include <kernel/net/dev/netdevice.h>

namespace kernel {

// The VLAN device with id 5 over real (named "<real>.5"), open; null (nothing left behind)
// on failure.
[[nodiscard]] net_device *test_vlan_open(net_device *real);

// Unregisters the VLAN device (if any), then the real device, and waits for readers.
void test_vlan_close(net_device *vlan, net_device *real);

} // namespace kernel

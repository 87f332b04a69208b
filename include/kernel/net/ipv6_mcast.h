// The IPv6 multicast groups a device has joined: a counted list per device whose joins and
// leaves program the port's multicast filter through the device's address lists. Group
// reports and queries are not sent or answered.
#pragma once

#include <kernel/net/ipv6.h>

namespace kernel {

struct inet6_device;
struct net_device;

// Joins group on dev (a second join only counts): 0, -ENODEV without IPv6 state, -ENOMEM.
// Any context.
int mc6_dev_join(net_device *dev, const in6_addr *group);
// Drops one join of group: 0, or -ENOENT when it was not joined. Any context.
int mc6_dev_leave(inet6_device *idev, const in6_addr *group);
// Leaves every group of idev (its device is going away).
void mc6_dev_leave_all(inet6_device *idev);
// Puts the groups into the port's filter (the link is up) or takes them out (it is down);
// joins and leaves in between only change the list.
void mc6_dev_filter(inet6_device *idev, bool on);
// Whether dev has joined group (src is accepted from every source: no filters exist).
[[nodiscard]] bool ipv6_chk_mcast_addr(net_device *dev, const in6_addr *group,
				       const in6_addr *src);

} // namespace kernel

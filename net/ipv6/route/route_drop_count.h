// The count a route lookup or input makes when it drops a packet for want of a route.
#pragma once

#include <kernel/types.h>
#include <kernel/net/ipv6/ipv6.h>

namespace kernel {

struct inet6_device;
struct net_namespace;

// The no-route counters ("Ip6InNoRoutes", "Ip6OutNoRoutes", "Ip6InAddrErrors") of the
// namespace and of idev.
void ipv6_count_route_drop(net_namespace *net, inet6_device *idev, bool input, bool addr_error);

} // namespace kernel

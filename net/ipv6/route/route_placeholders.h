// What the routes need of counting, not built yet: route_placeholders.cpp answers for it
// until its owner lands, then goes.
#pragma once

#include <kernel/types.h>
#include <kernel/net/ipv6.h>

namespace kernel {

struct inet6_device;
struct net_namespace;

// The no-route counters ("Ip6InNoRoutes", "Ip6OutNoRoutes", "Ip6InAddrErrors") of the
// namespace and of idev.
void ipv6_count_route_drop(net_namespace *net, inet6_device *idev, bool input, bool addr_error);

} // namespace kernel

// What the routes need of neighbour discovery, address selection and ICMPv6, none of which
// is built yet: route_placeholders.cpp answers for them until they land, then goes.
#pragma once

#include <kernel/types.h>
#include <kernel/net/ipv6.h>

namespace kernel {

struct inet6_device;
struct neigh_table;
struct net_device;
struct net_namespace;

// The source for daddr out of dev: 0, or -EADDRNOTAVAIL.
[[nodiscard]] int ipv6_dev_get_saddr(net_namespace *net, const net_device *dev,
				     const in6_addr *daddr, unsigned prefs, in6_addr *saddr);
// The neighbour-discovery table, null until it registers.
[[nodiscard]] neigh_table *ipv6_ndisc_table();

} // namespace kernel

namespace kernel {

// The no-route counters ("Ip6InNoRoutes", "Ip6OutNoRoutes", "Ip6InAddrErrors") of the
// namespace and of idev.
void ipv6_count_route_drop(net_namespace *net, inet6_device *idev, bool input, bool addr_error);

} // namespace kernel

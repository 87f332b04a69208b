// What the routes need of IPv6 interface state, neighbour discovery, address selection and
// ICMPv6, none of which is built yet: route_placeholders.cpp answers for them until they land, then
// goes. Every answer is the one a device without addresses and without IPv6 settings gives.
#pragma once

#include <kernel/types.h>
#include <kernel/net/ipv6.h>

namespace kernel {

struct inet6_device;
struct neigh_table;
struct net_device;
struct net_namespace;

// The IPv6 state of dev, counted, or null. Any context.
[[nodiscard]] inet6_device *in6_dev_get(net_device *dev);
void in6_dev_hold(inet6_device *idev);
void in6_dev_put(inet6_device *idev);
[[nodiscard]] net_device *in6_dev_netdev(const inet6_device *idev);
// The device's IPv6 MTU.
[[nodiscard]] unsigned in6_dev_mtu(const inet6_device *idev);
// The device's "forwarding", "accept_redirects" and "accept_ra" settings.
[[nodiscard]] int in6_dev_forwarding(const inet6_device *idev);
[[nodiscard]] int in6_dev_accept_ra(const inet6_device *idev);
// "forwarding" of net/ipv6/conf/all.
[[nodiscard]] int ipv6_devconf_all_forwarding(const net_namespace *net);
// Whether addr is an address of dev (any device when null).
[[nodiscard]] bool ipv6_chk_addr(net_namespace *net, const in6_addr *addr,
				 const net_device *dev, int strict);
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

// What the files of the IPv6 routes share among themselves.
#pragma once

#include <kernel/net/ipv6/ip6_fib.h>
#include <kernel/net/ipv6/ip6_route.h>

namespace kernel {

// Consistency reports of the tree: logged, never fatal.
#define FIB6_WARN_ON(cond)                                                                 \
	do {                                                                               \
		if (cond) [[unlikely]]                                                     \
			warn_slowpath_null("net/ipv6/ip6_fib", __LINE__);                  \
	} while (0)

inline ipv6_route *
fib6_null_entry(const net_namespace *net)
{
	return ipv6_route_state(net)->ipv6_null_entry;
}

// The namespace of a route's table (there is one namespace).
[[nodiscard]] net_namespace *ipv6_route_net(const ipv6_route *rt);

// Bit b of an address, bit 0 the most significant bit of the first byte.
inline int
ipv6_addr_bit(const in6_addr *a, unsigned b)
{
	return (a->s6_addr[b >> 3] >> (7 - (b & 7))) & 1;
}

// The node whose leaf lends a route-less node its key.
[[nodiscard]] ipv6_route *fib6_find_holder_route(net_namespace *net, fib6_tree_node *fn);
// The metric attributes of a new route: 0 or -ENOMEM / -EINVAL.
[[nodiscard]] int fib6_apply_metric_attrs(ipv6_route *rt, const netlink_attr *mx, int mx_len);
// The clones' GC timer of a namespace.
void fib6_gc_timer_fire(unsigned long data);

// Entries.
// The destination operation that takes a Redirect (skb) arrived through entry.
void ipv6_route_redirect(dst *entry, sock *sk, sk_buff *skb);
void ipv6_route_special_entries_bind(net_namespace *net, net_device *loopback);
[[nodiscard]] int ipv6_route_proc_init(net_namespace *net);
void ipv6_route_proc_exit(net_namespace *net);
[[nodiscard]] int ipv6_route_sysctl_init(net_namespace *net);
void ipv6_route_sysctl_exit(net_namespace *net);

} // namespace kernel

namespace kernel {

[[nodiscard]] int fib6_namespace_init(net_namespace *net);
void fib6_namespace_exit(net_namespace *net);

} // namespace kernel

// What the files of IPv4 routing share among themselves.
#pragma once

#include <kernel/locking/rcupdate.h>
#include <kernel/types.h>

namespace kernel {

struct in_device;
struct ipv4_route;
struct net_device;
struct net_namespace;
struct sk_buff;

// A read-side section for the guard's scope.
class rcu_read_guard {
public:
	rcu_read_guard() { rcu_read_lock(); }
	~rcu_read_guard() { rcu_read_unlock(); }
	rcu_read_guard(const rcu_read_guard &) = delete;
	rcu_read_guard &operator=(const rcu_read_guard &) = delete;
};

// A new entry on dev, one reference for the caller; null when memory ran out.
[[nodiscard]] ipv4_route *ipv4_route_alloc(net_device *dev, u32 route_flags, u16 type,
					   bool nopolicy, bool noxfrm, bool will_cache);

// The route entries' cache, shared by both operation tables.
void ipv4_dst_cache_init();

// Puts an entry no cache holds on the uncached list.
void ipv4_route_add_uncached(ipv4_route *route);

// The destination of the packet's IPv4 header.
[[nodiscard]] u32 ipv4_route_packet_daddr(const sk_buff *skb);

// Whether this host is a member of group on the device (for protocol proto).
[[nodiscard]] bool in_dev_mc_check(in_device *idev, u32 group, u32 source, u8 proto);

// The single-route query of routing netlink.
void ipv4_route_netlink_init();

// Per-namespace blocks and tables, registered by the routing start-up.
[[nodiscard]] int route_genid_register_pernet();
[[nodiscard]] int inet_peer_register_pernet();
[[nodiscard]] int route_sysctl_register_pernet();

} // namespace kernel

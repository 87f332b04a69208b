// IPv6 anycast addresses: each device's anycast list (subnet-router addresses of a router's
// prefixes and the joins of privileged sockets), with a host route in the local table and
// the solicited-node group of each, the sockets' joins, and /proc/net/anycast6.
//
// Locks: RTNL for every change; a device's list under its inet6_device lock (bottom halves
// off); anycast_check reads under RCU with that lock.
#pragma once

#include <kernel/net/ipv6/ipv6.h>
#include <kernel/net/ipv6/ipv6_mcast.h>
#include <kernel/types.h>

namespace kernel {

struct inet6_address;
struct inet6_device;
struct ipv6_route;
struct net_device;
struct net_namespace;
struct sock;

// One anycast address of a device. References: the device's list (one), transient holders.
struct inet6_anycast_entry {
	in6_addr addr;
	inet6_device *idev;		// one reference
	ipv6_route *rt;			// the host route in the local table; one reference
	inet6_anycast_entry *next;	// the device's list
	u32 users;			// socket joins and the forwarding join
	atomic_t refs;
	unsigned long created;		// jiffies
	unsigned long updated;
};

// Socket joins (options 27 and 28 of level 41): 0 or a negative error. May sleep; takes
// RTNL.
[[nodiscard]] int anycast_socket_join(sock *sk, int ifindex, const in6_addr *addr);
[[nodiscard]] int anycast_socket_leave(sock *sk, int ifindex, const in6_addr *addr);
// Leaves every join of sk (its release).
void anycast_socket_close(sock *sk);

// Device joins and leaves, RTNL held: 0, -ENODEV (a dead device), -ENOMEM; -ENOENT for a
// leave of an address not on the list.
[[nodiscard]] int anycast_device_join(inet6_device *idev, const in6_addr *addr);
int anycast_device_leave(inet6_device *idev, const in6_addr *addr);
int anycast_netdev_leave(net_device *dev, const in6_addr *addr);
// Removes every entry of idev whatever its users (the device goes away).
void anycast_device_flush(inet6_device *idev);

// Shows idev's entries in list order from position *from, as mc6_dev_list_groups shows
// its groups: true when all were shown. Takes idev's lock; never sleeps.
[[nodiscard]] bool anycast_device_list(inet6_device *idev, long *from, ipv6_listed_emit emit,
				       void *ctx);

// The subnet-router anycast address of ifp's prefix, joined or left on its device (a
// forwarding device's addresses). RTNL held.
void anycast_subnet_join(inet6_address *ifp);
void anycast_subnet_leave(inet6_address *ifp);

// Whether addr is on dev's anycast list (any device's for null). RCU or any context.
[[nodiscard]] bool anycast_check(net_namespace *net, const net_device *dev, const in6_addr *addr);
// anycast_check with dev for a link-local address, with none for others.
[[nodiscard]] bool anycast_check_source(net_namespace *net, const net_device *dev,
					const in6_addr *addr);

// /proc/net/anycast6 of the initial namespace: 0 or -ENOMEM.
[[nodiscard]] int anycast6_proc_init();
void anycast6_proc_exit();

} // namespace kernel

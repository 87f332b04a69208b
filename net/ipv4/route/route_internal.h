// What the files of IPv4 routing share among themselves.
#pragma once

#include <kernel/irq/bottom_half.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/locking/spinlock.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/types.h>

namespace kernel {

struct dst;
struct fib_nexthop;
struct flow_key;
struct in_device;
struct iphdr;
struct ipv4_route;
struct net_device;
struct net_namespace;
struct sk_buff;
struct sock;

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

// Holds lock with bottom halves off (for locks the receive softirq takes too).
class route_bh_lock_guard {
public:
	explicit route_bh_lock_guard(spinlock *lock) : lock_(lock)
	{
		local_bh_disable();
		spin_lock(lock_);
	}
	~route_bh_lock_guard()
	{
		spin_unlock(lock_);
		local_bh_enable();
	}
	route_bh_lock_guard(const route_bh_lock_guard &) = delete;
	route_bh_lock_guard &operator=(const route_bh_lock_guard &) = delete;

private:
	spinlock *lock_;
};

// ---- Nexthop exceptions (nexthop_exception.cpp) ----

// What the network reported about one destination reached through a nexthop. Fields change
// under the exception lock; readers walk the chains under RCU.
struct nexthop_exception {
	nexthop_exception *next;
	int generation;			// the namespace exception generation at (re)set
	u32 daddr;			// network order
	u32 pmtu;			// 0: none
	u32 gateway;			// network order, 0: none
	unsigned long expires;		// jiffies of pmtu, 0: none
	ipv4_route *input_route;	// cached entries bound to it, or null
	ipv4_route *output_route;
	unsigned long stamp;		// jiffies of the last update or binding
};

constexpr unsigned exception_hash_size = 2048;

// The chain of daddr in every nexthop's table.
[[nodiscard]] unsigned nexthop_exception_bucket_index(u32 daddr);
// The destination's exception on nh, or null. Under RCU.
[[nodiscard]] nexthop_exception *nexthop_exception_find(fib_nexthop *nh, u32 daddr);
// Learns a gateway and/or path MTU (each 0 for unchanged) for daddr; routes bound to the
// exception take them over, a new exception makes the nexthop's cached routes stale.
void nexthop_exception_update(fib_nexthop *nh, u32 daddr, u32 gateway, u32 pmtu,
			      unsigned long expires);
// Fills a new entry towards daddr from fnhe and caches it there: false when fnhe is another
// destination's now or the entry may not be cached.
[[nodiscard]] bool nexthop_exception_bind(nexthop_exception *fnhe, ipv4_route *route, u32 daddr);
// Frees the table and what its exceptions cache (with the nexthop's route information).
void nexthop_exceptions_free(fib_nexthop *nh);

// ---- Learning from ICMP (route_pmtu.cpp, route_redirect.cpp) ----

// The header an ICMP error quotes: the data of the error being handled.
inline const iphdr *
ipv4_quoted_header(const sk_buff *skb)
{
	return reinterpret_cast<const iphdr *>(skb->data);
}

// The output flow of a quoted (or the packet's own) header iph: its addresses, TOS and
// protocol with the given interface, mark and flags; a socket given replaces interface,
// mark, TOS and protocol by its own.
void ipv4_learn_flow_of_header(flow_key *fl, const iphdr *iph, const sock *sk, int oif,
			       u32 mark, u8 protocol, u8 flow_flags);
// The output flow of a socket towards its peer (or its source route's first hop).
void ipv4_learn_flow_of_sock(flow_key *fl, const sock *sk);
// The route operations.
void ipv4_route_update_pmtu(dst *entry, sock *sk, sk_buff *skb, u32 mtu);
void ipv4_route_redirect(dst *entry, sock *sk, sk_buff *skb);

// The single-route query of routing netlink.
void ipv4_route_netlink_init();

// Per-namespace blocks and tables, registered by the routing start-up.
[[nodiscard]] int route_genid_register_pernet();
[[nodiscard]] int inet_peer_register_pernet();
[[nodiscard]] int route_sysctl_register_pernet();

} // namespace kernel

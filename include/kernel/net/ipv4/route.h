// IPv4 route entries and the route decisions: the input route of a received packet (local,
// broadcast, multicast, forward or error, after the martian checks), the output route of a
// local sender with its source address, entries cached per nexthop and made stale at once by
// the namespace's route generation, and the destination operations of IPv4 routes.
//
// A cached entry handed out by ip_route_input_noref is borrowed: valid only inside the
// caller's read-side section. Output lookups always hand out a reference.
#pragma once

#include <kernel/net/core/dst.h>
#include <kernel/net/core/flow.h>
#include <kernel/net/core/neigh_memo.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/types.h>
#include <lib/atomic.h>
#include <lib/list.h>
#include <uapi/netlink/rtnetlink.h>

namespace kernel {

struct fib_lookup_result;
struct fib_info;
struct fib_nexthop;
struct in_device;
struct iphdr;
struct net_device;
struct net_namespace;
struct nexthop_exception;
struct sk_buff;
struct sock;

// ipv4_route::route_flags (the high half reaches user space in the route message's flags).
constexpr u32 RTCF_NOTIFY = 0x00010000;
constexpr u32 RTCF_REDIRECTED = 0x00040000;
constexpr u32 RTCF_BROADCAST = 0x10000000;
constexpr u32 RTCF_MULTICAST = 0x20000000;
constexpr u32 RTCF_LOCAL = 0x80000000;

// dst::flags bits of IPv4 routes (beside the destination layer's DST_NOCACHE).
constexpr u16 DST_HOST = 0x0001;
constexpr u16 DST_NOXFRM = 0x0002;
constexpr u16 DST_NOPOLICY = 0x0004;

struct ipv4_route {
	dst entry;			// first: the destination layer sees only this
	int genid;			// the namespace route generation at creation
	u32 route_flags;
	u16 route_type;			// RTN_*
	u8 is_input;
	u8 uses_gateway;
	int iif;			// output routes: the interface the caller asked for
	u32 gateway;			// network order; 0: the packet's destination
	u32 pmtu;			// learned path MTU, valid until entry.expires; 0: none
	list_link uncached_link;	// on the uncached list while no cache holds the entry
	neigh_memo next_hop;		// the last next hop's entry, for the output path
};
static_assert(__builtin_offsetof(ipv4_route, entry) == 0);

inline ipv4_route *
skb_route(const sk_buff *skb)
{
	return reinterpret_cast<ipv4_route *>(skb_dst(skb));
}

// Multicast and broadcast routes, whose packets have counters of their own: one test.
inline bool
ipv4_route_is_mcast_or_bcast(const ipv4_route *rt)
{
	return (1u << (rt->route_type & 31)) & ((1u << RTN_MULTICAST) | (1u << RTN_BROADCAST));
}

// The next hop of a packet on this route (its gateway, else the destination).
inline u32
ipv4_route_nexthop(const ipv4_route *route, u32 daddr)
{
	return route->gateway ? route->gateway : daddr;
}

// ---- Input routes (route_input.cpp) ----

// Decides the route of a received packet and attaches it. 0, or -EINVAL (martians, packets
// that are not IPv4 on broadcast or multicast routes), -EXDEV (reverse path), -ENOBUFS, or
// the source check's error. Unroutable packets get 0 and an unreachable route. Under RCU.
[[nodiscard]] int ip_route_input_noref(sk_buff *skb, u32 daddr, u32 saddr, u8 tos,
				       net_device *dev);
// The same with the route counted, for callers that keep the packet past their read side.
[[nodiscard]] int ip_route_input(sk_buff *skb, u32 daddr, u32 saddr, u8 tos, net_device *dev);

// The input of unreachable routes: an ICMP answer at the peer's error rate. 0.
int ipv4_route_error_input(sk_buff *skb);
// Forwarding sends a packet back out of the interface it came in on: a redirect, metered.
void ipv4_send_redirect(sk_buff *skb);
// The output of input-only routes: warns and drops. 0.
int ipv4_route_bug_output(sock *sk, sk_buff *skb);
// Logs a martian source (with log_martians and within the network rate limit).
void ipv4_log_martian_source(net_device *dev, in_device *idev, const sk_buff *skb, u32 daddr,
			     u32 saddr);

// ---- Output routes (route_output.cpp) ----

// flow_key::common.flags of IPv4 lookups.
constexpr u8 FLOWI_FLAG_ANYSRC = 0x01;		// the source need not be local
constexpr u8 FLOWI_FLAG_KNOWN_NH = 0x02;	// do not share a nexthop's cached route
// flow_key::common.tos bit 0 asks the output lookup for link scope.
constexpr u8 RTO_ONLINK = 0x01;
constexpr u8 IPTOS_RT_MASK = 0x1c;

// A referenced route or an error pointer (-EINVAL, -ENODEV, -ENETUNREACH, -ENOBUFS). The
// flow's oif, iif, tos, scope, source and (for destination 0) destination become what the
// route uses.
[[nodiscard]] ipv4_route *__ip_route_output_key(net_namespace *net, flow_key *flow);
// The output lookup, then the IPsec lookup for flows with a protocol.
[[nodiscard]] ipv4_route *ip_route_output_flow(net_namespace *net, flow_key *flow,
					       const sock *sk);
[[nodiscard]] inline ipv4_route *
ip_route_output_key(net_namespace *net, flow_key *flow)
{
	return ip_route_output_flow(net, flow, nullptr);
}

// Binds a new entry to the nexthop of the result (gateway, metrics, class tag) and caches it
// there (in fnhe, the destination's exception, when given), or puts it on the uncached list.
void ipv4_route_set_nexthop(ipv4_route *route, u32 daddr, const fib_lookup_result *res,
			    nexthop_exception *fnhe, fib_info *fi, u16 type, u32 class_tag);
// Installs the entry in the nexthop's input slot (input routes) or output slot; false when
// another writer changed the slot first.
bool nexthop_route_cache_store(fib_nexthop *nh, ipv4_route *route);
// Drops what a nexthop's slots cache (when its route information goes).
void nexthop_route_cache_free(fib_nexthop *nh);

// A blackhole copy of the route (which is released), or ERR_PTR(-ENOMEM).
[[nodiscard]] ipv4_route *ipv4_blackhole_route_make(net_namespace *net, ipv4_route *route);

// The source address the record-route and timestamp options put in (4 bytes).
void ipv4_route_source_for_options(u8 *addr, sk_buff *skb, ipv4_route *route);

// Uncached entries of a device going away move to the loopback device.
void ipv4_route_flush_device(net_device *dev);

// ---- Path MTU and redirects (route_pmtu.cpp, route_redirect.cpp) ----
//
// Both learn per destination, in an exception of the nexthop the destination's route uses:
// every route entry towards it then takes the exception's MTU, expiry and gateway. The
// packet's data is at the IPv4 header an ICMP error quotes. Softirq or process context,
// under neither the socket lock nor RCU; nothing is learned when memory runs out.

// Lowers the path MTU towards the quoted destination to mtu (at least min_pmtu) for
// mtu_expires; ignored above the device's MTU or with the route's MTU locked. A mark of 0
// is the packet's under fwmark_reflect.
void ipv4_update_pmtu(sk_buff *skb, net_namespace *net, u32 mtu, int oif, u32 mark,
		      u8 protocol, u8 flow_flags);
// The same for the socket that sent the quoted packet; a cached route the update made
// stale is replaced by a fresh one. Nothing for sockets that do not discover path MTU.
void ipv4_sk_update_pmtu(sk_buff *skb, sock *sk, u32 mtu);
// Validates a redirect (the ICMP header gives code and new gateway, the packet's source is
// the old gateway) and learns the new gateway for the quoted destination.
void ipv4_redirect(sk_buff *skb, net_namespace *net, int oif, u32 mark, u8 protocol,
		   u8 flow_flags);
void ipv4_sk_redirect(sk_buff *skb, sock *sk);

// ---- Generations (route_genid.cpp) ----

// Makes every cached route of the namespace stale at once.
void ipv4_route_cache_flush(net_namespace *net);
// The same for the initial namespace, when multicast membership or routing changes.
void ipv4_route_multicast_changed();
// Read on every cached route's use: in line.
[[nodiscard]] inline int
rt_genid_ipv4(const net_namespace *net)
{
	return atomic_read(&net->ipv4.rt_genid);
}
// Whether a cached entry may still be used.
[[nodiscard]] bool ipv4_route_is_expired_genid(const ipv4_route *route);
// The nexthop-exception generation (bumped by a write to the flush setting).
[[nodiscard]] inline int
fnhe_genid(const net_namespace *net)
{
	return atomic_read(&net->ipv4.fnhe_genid);
}
void fnhe_genid_bump(net_namespace *net);

// ---- Settings (route_sysctl.cpp) ----

// net/ipv4/route of the initial namespace.
extern int ip_rt_gc_thresh;
extern int ip_rt_max_size;
extern int ip_rt_gc_min_interval;
extern int ip_rt_gc_timeout;
extern int ip_rt_gc_interval;
extern int ip_rt_redirect_load;
extern int ip_rt_redirect_number;
extern int ip_rt_redirect_silence;
extern int ip_rt_error_cost;
extern int ip_rt_error_burst;
extern int ip_rt_gc_elasticity;
extern int ip_rt_mtu_expires;
extern int ip_rt_min_pmtu;
extern int ip_rt_min_advmss;

// ---- Start-up (route_boot.cpp) ----

// Bytes and packets by route class, in and out; receive updates it.
struct ip_rt_acct_entry {
	u32 o_bytes;
	u32 o_packets;
	u32 i_bytes;
	u32 i_packets;
};
static_assert(sizeof(ip_rt_acct_entry) == 16);
extern ip_rt_acct_entry *ip_rt_acct;	// 256 classes

// The identification counters, the route cache and the per-namespace route state, then the
// peer store. Called by the family's start-up.
void ipv4_core_boot_init();
void ip_route_boot_init();

// The operations of IPv4 routes, and their cache.
extern dst_operations ipv4_dst_ops;
extern dst_operations ipv4_dst_blackhole_ops;

// ---- Identification (ip_idents.cpp) ----

// The first of count consecutive identifications of the counter hash selects. Any context.
[[nodiscard]] u32 ip_idents_reserve(u32 hash, int count);
// Stores a fresh identification (network order) in a header whose addresses and protocol
// are set, reserving count values for a packet segmentation will cut into count.
void __ip_select_ident(iphdr *iph, int count);

} // namespace kernel

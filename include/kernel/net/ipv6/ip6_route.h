// IPv6 routes: the entries (allocation, clones, the null, prohibit, policy-failure and
// blackhole entries, the destination operations), the lookups that choose a flow's route,
// and route configuration (requests, messages, ioctls, default routers, bulk maintenance).
#pragma once

#include <kernel/net/core/dst.h>
#include <kernel/net/core/flow.h>
#include <kernel/net/ipv6/ip6_fib.h>
#include <kernel/net/ipv6/ipv6_device.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/time/jiffies.h>
#include <kernel/types.h>
#include <uapi/netlink/rtnetlink.h>

namespace kernel {

struct neighbour;
struct net_device;
struct sock;
struct sysctl_registration;

// Lookup flags.
constexpr int RT6_LOOKUP_F_IFACE = 0x01;
constexpr int RT6_LOOKUP_F_REACHABLE = 0x02;
constexpr int RT6_LOOKUP_F_HAS_SADDR = 0x04;
constexpr int RT6_LOOKUP_F_SRCPREF_TMP = 0x08;
constexpr int RT6_LOOKUP_F_SRCPREF_PUBLIC = 0x10;
constexpr int RT6_LOOKUP_F_SRCPREF_COA = 0x20;

// The "net/ipv6/route" settings of a namespace (times in jiffies).
struct ipv6_route_sysctls {
	int flush_delay;
	int max_size;
	int gc_min_interval;
	int gc_timeout;
	int gc_interval;
	int gc_elasticity;
	int mtu_expires;
	int min_adv_mss;
};

// The route state of a namespace: the FIB, the operations and special entries, settings.
struct ipv6_route_netns {
	fib6_netns fib;
	dst_operations ops;
	ipv6_route *ipv6_null_entry;
	ipv6_route *ipv6_prohibit_entry;
	ipv6_route *ipv6_policy_fail_entry;
	ipv6_route *ipv6_blackhole_entry;
	inet_peer_base *peers;		// host-route metrics of untabled routes
	ipv6_route_sysctls sysctl;
	int gc_expire;
	sysctl_registration *sysctl_header;
	struct sysctl_table *sysctl_table;
};

// The identifier of the route state among a namespace's generic data.
extern unsigned ipv6_route_net_id;

// In line: every route lookup asks for it, most of them more than once.
[[nodiscard]] inline ipv6_route_netns *
ipv6_route_state(const net_namespace *net)
{
	return static_cast<ipv6_route_netns *>(net_generic(net, ipv6_route_net_id));
}

// ---- Entries (route_entry.cpp) ----

// A zeroed route from the namespace's operations (reference count 0), or null.
[[nodiscard]] ipv6_route *ipv6_route_alloc(net_namespace *net, net_device *dev, u16 flags,
					   fib6_route_table *table);
// A /128 copy of rt for daddr, or null. Never sleeps.
[[nodiscard]] ipv6_route *ipv6_route_clone(ipv6_route *rt, const in6_addr *daddr);
// Whether the first route of rt's origin chain with a lifetime has outlived it. In line:
// every remembered lookup answer asks it.
[[nodiscard]] inline bool
ipv6_route_expired(const ipv6_route *rt)
{
	for (const dst *e = &rt->base; e; e = e->origin)
		if (reinterpret_cast<const ipv6_route *>(e)->flags & RTF_EXPIRES)
			return time_after(jiffies, e->expires);
	return false;
}
// Drops one tree reference; the last hands the entry to the destination layer's free.
void ipv6_route_tree_put(ipv6_route *rt);
inline void
ipv6_route_tree_hold(ipv6_route *rt)
{
	atomic_inc(&rt->tree_refs);
}
// Frees a route that was never linked into a tree.
void ipv6_route_free_unlinked(ipv6_route *rt);
// Inserts under the table's lock; the route is freed on failure.
[[nodiscard]] int ipv6_route_insert_locked(ipv6_route *rt, const fib6_notify_info *info,
					   const netlink_attr *mx, int mx_len);
[[nodiscard]] int ipv6_route_insert(ipv6_route *rt);
// Deletes under the table's lock and drops one reference of the caller.
int ipv6_route_delete_info(ipv6_route *rt, const fib6_notify_info *info);
int ipv6_route_delete(ipv6_route *rt);
// The route's MTU: its metric, else the device's IPv6 MTU, capped at 65575. The operation
// of every IPv6 route; the inline form is for the output path.
[[nodiscard]] unsigned ipv6_route_mtu(const dst *entry);
[[nodiscard]] inline unsigned
ipv6_route_mtu_inline(const dst *entry)
{
	unsigned mtu = dst_metric_raw(entry, RTAX_MTU);
	if (!mtu) {
		const ipv6_route *rt = reinterpret_cast<const ipv6_route *>(entry);
		mtu = rt->idev ? in6_dev_mtu(rt->idev) : 1280;
	}
	return mtu < 65575 ? mtu : 65575;
}
// A route's MTU as IPv6 senders read it: an IPv6 route's own in line, another's (a
// bundle's, a test's) through its operation, else its device's.
[[nodiscard]] inline unsigned
ip6_sender_mtu(const dst *route)
{
	if (route->ops && route->ops->mtu == ipv6_route_mtu)
		return ipv6_route_mtu_inline(route);
	return route->ops && route->ops->mtu ? route->ops->mtu(route) : route->dev->mtu;
}
// Keeps n (a linked entry, read under RCU) as the next hop route last sent to, so that the
// next packet needs no table lookup; routes outside the tables keep nothing. Bottom halves
// off.
void ipv6_route_remember_neighbour(dst *route, neighbour *n);
[[nodiscard]] unsigned ipv6_route_default_advmss(const dst *entry);
[[nodiscard]] dst *ipv6_route_check(dst *entry, u32 cookie);
// The cookie a socket records with a route it caches.
[[nodiscard]] u32 ipv6_route_cookie(const ipv6_route *rt);
// The host route of a local (or anycast) address of idev, one reference held, for the local
// table; or an error pointer.
[[nodiscard]] dst *ipv6_local_route_alloc(inet6_device *idev, const in6_addr *addr, bool anycast);
// A host route for ICMPv6 to fl's destination out of dev, one reference held; or an error
// pointer (-ENODEV without IPv6 state, -ENOMEM).
[[nodiscard]] dst *icmp6_host_route_alloc(net_device *dev, const flow_key *fl);
// Frees the unreferenced ICMPv6 host routes: how many are left.
int icmp6_host_route_gc();
// Frees the ICMPv6 host routes of dev (all with null).
void icmp6_host_routes_device_down(net_device *dev);
// The blackhole copy of rt (whose reference is released), or an error pointer.
[[nodiscard]] dst *ipv6_blackhole_route(net_namespace *net, dst *parent);
// Route subsystem start, from the IPv6 family start; undone by ipv6_route_subsystem_exit.
[[nodiscard]] int ipv6_route_subsystem_init();
void ipv6_route_subsystem_exit();

// ---- Lookups (route_lookup.cpp) ----

// The route for a locally generated flow, referenced, never null: the null entry on
// failure, whose error the caller reports.
[[nodiscard]] dst *ip6_route_output(net_namespace *net, const sock *sk, flow_key *fl);
// The same route as a memo remembers it, borrowed: valid while the caller's bottom halves
// stay off, with no reference taken (a packet that takes it marks it borrowed). Null when
// bottom halves are on or no memo knows the flow; the answer may be an error entry.
[[nodiscard]] dst *ip6_route_output_borrowed(net_namespace *net, const sock *sk, flow_key *fl);
// The same for the answer to the packet being received (whose route its input memo gave),
// when fl is that packet's flow reversed: the reply's route is then remembered with the
// packet's flow.
[[nodiscard]] dst *ip6_route_reply_borrowed(net_namespace *net, const sock *sk, flow_key *fl);
[[nodiscard]] dst *ipv6_route_input_lookup(net_namespace *net, net_device *dev, flow_key *fl,
					   int flags);
// Attaches the input route to a received packet.
void ipv6_route_attach_input(sk_buff *skb);
// A referenced route without error for daddr, or null.
[[nodiscard]] ipv6_route *rt6_lookup(net_namespace *net, const in6_addr *daddr,
				     const in6_addr *saddr, int oif, bool strict);
[[nodiscard]] dst *ip6_route_lookup(net_namespace *net, flow_key *fl, int flags);
// The per-table functions the policy rules call.
[[nodiscard]] ipv6_route *ipv6_route_resolve_input(net_namespace *net, fib6_route_table *t,
						   flow_key *fl, int flags);
[[nodiscard]] ipv6_route *ipv6_route_resolve_output(net_namespace *net, fib6_route_table *t,
						    flow_key *fl, int flags);
[[nodiscard]] ipv6_route *ipv6_route_resolve_plain(net_namespace *net, fib6_route_table *t,
						   flow_key *fl, int flags);
// A Packet Too Big for the packet whose IPv6 header is at skb's data: the path MTU (network
// order) of its output route. Any context.
void ip6_update_pmtu(sk_buff *skb, net_namespace *net, u32 mtu_be, int oif, u32 mark);
void ip6_sk_update_pmtu(sk_buff *skb, sock *sk, u32 mtu_be);
// A redirect about the packet at skb's data, from the router that sent skb.
void ip6_redirect(sk_buff *skb, net_namespace *net, int oif, u32 mark);
void ip6_sk_redirect(sk_buff *skb, sock *sk);
// A redirect without the redirected header: dest is its destination field.
void ip6_redirect_from_nd(sk_buff *skb, net_namespace *net, int oif, u32 mark,
			  const in6_addr *dest);
// The source address for a route and destination: 0 or a negative error.
// One token of the rate limit of messages to addr (the peer store of untabled routes), at
// one per timeout jiffies with bursts of 6. Any context.
[[nodiscard]] bool ipv6_peer_rate_allow(net_namespace *net, const in6_addr *addr, int timeout);
[[nodiscard]] int ipv6_route_source_address(net_namespace *net, const ipv6_route *rt,
					    const in6_addr *daddr, unsigned prefs, in6_addr *out);

// ---- Configuration (route_config.cpp) ----

struct ipv6_route_request {
	u32 table;
	u32 metric;
	int dst_len;
	int src_len;
	int ifindex;
	u32 flags;
	u8 protocol;
	u8 type;
	in6_addr dst;
	in6_addr src;
	in6_addr prefsrc;
	in6_addr gateway;
	unsigned long expires;		// clock ticks, with RTF_EXPIRES
	const netlink_attr *mx;
	int mx_len;
	const void *mp;
	int mp_len;
	fib6_notify_info info;
};

[[nodiscard]] int ipv6_route_create(ipv6_route_request *req);
[[nodiscard]] int ipv6_route_remove(ipv6_route_request *req);
[[nodiscard]] int ipv6_route_multipath_apply(ipv6_route_request *req, bool add);
[[nodiscard]] ipv6_route *ipv6_default_router_find(const in6_addr *gateway, net_device *dev);
[[nodiscard]] ipv6_route *ipv6_default_router_add(const in6_addr *gateway, net_device *dev,
						  unsigned preference);
void ipv6_default_routers_purge(net_namespace *net);
void ipv6_route_device_down(net_namespace *net, net_device *dev);
void ipv6_route_device_mtu(net_device *dev, unsigned mtu);
// An address of dev went: the routes that preferred it as their source prefer none.
void ipv6_route_forget_source(net_device *dev, const in6_addr *addr);
void ipv6_route_purge_gateway(net_namespace *net, const in6_addr *gateway);
// The route ioctls 0x890B and 0x890C.
[[nodiscard]] int ipv6_route_handle_ioctl(net_namespace *net, unsigned cmd, uintptr_t arg);

// ---- Messages (route_netlink.cpp) ----

// RTM_NEWROUTE or RTM_DELROUTE to group 11; failures reach the group's listeners.
void ipv6_route_notify(int type, ipv6_route *rt, const fib6_notify_info *info);
// The message of rt: its length, 1 when a non-prefix route was skipped, or -EMSGSIZE.
[[nodiscard]] int ipv6_route_fill_message(net_namespace *net, sk_buff *skb, ipv6_route *rt,
					  const in6_addr *dst, const in6_addr *src, int iif,
					  int type, u32 portid, u32 seq, bool prefix_only,
					  unsigned nlflags);
// The dump step of one route (the dump walker's).
[[nodiscard]] int ipv6_route_dump_one(ipv6_route *rt, sk_buff *skb, netlink_dump_state *cb);
[[nodiscard]] int ipv6_route_netlink_init();
void ipv6_route_netlink_exit();

} // namespace kernel

// What the packet core asks of IPv6 parts that are not built yet: raw sockets, multicast
// group membership, the inbound IPsec check, multicast forwarding, fragmentation, the
// neighbour table, the error queue and the routes' gateways.
// Each answers as the system stands today (pending_services.cpp); the part that provides
// the real answer replaces its entry there.
#pragma once

#include <kernel/net/ipv6.h>
#include <kernel/types.h>

namespace kernel {

struct dst;
struct flow_key;
struct net_device;
struct net_namespace;
struct sk_buff;
struct sock;

// Hands a copy to every raw IPv6 socket of nexthdr: whether one took it.
[[nodiscard]] bool raw6_local_deliver(sk_buff *skb, u8 nexthdr);
// Whether dev has joined group (for src when given).
[[nodiscard]] bool ipv6_chk_mcast_addr(net_device *dev, const in6_addr *group,
				       const in6_addr *src);
// The inbound IPsec policy check applies to skb (any inbound policy, or a security path).
[[nodiscard]] bool xfrm6_policy_check_applies(const sk_buff *skb);
// The inbound IPsec policy check: whether skb may be delivered.
[[nodiscard]] bool xfrm6_policy_check(sk_buff *skb);
// Multicast forwarding takes skb. 0.
int ip6_mr_input(sk_buff *skb);
// Output: fragmentation, which sends skb on through okfn in pieces. 0 or an error; skb
// is gone either way.
int ip6_frag_output(sock *sk, sk_buff *skb, int (*okfn)(sk_buff *skb));
// The neighbour entry of nexthop on dev sends skb: the neighbour layer's result, or
// -ENOENT when no entry could be had (skb is the caller's then).
int ip6_neigh_send(sk_buff *skb, net_device *dev, const in6_addr *nexthop);
// The address a route sends daddr's packets to: its gateway, or daddr itself.
[[nodiscard]] const in6_addr *ip6_route_nexthop(const dst *route, const in6_addr *daddr);
// Queues a local error (EMSGSIZE with the MTU) for the flow on sk when it reports errors.
void ipv6_local_error_queue(sock *sk, int err, const flow_key *fl, u32 info);
// Leaves every multicast group and anycast address sk joined.
void ipv6_sock_leave_groups(sock *sk);
// Keeps a path-MTU notice of mtu for the flow on sk when it asked to receive them.
void ipv6_local_rxpmtu_queue(sock *sk, const flow_key *fl, u32 mtu);
// A multicast-routing daemon's socket is open in net.
[[nodiscard]] bool ip6_mroute_socket_open(const net_namespace *net);

} // namespace kernel

// What the packet core asks of IPv6 parts that are not built yet: raw sockets, the inbound
// IPsec check, multicast forwarding and the error queue.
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
// The inbound IPsec policy check applies to skb (any inbound policy, or a security path).
[[nodiscard]] bool xfrm6_policy_check_applies(const sk_buff *skb);
// The inbound IPsec policy check: whether skb may be delivered.
[[nodiscard]] bool xfrm6_policy_check(sk_buff *skb);
// Multicast forwarding takes skb. 0.
int ip6_mr_input(sk_buff *skb);
// Queues a local error (EMSGSIZE with the MTU) for the flow on sk when it reports errors.
void ipv6_local_error_queue(sock *sk, int err, const flow_key *fl, u32 info);
// Leaves every anycast address sk joined.
void ipv6_sock_leave_groups(sock *sk);
// Keeps a path-MTU notice of mtu for the flow on sk when it asked to receive them.
void ipv6_local_rxpmtu_queue(sock *sk, const flow_key *fl, u32 mtu);
// A multicast-routing daemon's socket is open in net.
[[nodiscard]] bool ip6_mroute_socket_open(const net_namespace *net);

} // namespace kernel

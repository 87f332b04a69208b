// What the packet core asks of IPv6 parts that are not built yet: the inbound IPsec check,
// multicast forwarding and group memberships.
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

// The inbound IPsec policy check applies to skb (any inbound policy, or a security path).
[[nodiscard]] bool xfrm6_policy_check_applies(const sk_buff *skb);
// The inbound IPsec policy check: whether skb may be delivered.
[[nodiscard]] bool xfrm6_policy_check(sk_buff *skb);
// Multicast forwarding takes skb. 0.
int ip6_mr_input(sk_buff *skb);
// Leaves every multicast group and anycast address sk joined.
void ipv6_sock_leave_groups(sock *sk);
// A multicast-routing daemon's socket is open in net.
[[nodiscard]] bool ip6_mroute_socket_open(const net_namespace *net);

} // namespace kernel

// What the packet core asks of IPv6 parts that are not built yet: raw sockets, multicast
// group membership, the inbound IPsec check, multicast forwarding and the input route.
// Each answers as the system stands today (pending_services.cpp); the part that provides
// the real answer replaces its entry there.
#pragma once

#include <kernel/net/ipv6.h>
#include <kernel/types.h>

namespace kernel {

struct net_device;
struct sk_buff;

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
// Attaches the input route to a received packet (none yet: the packet is dropped).
void ipv6_route_attach_input(sk_buff *skb);

} // namespace kernel

// What the packet core asks of IPv6 parts that are not built yet: the inbound IPsec check.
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

} // namespace kernel

// IPv6 forwarding: the input function of routes that lead to another node.
#pragma once

namespace kernel {

struct sk_buff;

// Forwards skb by its route, or answers and drops it: 0 when it went on (or was consumed),
// the output's result, or -EINVAL, -ETIMEDOUT or -EMSGSIZE after dropping it. Softirq.
int ip6_forward_packet(sk_buff *skb) REQUIRES(bh_off);
// The forward hook's continuation: the route's output.
int ip6_forward_continue(sk_buff *skb);

} // namespace kernel

// Raw IPv4 sockets as the receive path sees them.
#pragma once

namespace kernel {

struct proto;
struct sk_buff;

// The transport of SOCK_RAW sockets, which the INET start-up registers.
extern proto raw_socket_proto;

// Gives every raw socket of protocol a copy of skb; whether any took one. Softirq context.
[[nodiscard]] bool raw4_local_deliver(sk_buff *skb, int protocol);

} // namespace kernel

// What the files of ping sockets share.
#pragma once

#include <kernel/net/tcp/tcp_states.h>
#include <kernel/types.h>

namespace kernel {

struct sk_buff;
struct sock;

// The sock bound to identifier that takes skb (an IPv4 packet), with a reference; or null.
[[nodiscard]] sock *ping_find_socket(const sk_buff *skb, u16 identifier);

} // namespace kernel

// Raw IPv6 sockets (SOCK_RAW): the payload of one next-header value exchanged with user
// space, with the ICMPv6 type filter and an optional checksum at a chosen offset; protocol
// 255 sends whole packets.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct sk_buff;

// Hands a copy of skb (data at its upper-layer header) to every raw IPv6 socket of
// nexthdr: whether one matched, also when its filter kept the packet out. Softirq context.
[[nodiscard]] bool raw6_local_deliver(sk_buff *skb, u8 nexthdr);

// An ICMPv6 error (skb's data at the quoted packet, its upper layer inner bytes on) to the
// raw socks of the quoted next header that sent it and asked for errors or are connected.
void raw6_icmp_error_fanout(sk_buff *skb, u8 nexthdr, u8 type, u8 code, int inner, u32 info);

// Registers the raw protocol and its listing: 0 or the error.
[[nodiscard]] int rawv6_start();
void rawv6_stop();

} // namespace kernel

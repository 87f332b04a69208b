// Raw IPv6 sockets (SOCK_RAW): the payload of one next-header value exchanged with user
// space, with the ICMPv6 type filter and an optional checksum at a chosen offset; protocol
// 255 sends whole packets.
#pragma once

#include <kernel/net/ipv4/raw.h>
#include <kernel/types.h>

namespace kernel {

struct sk_buff;
struct sock;

extern raw_hash_table raw_v6_hashinfo;

[[nodiscard]] bool raw6_local_deliver_walk(sk_buff *skb, u8 nexthdr);

// Hands a copy of skb (data at its upper-layer header) to every raw IPv6 socket of
// nexthdr: whether one matched, also when its filter kept the packet out. Softirq context.
// Most protocols have no raw socket: they cost one look, in line.
[[nodiscard]] inline bool
raw6_local_deliver(sk_buff *skb, u8 nexthdr)
{
	// Chains change with bottom halves off, as the receive path runs, so the look cannot
	// race.
	return __atomic_load_n(&raw_v6_hashinfo.chains[nexthdr].first, __ATOMIC_RELAXED) &&
	       raw6_local_deliver_walk(skb, nexthdr);
}

// Hands skb to the one raw socket sk: its checksum rule, then its receive queue.
void raw6_sock_receive(sock *sk, sk_buff *skb);

// The router-alert sockets (raw protocol-255 sockets that asked for the option's value)
// take a forwarded skb carrying the option: whether one did, the skb then consumed.
[[nodiscard]] bool ip6_router_alert_deliver(sk_buff *skb);

// An ICMPv6 error (skb's data at the quoted packet, its upper layer inner bytes on) to the
// raw socks of the quoted next header that sent it and asked for errors or are connected.
void raw6_icmp_error_fanout(sk_buff *skb, u8 nexthdr, u8 type, u8 code, int inner, u32 info);

// Registers the raw protocol and its listing: 0 or the error.
[[nodiscard]] int rawv6_start();
void rawv6_stop();

} // namespace kernel

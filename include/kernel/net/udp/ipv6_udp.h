// The checksums of UDP and UDP-Lite over IPv6: the receive-side set-up and the send-side
// fill, both over the IPv6 pseudo-header.
#pragma once

#include <kernel/types.h>
#include <uapi/net/ipv6.h>

namespace kernel {

struct sk_buff;
struct udphdr;

// The one's-complement sum of the pseudo-header (addresses, upper-layer length, next
// header) added to sum; unfolded.
[[nodiscard]] u32 ipv6_pseudo_sum(const in6_addr *saddr, const in6_addr *daddr, u32 len,
				  u8 proto, u32 sum);
// The folded checksum of the pseudo-header and sum.
[[nodiscard]] u16 csum_ipv6_magic(const in6_addr *saddr, const in6_addr *daddr, u32 len,
				  u8 proto, u32 sum);

// Sets up the checksum state of a received datagram whose data starts at its UDP header
// (proto 17 or 136): 0, or nonzero when it must be dropped.
[[nodiscard]] int udp6_csum_init(sk_buff *skb, const udphdr *uh, u8 proto);
// Fills the checksum of the UDP datagram of len bytes at skb's transport header.
void udp6_set_csum(bool nocheck, sk_buff *skb, const in6_addr *saddr, const in6_addr *daddr,
		   int len);

// The UDP and UDP-Lite sockets of the family (their protocols, handlers and switch
// entries): 0 or an error.
[[nodiscard]] int udpv6_start();

} // namespace kernel

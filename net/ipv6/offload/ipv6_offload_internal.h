// What the IPv6 offloads share: the transports' entries of the offload table, the walk
// over the extension headers segmentation and merging skip, and the pseudo-header sum.
#pragma once

#include <kernel/net/core/offload.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv6/ipv6.h>
#include <kernel/net/udp/ipv6_udp.h>

namespace kernel {

extern const inet_offload tcpv6_offload;
extern const inet_offload udpv6_offload;

// Whether segmentation and merging step over a header of type nexthdr: hop-by-hop options,
// and the types registered as extension headers.
[[nodiscard]] bool ipv6_offload_skips(u8 nexthdr);

// The pseudo-header sum of the packet whose IPv6 header is at l3_off, for len bytes of
// upper layer protocol proto; unfolded.
[[nodiscard]] inline u32
ipv6_offload_pseudo_sum(const sk_buff *skb, unsigned len, u8 proto)
{
	const ipv6hdr *h = ipv6_hdr(skb);
	return ipv6_pseudo_sum(&h->saddr, &h->daddr, len, proto, 0);
}

// The pseudo-header sum of the packet being merged, whose IPv6 header may still lie in its
// first fragment.
[[nodiscard]] inline u32
ipv6_gro_pseudo_sum(sk_buff *skb, u8 proto)
{
	const auto *h = reinterpret_cast<const ipv6hdr *>(skb_gro_network_header(skb));
	return ipv6_pseudo_sum(&h->saddr, &h->daddr, skb_gro_len(skb), proto, 0);
}

} // namespace kernel

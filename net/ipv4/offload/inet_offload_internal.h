// What the IPv4 offloads share: the pseudo-header sum and the per-protocol callbacks the
// IPv4 layer dispatches to.
#pragma once

#include <kernel/checksum.h>
#include <kernel/net/core/offload.h>
#include <lib/byteorder.h>

namespace kernel {

// The pseudo-header's partial sum (addresses in network order, length in host order).
inline u32
inet_offload_pseudo_sum(u32 saddr, u32 daddr, unsigned len, u8 protocol, u32 sum)
{
	const u32 words[3] = {saddr, daddr, cpu_to_be32((u32(protocol) << 16) | (len & 0xffff))};
	return csum_partial(words, sizeof(words), sum);
}

// One's-complement addition of two partial sums.
inline u32
csum_add32(u32 a, u32 b)
{
	const u32 r = a + b;
	return r + (r < b);
}

// IPv4's completion: total length and header checksum, then the protocol's completion.
int inet_offload_complete(sk_buff *skb, int nhoff);

extern const struct inet_offload tcpv4_offload;
extern const struct inet_offload udpv4_offload;
extern const struct inet_offload gre_offload;

} // namespace kernel

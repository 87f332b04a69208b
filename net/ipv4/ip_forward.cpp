// IPv4 forwarding: the input of forwarding routes. A packet routed through this host is
// checked (owner, offload aggregates, router alert, TTL, strict source route, DF against
// the MTU), answered with ICMP where it cannot go on, its TTL decremented with an
// incremental checksum update, a redirect sent when it leaves by the interface it came in
// on, and handed through the forward hook to the route's output, which fragments.
//
// Runs in the receive softirq under RCU; the packet holds its route. No state of its own.
// The forward policies may refuse a packet, and the output lookup may put a bundle in
// front of its route. The steps are ip_forward_steps.h's, which receive also runs in line.
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/core/skbuff.h>

#include "ip_forward_steps.h"

namespace kernel {

// Best effort for TOS 0-3, bulk 4-7, interactive 8-11, interactive bulk 12-15.
const u8 ip_tos2prio[16] = {0, 0, 0, 0, 2, 2, 2, 2, 6, 6, 6, 6, 4, 4, 4, 4};

unsigned
skb_gso_network_seglen(const sk_buff *skb)
{
	// TCP segments carry their header's data offset, the others an 8-byte UDP header.
	const skb_shared_block *shared = skb_shinfo(skb);
	unsigned transport = 8;
	if (shared->gso_type & (GSO_TCP4 | GSO_TCP6))
		transport = (skb->head[skb->l4_off + 12] >> 4) * 4u;
	return shared->gso_size + (skb->l4_off - skb->l3_off) + transport;
}

int
ipv4_forward(sk_buff *skb)
{
	return ipv4_forward_steps(skb);
}

int
ipv4_forward_send(sk_buff *skb)
{
	return ipv4_forward_send_steps<false>(skb, skb_dst(skb));
}

} // namespace kernel

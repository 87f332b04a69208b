// What the datagram-building files share.
#pragma once

#include <kernel/net/ipv4/ip_cork.h>
#include <kernel/types.h>

namespace kernel {

struct net_device;
struct skb_page_frag;

// Whether the socket's path-MTU mode lets its datagrams be fragmented on the way.
[[nodiscard]] bool ipv4_sk_ignores_df(const sock *sk);
// The device's link-layer reserve: (hard header + needed headroom) rounded down to 16,
// plus 16.
[[nodiscard]] unsigned ipv4_link_reserve(const net_device *dev);
// Frees the cork's options copy and drops its route.
void ipv4_cork_release(ipv4_cork *cork);
// Lays length bytes out over queue (the socket's write queue or a private one), using pfrag
// for page fragments on scatter-gather devices: 0 or a negative error.
[[nodiscard]] int ipv4_append_to_queue(sock *sk, flow_key *fl, skb_queue *queue,
				       ipv4_cork *cork, skb_page_frag *pfrag,
				       ip_getfrag_fn getfrag, void *from, int length,
				       int transhdrlen, unsigned flags);

} // namespace kernel

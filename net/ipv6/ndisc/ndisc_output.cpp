// The last step of IPv6 output: the send through a neighbour entry that is not connected
// or missing (created, and resolved by solicitations). The connected entry's send is in
// line in the output path.
#include <kernel/errno.h>
#include <kernel/net/dev/etherdevice.h>
#include <kernel/net/core/neighbour.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/core/skb_hooks.h>
#include <kernel/net/core/skbuff.h>
#include <lib/err.h>

#include "ndisc_internal.h"

namespace kernel {

namespace {

// Room for the link header in front of skb: skb or a copy, null when none could be had
// (skb freed then).
sk_buff *
link_room(sk_buff *skb, const net_device *dev)
{
	const unsigned room = dev_link_reserve(dev);
	if (!dev->header_ops || skb_headroom(skb) >= room)
		return skb;
	sk_buff *bigger = skb_realloc_headroom(skb, room);
	if (bigger && skb->sock)
		skb_set_owner_w(bigger, skb->sock);
	consume_skb(skb);
	return bigger;
}

} // namespace

int
ip6_neigh_resolve_send(sk_buff *skb, net_device *dev, const in6_addr *nexthop, neighbour *n)
{
	if (!n) {
		n = __neigh_create(&ndisc_table, nexthop, dev, false);
		if (IS_ERR(n))
			return -ENOENT;
	}
	skb = link_room(skb, dev);
	if (!skb)
		return -ENOMEM;
	return (n->state & NUD_CONNECTED) && n->hdr_cache.len ? neigh_hh_output(&n->hdr_cache, skb)
							      : n->output(n, skb);
}

} // namespace kernel

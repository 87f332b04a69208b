// The last step of IPv6 output: the next hop of a route and the neighbour entry that
// sends the packet there (created, and resolved by solicitations, when missing).
#include <kernel/errno.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/net/dst.h>
#include <kernel/net/etherdevice.h>
#include <kernel/net/ip6_fib.h>
#include <kernel/net/neighbour.h>
#include <kernel/net/netdevice.h>
#include <kernel/net/skb_hooks.h>
#include <kernel/net/skbuff.h>
#include <lib/err.h>
#include <uapi/ipv6_route.h>

#include "ndisc_internal.h"

namespace kernel {

const in6_addr *
ip6_route_nexthop(const dst *route, const in6_addr *daddr)
{
	const auto *rt = reinterpret_cast<const ipv6_route *>(route);
	return (rt->flags & RTF_GATEWAY) ? &rt->gateway : daddr;
}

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
ip6_neigh_send(sk_buff *skb, net_device *dev, const in6_addr *nexthop)
{
	// A connected entry's cached header is copied under RCU without a reference.
	rcu_read_lock_bh();
	neighbour *n = __neigh_lookup_noref(&ndisc_table, nexthop, dev);
	if (n && (n->state & NUD_CONNECTED) && n->hdr_cache.len &&
	    skb_headroom(skb) >= dev_link_reserve(dev)) {
		const int ret = neigh_hh_output(&n->hdr_cache, skb);
		rcu_read_unlock_bh();
		return ret;
	}
	rcu_read_unlock_bh();
	n = neigh_lookup(&ndisc_table, nexthop, dev);
	if (!n) {
		n = __neigh_create(&ndisc_table, nexthop, dev, true);
		if (IS_ERR(n))
			return -ENOENT;
	}
	int ret = -ENOMEM;
	skb = link_room(skb, dev);
	if (skb)
		ret = (n->state & NUD_CONNECTED) && n->hdr_cache.len
			      ? neigh_hh_output(&n->hdr_cache, skb)
			      : n->output(n, skb);
	neigh_put(n);
	return ret;
}

} // namespace kernel

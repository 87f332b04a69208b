// The routes addresses bring with them: the on-link prefix route in the main table, and
// the ff00::/8 route of a device in the local table. RTNL.
#include <kernel/locking/spinlock.h>
#include <kernel/net/ipv6/addrconf.h>
#include <kernel/net/ipv6/ip6_fib.h>
#include <kernel/net/ipv6/ip6_route.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/skb_hooks.h>
#include <uapi/net/if_arp.h>
#include <uapi/net/ipv6_route.h>
#include <uapi/net/route.h>
#include <uapi/netlink/rtnetlink.h>

#include "../addrconf_internal.h"

namespace kernel {

namespace {

// Both add functions start from the same device-bound request and drop the result of
// ipv6_route_create, so a caller that must know whether the route exists has to look it up. The
// lookup walks the main table under its lock and returns a referenced route.
constexpr u32 addrconf_route_metric = 256;

ipv6_route_request
device_route_request(net_device *dev, u32 table, const in6_addr *prefix, int plen)
{
	ipv6_route_request req = {};
	req.table = table;
	req.metric = addrconf_route_metric;
	req.ifindex = dev->ifindex;
	req.dst = *prefix;
	req.dst_len = plen;
	req.flags = RTF_UP;
	req.protocol = RTPROT_KERNEL;
	req.type = RTN_UNICAST;
	req.info.net = dev_net(dev);
	return req;
}

} // namespace

void
addrconf_prefix_route_add(const in6_addr *prefix, int plen, net_device *dev,
			  unsigned long expires, u32 flags)
{
	ipv6_route_request req = device_route_request(dev, RT6_TABLE_MAIN, prefix, plen);
	req.flags |= flags;
	// A duration in jiffies, not a deadline; onlink_update passes 0 and leaves out RTF_EXPIRES for
	// an infinite lifetime.
	req.expires = expires;
	// A point-to-point IPv6-in-IPv4 tunnel reaches every prefix address directly.
	if (dev->type == ARPHRD_SIT && (dev->flags & IFF_POINTOPOINT))
		req.flags |= RTF_NONEXTHOP;
	(void)ipv6_route_create(&req);
}

// Null when no route matches; otherwise the caller owns a reference, to drop with dst_release or
// hand to ipv6_route_delete.
ipv6_route *
addrconf_prefix_route_find(const in6_addr *prefix, int plen, const net_device *dev, u32 set,
			   u32 clear)
{
	fib6_route_table *table = fib6_find_table(dev_net(dev), RT6_TABLE_MAIN);
	if (!table)
		return nullptr;
	spin_bh_guard guard(&table->lock);
	fib6_tree_node *fn = fib6_exact_node(&table->root, prefix, plen, nullptr, 0);
	for (ipv6_route *rt = fn ? fn->leaf : nullptr; rt; rt = ipv6_route_next(rt)) {
		if (!rt->base.dev || rt->base.dev->ifindex != dev->ifindex)
			continue;
		// All bits of set are required, while a single bit of clear rules the route out.
		if ((rt->flags & set) != set || (rt->flags & clear))
			continue;
		// Taken before the guard unlocks on return, so the route cannot be freed in between.
		dst_hold(&rt->base);
		return rt;
	}
	return nullptr;
}

void
addrconf_multicast_route_add(net_device *dev)
{
	in6_addr prefix = {};
	prefix.s6_addr[0] = 0xff;
	// Flags stay at RTF_UP and expires at 0, so this route carries no lifetime.
	ipv6_route_request req = device_route_request(dev, RT6_TABLE_LOCAL, &prefix, 8);
	(void)ipv6_route_create(&req);
}

} // namespace kernel

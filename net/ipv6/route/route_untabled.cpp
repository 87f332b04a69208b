// Routes outside the tables until someone inserts them: the host route of a local or
// anycast address (inserted into the local table by address configuration) and the host
// routes ICMPv6 sends its messages on, kept on one list that the tree's collector and a
// device that goes away empty.
//
// Locks: the ICMP host-route list has its own, taken with bottom halves off.
#include <lib/err.h>
#include <kernel/errno.h>
#include <kernel/locking/spinlock.h>
#include <kernel/net/ipv6/ipv6_device.h>
#include <kernel/net/ipv6/ip6_fib.h>
#include <kernel/net/ipv6/ip6_route.h>
#include "../ipv6_output.h"
#include <kernel/net/ipv6/ipv6_protocol.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/xfrm/xfrm6.h>
#include <kernel/time/jiffies.h>

#include "route_internal.h"
#include "route_drop_count.h"

namespace kernel {

namespace {

spinlock icmp_routes_lock;
ipv6_route *icmp_routes;	// through base.next

void
host_key(ipv6_route *rt, const in6_addr *addr)
{
	rt->gateway = *addr;
	rt->dst_key.addr = *addr;
	rt->dst_key.plen = 128;
	rt->base.flags |= DST_HOST;
}

} // namespace

dst *
ipv6_local_route_alloc(inet6_device *idev, const in6_addr *addr, bool anycast)
{
	net_namespace *net = dev_net(in6_dev_netdev(idev));
	ipv6_route *rt = ipv6_route_alloc(net, net->loopback_dev, DST_NOCOUNT, nullptr);
	if (!rt)
		return static_cast<dst *>(ERR_PTR(-ENOMEM));
	in6_dev_hold(idev);
	rt->idev = idev;
	rt->base.input = ip6_deliver_local;
	rt->base.output = ip6_output_hook;
	rt->flags = RTF_UP | RTF_NONEXTHOP | (anycast ? RTF_ANYCAST : RTF_LOCAL);
	host_key(rt, addr);
	rt->table = fib6_find_or_create_table(net, RT6_TABLE_LOCAL);
	atomic_set(&rt->base.refs, 1);
	return &rt->base;
}

dst *
icmp6_host_route_alloc(net_device *dev, const flow_key *fl)
{
	inet6_device *idev = in6_dev_get(dev);
	if (!idev)
		return static_cast<dst *>(ERR_PTR(-ENODEV));
	net_namespace *net = dev_net(dev);
	ipv6_route *rt = ipv6_route_alloc(net, dev, 0, nullptr);
	if (!rt) {
		in6_dev_put(idev);
		return static_cast<dst *>(ERR_PTR(-ENOMEM));
	}
	rt->idev = idev;
	rt->base.output = ip6_output_hook;
	atomic_set(&rt->base.refs, 1);
	host_key(rt, reinterpret_cast<const in6_addr *>(fl->u.ip6.daddr));
	dst_metric_set(&rt->base, 10, 0);	// the default hop limit
	{
		spin_bh_guard guard(&icmp_routes_lock);
		rt->base.next = icmp_routes ? &icmp_routes->base : nullptr;
		icmp_routes = rt;
	}
	fib6_gc_timer_kick(net);
	if (!xfrm6_output_applies(net, nullptr))
		return &rt->base;
	flow_key key = *fl;
	return xfrm_lookup(xfrm_net_of(net), &rt->base, &key, nullptr, 0);
}

int
icmp6_host_route_gc()
{
	int left = 0;
	spin_bh_guard guard(&icmp_routes_lock);
	for (ipv6_route **p = &icmp_routes; *p;) {
		ipv6_route *rt = *p;
		if (atomic_read(&rt->base.refs) == 0) {
			*p = ipv6_route_next(rt);
			rt->base.next = nullptr;
			__dst_free(&rt->base);
			continue;
		}
		left++;
		p = reinterpret_cast<ipv6_route **>(&rt->base.next);
	}
	return left;
}

void
icmp6_host_routes_device_down(net_device *dev)
{
	spin_bh_guard guard(&icmp_routes_lock);
	for (ipv6_route **p = &icmp_routes; *p;) {
		ipv6_route *rt = *p;
		if (!dev || rt->base.dev == dev) {
			*p = ipv6_route_next(rt);
			rt->base.next = nullptr;
			__dst_free(&rt->base);
			continue;
		}
		p = reinterpret_cast<ipv6_route **>(&rt->base.next);
	}
}

} // namespace kernel

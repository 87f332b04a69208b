// Telling the world about an address: the RTM_NEWADDR and RTM_DELADDR messages to the
// IPv6 address group, and what comes with them. An address that becomes usable gets its
// local route into the tree and its peer's host route; one that goes takes both along.
#include <kernel/errno.h>
#include <kernel/net/ipv6/addrconf.h>
#include "../../anycast/ipv6_anycast.h"
#include <kernel/net/ipv6/ip6_fib.h>
#include <kernel/net/ipv6/ip6_route.h>
#include <kernel/net/netlink/netlink.h>
#include <kernel/net/netlink/rtnetlink.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/net/core/skb_hooks.h>
#include <kernel/printk/bug.h>
#include <uapi/netlink/rtnetlink.h>
#include <uapi/net/sockaddr.h>

#include "../addrconf_internal.h"
#include "address_netlink.h"

namespace kernel {

namespace {

void
address_message(int event, inet6_address *ifp)
{
	net_namespace *net = dev_net(ifp->idev->dev);
	sk_buff *skb = nlmsg_new(addrconf_address_message_size(), GFP_ATOMIC);
	int err = -ENOBUFS;
	if (skb) {
		err = addrconf_address_fill(skb, ifp, 0, 0, event, 0);
		if (!err) {
			rtnl_notify(skb, net, 0, RTNLGRP_IPV6_IFADDR, nullptr, GFP_ATOMIC);
			return;
		}
		warn_slowpath_null(__FILE__, __LINE__);
		kfree_skb(skb);
	}
	rtnl_set_sk_err(net, RTNLGRP_IPV6_IFADDR, err);
}

void
address_up_routes(inet6_address *ifp)
{
	// The tree counts its own references; the address keeps its one either way (a
	// refused route is only marked dead).
	if (ifp->rt && !ifp->rt->node)
		(void)ipv6_route_insert(ifp->rt);
	if (ifp->idev->cnf.forwarding)
		anycast_subnet_join(ifp);
	if (!ipv6_addr_any(&ifp->peer_addr))
		addrconf_prefix_route_add(&ifp->peer_addr, 128, ifp->idev->dev, 0, 0);
}

void
address_down_routes(inet6_address *ifp)
{
	if (ifp->idev->cnf.forwarding)
		anycast_subnet_leave(ifp);
	net_device *dev = ifp->idev->dev;
	addrconf_solicited_leave(ifp->idev, ifp);
	if (!ipv6_addr_any(&ifp->peer_addr)) {
		ipv6_route *rt = addrconf_prefix_route_find(&ifp->peer_addr, 128, dev, 0, 0);
		if (rt)
			(void)ipv6_route_delete(rt);
	}
	// A local route that never made it into the tree goes to the collector instead, which
	// frees it once the address lets go of it; one the tree let go of is there already.
	if (ifp->rt) {
		dst_hold(&ifp->rt->base);
		if (ipv6_route_delete(ifp->rt) && ifp->rt->base.obsolete <= 0)
			ipv6_route_free_unlinked(ifp->rt);
	}
}

} // namespace

// The device-dead test is the caller's: the teardown of a device announces its addresses.
void
addrconf_address_notify_routes(int event, inet6_address *ifp)
{
	if (event)
		ASSERT_RTNL();
	address_message(event == RTM_DELADDR ? RTM_DELADDR : RTM_NEWADDR, ifp);
	if (event == RTM_NEWADDR)
		address_up_routes(ifp);
	else if (event == RTM_DELADDR)
		address_down_routes(ifp);
	atomic_inc(&inet6_addr_gen);
}

void
addrconf_address_notify(int event, inet6_address *ifp)
{
	if (!ifp->idev->dead)
		addrconf_address_notify_routes(event, ifp);
}

} // namespace kernel

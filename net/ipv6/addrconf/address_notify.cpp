// Telling the world about an address: the RTM_NEWADDR and RTM_DELADDR messages to the
// IPv6 address group, and what comes with them. An address that becomes usable gets its
// local route into the tree and its peer's host route; one that goes takes both along.
#include <kernel/errno.h>
#include <kernel/net/addrconf.h>
#include <kernel/net/ip6_fib.h>
#include <kernel/net/ip6_route.h>
#include <kernel/net/netlink.h>
#include <kernel/net/rtnetlink.h>
#include <kernel/net/rtnl_lock.h>
#include <kernel/net/skb_hooks.h>
#include <kernel/printk/bug.h>
#include <kernel/time/jiffies.h>
#include <lib/div64.h>
#include <uapi/rtnetlink.h>
#include <uapi/sockaddr.h>

#include "addrconf_internal.h"

namespace kernel {

namespace {

constexpr unsigned address_message_payload = NLMSG_ALIGN(sizeof(ifaddrmsg)) +
					     2 * NLA_ALIGN(NLA_HDRLEN + 16) +
					     NLA_ALIGN(NLA_HDRLEN + sizeof(ifa_cacheinfo)) +
					     NLA_ALIGN(NLA_HDRLEN + 4);

// Hundredths of a second since start-up, in 64 bits so that the stamp does not wrap.
u32
cache_stamp(unsigned long when)
{
	const u32 ticks = u32(when - static_cast<unsigned long>(INITIAL_JIFFIES));
	return u32(div_u64(u64(ticks) * 100, HZ));
}

int
address_fill(sk_buff *skb, const inet6_address *ifp, int event)
{
	nlmsghdr *nlh = nlmsg_put(skb, 0, 0, event, sizeof(ifaddrmsg), 0);
	if (!nlh)
		return -EMSGSIZE;
	auto *ifm = static_cast<ifaddrmsg *>(nlmsg_data(nlh));
	ifm->ifa_family = AF_INET6;
	ifm->ifa_prefixlen = u8(ifp->prefix_len);
	ifm->ifa_flags = u8(ifp->flags);
	ifm->ifa_scope = u8(ifp->scope);
	ifm->ifa_index = u32(ifp->idev->dev->ifindex);
	const ifa_cacheinfo ci = {
		.ifa_prefered = ifp->prefered_lft,
		.ifa_valid = ifp->valid_lft,
		.cstamp = cache_stamp(ifp->cstamp),
		.tstamp = cache_stamp(ifp->tstamp),
	};
	const bool peer = !ipv6_addr_any(&ifp->peer_addr);
	if ((peer && (nla_put(skb, IFA_LOCAL, 16, &ifp->addr) ||
		      nla_put(skb, IFA_ADDRESS, 16, &ifp->peer_addr))) ||
	    (!peer && nla_put(skb, IFA_ADDRESS, 16, &ifp->addr)) ||
	    nla_put(skb, IFA_CACHEINFO, sizeof(ci), &ci) ||
	    nla_put_u32(skb, IFA_FLAGS, ifp->flags)) {
		nlmsg_cancel(skb, nlh);
		return -EMSGSIZE;
	}
	nlmsg_end(skb, nlh);
	return 0;
}

void
address_message(int event, inet6_address *ifp)
{
	net_namespace *net = dev_net(ifp->idev->dev);
	sk_buff *skb = nlmsg_new(address_message_payload, GFP_ATOMIC);
	int err = -ENOBUFS;
	if (skb) {
		err = address_fill(skb, ifp, event);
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
	// The subnet-router anycast join of a forwarding device belongs to the anycast layer.
	if (!ipv6_addr_any(&ifp->peer_addr))
		addrconf_prefix_route_add(&ifp->peer_addr, 128, ifp->idev->dev, 0, 0);
}

void
address_down_routes(inet6_address *ifp)
{
	// The anycast and solicited-node leaves belong to the anycast and group layers.
	net_device *dev = ifp->idev->dev;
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

// A received Neighbour Advertisement: one for our tentative address fails its DAD, one for
// an established address is logged; otherwise it updates the entry of its target, and a
// router that stops being one loses the routes learned through it.
#include <kernel/net/ipv6/addrconf.h>
#include <kernel/net/ipv6/ip6_route.h>
#include <kernel/net/ipv6/ipv6_device.h>
#include <kernel/net/core/neighbour.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/net_utils.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/printk/printk.h>
#include <lib/string.h>
#include <uapi/net/if_packet.h>
#include <uapi/netlink/neighbour.h>

#include "ndisc_internal.h"

namespace kernel {

namespace {

// Our own proxy answer, looped back to us.
bool
own_proxy_answer(net_device *dev, const u8 *lladdr, const in6_addr *target) REQUIRES(bh_off)
{
	const inet6_device_config *all = dev_net(dev)->ipv6.devconf_all;
	return lladdr && !memcmp(lladdr, dev->dev_addr, dev->addr_len) && all->forwarding &&
	       all->proxy_ndp && __pneigh_lookup(&ndisc_table, target, dev);
}

} // namespace

void
ndisc_na_receive(sk_buff *skb) REQUIRES(bh_off)
{
	net_device *dev = skb->dev;
	net_namespace *net = dev_net(dev);
	const u8 *msg = ndisc_message(skb);
	const int len = ndisc_message_len(skb);
	const in6_addr saddr = ipv6_hdr(skb)->saddr, daddr = ipv6_hdr(skb)->daddr;
	if (len < int(sizeof(nd_msg)))
		return;
	const u8 flags = msg[4];
	in6_addr target;
	memcpy(&target, msg + 8, sizeof(target));
	if (ipv6_addr_is_multicast(&target))
		return;
	if (ipv6_addr_is_multicast(&daddr) && (flags & NA_FLAG_SOLICITED))
		return;
	ndisc_options opts;
	if (!ndisc_options_parse(msg + sizeof(nd_msg), len - int(sizeof(nd_msg)), &opts))
		return;
	const u8 *lladdr = nullptr;
	if (opts.target_lladdr) {
		lladdr = ndisc_lladdr_of(opts.target_lladdr, dev);
		if (!lladdr)
			return;
	}
	if (inet6_address *ifp = inet6_address_lookup(net, &target, dev, 1)) {
		if (skb->packet_type != PACKET_LOOPBACK) {
			if (ifp->flags & IFA_F_TENTATIVE) {
				addrconf_dad_conflict(ifp);
				return;
			}
			if (net_ratelimit())
				printk(KERN_WARNING "ICMPv6: NA: someone advertises our address "
						    "%pI6 on %s!\n", &ifp->addr, ifp->idev->dev->name);
		}
		inet6_address_put(ifp);
		return;
	}
	neighbour *n = ndisc_neighbour_of(&target, dev, false);
	if (!n)
		return;
	if ((n->state & NUD_FAILED) || own_proxy_answer(dev, lladdr, &target)) {
		neigh_put(n);
		return;
	}
	const bool was_router = n->flags & NTF_ROUTER;
	(void)neigh_update(n, lladdr, (flags & NA_FLAG_SOLICITED) ? NUD_REACHABLE : NUD_STALE,
			   NEIGH_UPDATE_F_WEAK_OVERRIDE | NEIGH_UPDATE_F_OVERRIDE_ISROUTER |
				   ((flags & NA_FLAG_OVERRIDE) ? NEIGH_UPDATE_F_OVERRIDE : 0) |
				   ((flags & NA_FLAG_ROUTER) ? NEIGH_UPDATE_F_ISROUTER : 0));
	if (was_router && !(n->flags & NTF_ROUTER))
		ipv6_route_purge_gateway(net, &saddr);
	neigh_put(n);
}

} // namespace kernel

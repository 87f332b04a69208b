// A received Neighbour Solicitation: DAD probes for our tentative addresses fail their DAD,
// probes for our addresses are defended at ff02::1, others are answered (also for proxied
// addresses, after the proxy delay when multicast) and teach us the sender.
#include <kernel/net/ipv6/addrconf.h>
#include "../anycast/ipv6_anycast.h"
#include <kernel/net/ipv6/ipv6_device.h>
#include <kernel/net/core/neighbour.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <lib/err.h>
#include <lib/string.h>
#include <uapi/net/if_packet.h>
#include <uapi/netlink/neighbour.h>

#include "ndisc_internal.h"

namespace kernel {

namespace {

// Answering for an address that is not ours: whether T is proxied on dev (is_router set
// from the entry).
bool
proxied_target(const inet6_device *idev, net_device *dev, const in6_addr *target,
	       int *is_router) REQUIRES(bh_off)
{
	const net_namespace *net = dev_net(dev);
	if (!idev->cnf.forwarding || !(net->ipv6.devconf_all->proxy_ndp || idev->cnf.proxy_ndp))
		return false;
	const proxy_neighbour *pn = __pneigh_lookup(&ndisc_table, target, dev);
	if (!pn)
		return false;
	*is_router = (pn->flags & NTF_ROUTER) ? 1 : 0;
	return true;
}

} // namespace

void
ndisc_ns_receive(sk_buff *skb) REQUIRES(bh_off)
{
	net_device *dev = skb->dev;
	net_namespace *net = dev_net(dev);
	const u8 *msg = ndisc_message(skb);
	const int len = ndisc_message_len(skb);
	const ipv6hdr *ip6 = ipv6_hdr(skb);
	const in6_addr saddr = ip6->saddr, daddr = ip6->daddr;
	if (len < int(sizeof(nd_msg)))
		return;
	in6_addr target;
	memcpy(&target, msg + 8, sizeof(target));
	if (ipv6_addr_is_multicast(&target))
		return;
	const bool dad = ipv6_addr_any(&saddr);
	if (dad && !ipv6_addr_is_solict_mult(&daddr))
		return;
	ndisc_options opts;
	if (!ndisc_options_parse(msg + sizeof(nd_msg), len - int(sizeof(nd_msg)), &opts))
		return;
	const u8 *lladdr = nullptr;
	if (opts.source_lladdr) {
		lladdr = ndisc_lladdr_of(opts.source_lladdr, dev);
		if (!lladdr || dad)
			return;
	}
	const bool inc = ipv6_addr_is_multicast(&daddr);
	int is_router = -1;
	inet6_device *idev;
	inet6_address *ifp = inet6_address_lookup(net, &target, dev, 1);
	if (ifp) {
		if (ifp->flags & (IFA_F_TENTATIVE | IFA_F_OPTIMISTIC)) {
			if (dad) {
				addrconf_dad_conflict(ifp);
				return;
			}
			if (!(ifp->flags & IFA_F_OPTIMISTIC)) {
				inet6_address_put(ifp);
				return;
			}
		}
		idev = ifp->idev;
	} else {
		idev = in6_dev_get(dev);
		if (!idev)
			return;
		if (!anycast_check(net, dev, &target) &&
		    !proxied_target(idev, dev, &target, &is_router)) {
			in6_dev_put(idev);
			return;
		}
		if (!(ndisc_cb_flags(skb) & NDISC_CB_PROXY_QUEUED) &&
		    skb->packet_type != PACKET_HOST && inc && idev->nd_parms &&
		    idev->nd_parms->proxy_delay != 0) {
			if (sk_buff *copy = skb_clone(skb, GFP_ATOMIC))
				pneigh_enqueue(&ndisc_table, idev->nd_parms, copy);
			in6_dev_put(idev);
			return;
		}
	}
	if (is_router < 0)
		is_router = idev->cnf.forwarding;
	if (dad) {
		in6_addr all_nodes;
		ipv6_addr_set(&all_nodes, cpu_to_be32(0xff020000), 0, 0, cpu_to_be32(1));
		ndisc_na_send(dev, nullptr, &all_nodes, &target, is_router != 0, false,
			      ifp != nullptr, true);
	} else {
		if (inc)
			ndisc_table.stats.rcv_probes_mcast++;
		else
			ndisc_table.stats.rcv_probes_ucast++;
		neighbour *n = ndisc_neighbour_of(&saddr, dev, !inc || lladdr || !dev->addr_len);
		if (n)
			(void)neigh_update(n, lladdr, NUD_STALE,
					   NEIGH_UPDATE_F_WEAK_OVERRIDE | NEIGH_UPDATE_F_OVERRIDE);
		if (n || !dev->header_ops)
			ndisc_na_send(dev, n, &saddr, &target, is_router != 0, true,
				      ifp != nullptr && inc, inc);
		if (n)
			neigh_put(n);
	}
	if (ifp)
		inet6_address_put(ifp);
	else
		in6_dev_put(idev);
}

} // namespace kernel

// Router messages received: solicitations refresh a router's entry of the host that sent
// them; advertisements set the default router, hop limit, neighbour timers, prefixes and
// MTU of the device, and hand DNS options to user space.
#include <kernel/errno.h>
#include <kernel/net/ipv6/addrconf.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/ipv6/ip6_route.h>
#include <kernel/net/ipv6/ipv6_device.h>
#include <kernel/net/core/neighbour.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/net_utils.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/netlink.h>
#include <kernel/net/netlink/rtnetlink.h>
#include <kernel/printk/printk.h>
#include <kernel/time/jiffies.h>
#include <lib/string.h>
#include <uapi/net/ipv6_route.h>
#include <uapi/netlink/neighbour.h>
#include <uapi/netlink/rtnetlink.h>
#include <uapi/net/sockaddr.h>

#include "ndisc_internal.h"

namespace kernel {

namespace {

// Handles received router solicitations and advertisements. ndisc_rs_receive only touches the
// sender's neighbour entry, and only on a forwarding device. ndisc_router_discovery parses the
// options once, then takes the message through its steps in a fixed order: default route,
// neighbour timers, the sender's neighbour entry, prefixes, MTU, and options passed to user space
// over netlink. The route and neighbour found on the way are shared by the later steps and
// released at the end, whichever step stopped the work.
u32
be32_at(const u8 *p)
{
	u32 v;
	memcpy(&v, p, 4);
	return be32_to_cpu(v);
}

// Builds one message for the RTNLGRP_ND_USEROPT group: the fixed header, the raw option right
// behind it, then the router's address as an attribute. If building fails, an error is set for the
// group's listeners so that they can notice the loss.
void
user_option_send(net_device *dev, const u8 *ra, const nd_opt_hdr *opt, const in6_addr *saddr)
{
	net_namespace *net = dev_net(dev);
	// The length byte counts units of 8 bytes, so the largest option is 255 * 8 = 2040 bytes,
	// which fits the 16-bit opts_len.
	const int opt_len = opt->len * 8;
	sk_buff *skb = nlmsg_new(NLMSG_ALIGN(sizeof(nduseroptmsg) + unsigned(opt_len)) +
					 NLA_ALIGN(NLA_HDRLEN + sizeof(in6_addr)),
				 GFP_ATOMIC);
	if (!skb) {
		rtnl_set_sk_err(net, RTNLGRP_ND_USEROPT, -ENOBUFS);
		return;
	}
	// The payload length covers header and option together, so the copy to m + 1 stays inside the
	// reserved room.
	nlmsghdr *nlh = nlmsg_put(skb, 0, 0, RTM_NEWNDUSEROPT,
				  int(sizeof(nduseroptmsg)) + opt_len, 0);
	if (!nlh) {
		kfree_skb(skb);
		rtnl_set_sk_err(net, RTNLGRP_ND_USEROPT, -EMSGSIZE);
		return;
	}
	auto *m = static_cast<nduseroptmsg *>(nlmsg_data(nlh));
	memset(m, 0, sizeof(*m));
	m->family = AF_INET6;
	m->opts_len = u16(opt_len);
	m->ifindex = dev->ifindex;
	m->icmp_type = ra[0];
	m->icmp_code = ra[1];
	memcpy(m + 1, opt, size_t(opt_len));
	if (nla_put(skb, NDUSEROPT_SRCADDR, sizeof(*saddr), saddr)) {
		nlmsg_cancel(skb, nlh);
		kfree_skb(skb);
		rtnl_set_sk_err(net, RTNLGRP_ND_USEROPT, -EMSGSIZE);
		return;
	}
	nlmsg_end(skb, nlh);
	rtnl_notify(skb, net, 0, RTNLGRP_ND_USEROPT, nullptr, GFP_ATOMIC);
}

void
router_log(const char *format)
{
	if (net_ratelimit())
		printk(format, "ndisc_router_discovery");
}

// The default route through saddr: kept, renewed, added or deleted by the Router Lifetime.
// False when processing must stop; *rt and *n hold what was found or made.
bool
default_router_update(net_device *dev, inet6_device *idev, const u8 *ra,
		      const in6_addr *saddr, ipv6_route **rt, neighbour **n)
{
	u16 lifetime_be;
	memcpy(&lifetime_be, ra + RA_LIFETIME, 2);
	const unsigned lifetime = be16_to_cpu(lifetime_be);
	*rt = ipv6_default_router_find(saddr, dev);
	if (*rt) {
		*n = ndisc_neighbour_of(saddr, dev, true);
		// On this failure *rt stays set: the caller still holds the route's reference and releases
		// it.
		if (!*n) {
			router_log(KERN_ERR "ICMPv6: RA: %s got default router without neighbour\n");
			return false;
		}
		// A lifetime of 0 withdraws the router. With *rt null afterwards, neither adding branch
		// below is taken and the caller has no route left to release.
		if (lifetime == 0) {
			(void)ipv6_route_delete(*rt);	// drops our reference
			*rt = nullptr;
		}
	}
	if (!*rt && lifetime && idev->ra_default_routes >= IPV6_RA_ROUTERS_MAX) {
		// The device keeps the routers it has; this one's advertisement does the rest.
		if (net_ratelimit())
			printk(KERN_NOTICE "ICMPv6: RA: %s has %u default routers, %pI6c not added\n",
			       dev->name, unsigned(IPV6_RA_ROUTERS_MAX), saddr);
	} else if (!*rt && lifetime) {
		*rt = ipv6_default_router_add(saddr, dev, 0);
		if (!*rt) {
			router_log(KERN_ERR "ICMPv6: RA: %s failed to add default route\n");
			return false;
		}
		if (!*n)
			*n = ndisc_neighbour_of(saddr, dev, true);
		if (!*n) {
			router_log(KERN_ERR "ICMPv6: RA: %s got default router without neighbour\n");
			return false;
		}
		(*n)->flags |= NTF_ROUTER;
	} else if (*rt) {
		(*rt)->flags &= ~RTF_PREF_MASK;
	}
	// A lifetime of 1800 seconds sets the expiry 1800 * HZ jiffies from now, so each further
	// advertisement pushes it on.
	if (*rt) {
		(*rt)->base.expires = jiffies + static_cast<unsigned long>(lifetime) * HZ;
		(*rt)->flags |= RTF_EXPIRES;
	}
	// 0 means the router gives no hop limit. The device's value is only ever raised here: with 64
	// stored, an advertised 32 leaves it at 64, while the route's metric does become 32.
	if (const u8 hops = ra[RA_HOP_LIMIT]) {
		if (hops > idev->cnf.hop_limit)
			idev->cnf.hop_limit = hops;
		if (*rt)
			dst_metric_set(&(*rt)->base, RTAX_HOPLIMIT, hops);
	}
	return true;
}

// Takes over the two advertised times, where 0 means unspecified and leaves the setting alone.
// What is set here is also marked in explicit_set.
void
neighbour_timers_update(inet6_device *idev, const u8 *ra)
{
	neigh_parms *p = idev->nd_parms;
	if (!p)
		return;
	// Bits of explicit_set are the values' distance from mcast_solicit.
	const auto bit = [p](const int *field) {
		// The pointer difference counts ints: a field two places after mcast_solicit gives bit 1
		// << 2 = 4. The timer fields must therefore stay in one run of ints with it.
		return 1u << unsigned(field - &p->mcast_solicit);
	};
	if (const u32 retrans = be32_at(ra + 12)) {
		p->retrans_time = ndisc_ms_to_jiffies(retrans);
		p->explicit_set |= bit(&p->retrans_time);
		idev->tstamp = jiffies;
	}
	if (const u32 reach = be32_at(ra + 8)) {
		const int t = ndisc_ms_to_jiffies(reach);
		// An unchanged base time keeps the reachable time already drawn; only a new one draws
		// again.
		if (t != p->base_reachable_time) {
			p->base_reachable_time = t;
			// No overflow: the longest time the conversion returns is 429496729 jiffies, and three
			// times that is 1288490187, within an int.
			p->gc_stale_time = 3 * t;
			p->explicit_set |= bit(&p->base_reachable_time) | bit(&p->gc_stale_time);
			p->reachable_time = neigh_rand_reach_time(t);
		}
		idev->tstamp = jiffies;
	}
}

// Walks from the first prefix option to the last and steps over other types between them, such as
// an MTU option. It needs a non-null prefix_first, which the caller checks, and ends because the
// parser has refused options of length 0.
void
prefixes_receive(net_device *dev, const ndisc_options *opts)
{
	const u8 *p = reinterpret_cast<const u8 *>(opts->prefix_first);
	const u8 *last = reinterpret_cast<const u8 *>(opts->prefix_last);
	while (p <= last) {
		const auto *h = reinterpret_cast<const nd_opt_hdr *>(p);
		if (h->type == ND_OPT_PREFIX_INFO)
			addrconf_prefix_option_receive(dev, p, h->len * 8,
						       opts->source_lladdr != nullptr);
		p += h->len * 8;
	}
}

void
mtu_option_receive(net_device *dev, inet6_device *idev, const nd_opt_hdr *opt, ipv6_route *rt)
{
	const u32 mtu = be32_at(reinterpret_cast<const u8 *>(opt) + 4);
	// On a device with an MTU of 1500, values from 1280 to 1500 are taken and 9000 is ignored. A
	// repeated value returns early, so routes are not touched again.
	if (mtu < IPV6_MIN_MTU || mtu > dev->mtu || mtu == u32(idev->cnf.mtu6))
		return;
	idev->cnf.mtu6 = int(mtu);
	if (rt)
		dst_metric_set(&rt->base, RTAX_MTU, mtu);
	ipv6_route_device_mtu(dev, mtu);
}

void
user_options_receive(net_device *dev, const u8 *ra, const ndisc_options *opts,
		     const in6_addr *saddr)
{
	const u8 *p = reinterpret_cast<const u8 *>(opts->user_first);
	const u8 *last = reinterpret_cast<const u8 *>(opts->user_last);
	// Without user options p is null and the loop does not run, so the caller needs no check.
	while (p && p <= last) {
		const auto *h = reinterpret_cast<const nd_opt_hdr *>(p);
		if (h->type == ND_OPT_RDNSS || h->type == ND_OPT_DNSSL)
			user_option_send(dev, ra, h, saddr);
		p += h->len * 8;
	}
}

} // namespace

void
ndisc_rs_receive(sk_buff *skb)
{
	net_device *dev = skb->dev;
	const u8 *msg = ndisc_message(skb);
	const int len = ndisc_message_len(skb);
	if (len < int(sizeof(rs_msg)))
		return;
	const inet6_device *idev = __in6_dev_get(dev);
	if (!idev) {
		if (net_ratelimit())
			printk(KERN_ERR "ICMPv6: RS: can't find in6 device\n");
		return;
	}
	const in6_addr saddr = ipv6_hdr(skb)->saddr;
	// An unspecified source has no address to keep a neighbour entry for.
	if (!idev->cnf.forwarding || ipv6_addr_any(&saddr))
		return;
	ndisc_options opts;
	if (!ndisc_options_parse(msg + sizeof(rs_msg), len - int(sizeof(rs_msg)), &opts))
		return;
	const u8 *lladdr = nullptr;
	// lladdr stays null when the option is absent, which is allowed; an option whose length does
	// not fit the device drops the whole message.
	if (opts.source_lladdr) {
		lladdr = ndisc_lladdr_of(opts.source_lladdr, dev);
		if (!lladdr)
			return;
	}
	// Unlike for an advertisement, NEIGH_UPDATE_F_ISROUTER is not passed, so the sender is not
	// recorded as a router.
	if (neighbour *n = ndisc_neighbour_of(&saddr, dev, true)) {
		(void)neigh_update(n, lladdr, NUD_STALE,
				   NEIGH_UPDATE_F_WEAK_OVERRIDE | NEIGH_UPDATE_F_OVERRIDE |
					   NEIGH_UPDATE_F_OVERRIDE_ISROUTER);
		neigh_put(n);
	}
}

void
ndisc_router_discovery(sk_buff *skb)
{
	net_device *dev = skb->dev;
	net_namespace *net = dev_net(dev);
	const u8 *msg = ndisc_message(skb);
	const int len = ndisc_message_len(skb);
	const in6_addr saddr = ipv6_hdr(skb)->saddr;
	// Nothing has been acquired up to the option parsing, so these early checks can simply return.
	// Later failures clear go_on instead, to reach the releases at the end.
	if (!(ipv6_addr_type(&saddr) & IPV6_ADDR_LINKLOCAL) || len < int(sizeof(ra_msg)) ||
	    skb->nd_node_type == 1)
		return;
	inet6_device *idev = __in6_dev_get(dev);
	if (!idev) {
		if (net_ratelimit())
			printk(KERN_ERR "ICMPv6: RA: can't find inet6 device for %s\n", dev->name);
		return;
	}
	ndisc_options opts;
	if (!ndisc_options_parse(msg + sizeof(ra_msg), len - int(sizeof(ra_msg)), &opts))
		return;
	// Without accept the configuration steps are skipped, but the sender's neighbour entry is
	// still refreshed.
	const bool accept = ipv6_accept_ra(idev) && skb->nd_node_type != 2;
	ipv6_route *rt = nullptr;
	neighbour *n = nullptr;
	bool go_on = true;
	if (accept) {
		{
			spin_bh_guard guard(&idev->lock);
			if (idev->if_flags & IF_RS_SENT)
				idev->if_flags |= IF_RA_RCVD;
			// Both flags are cleared and set anew, so the latest advertisement decides, not the
			// sum of all received.
			idev->if_flags = (idev->if_flags & ~(IF_RA_MANAGED | IF_RA_OTHERCONF)) |
					 ((msg[RA_FLAGS] & RA_FLAG_MANAGED) ? IF_RA_MANAGED : 0) |
					 ((msg[RA_FLAGS] & RA_FLAG_OTHER) ? IF_RA_OTHERCONF : 0);
		}
		// An advertisement from one of our own addresses sets no default route unless
		// accept_ra_from_local allows it; go_on stays true and the other steps still run.
		if (idev->cnf.accept_ra_defrtr &&
		    (idev->cnf.accept_ra_from_local || !ipv6_chk_addr(net, &saddr, nullptr, 0)))
			go_on = default_router_update(dev, idev, msg, &saddr, &rt, &n);
		if (go_on)
			neighbour_timers_update(idev, msg);
	}
	// default_router_update may already have found the neighbour; a second lookup would overwrite
	// n and lose that reference.
	if (go_on && !n)
		n = ndisc_neighbour_of(&saddr, dev, true);
	if (go_on && n) {
		const u8 *lladdr = nullptr;
		if (opts.source_lladdr && !(lladdr = ndisc_lladdr_of(opts.source_lladdr, dev)))
			go_on = false;
		else
			(void)neigh_update(n, lladdr, NUD_STALE,
					   NEIGH_UPDATE_F_WEAK_OVERRIDE | NEIGH_UPDATE_F_OVERRIDE |
						   NEIGH_UPDATE_F_OVERRIDE_ISROUTER |
						   NEIGH_UPDATE_F_ISROUTER);
	}
	if (go_on && accept) {
		if (idev->cnf.accept_ra_pinfo && opts.prefix_first)
			prefixes_receive(dev, &opts);
		if (opts.mtu)
			mtu_option_receive(dev, idev, opts.mtu, rt);
		user_options_receive(dev, msg, &opts, &saddr);
	}
	if (rt)
		dst_release(&rt->base);
	if (n)
		neigh_put(n);
}

} // namespace kernel

// ICMP redirects received: checked against the route the quoted packet took (the sender
// must be its gateway) and the interface's redirect settings, then the new first hop is
// learned in the exception of the destination's nexthop once its neighbour is resolved.
//
// Runs in the receive softirq, or from process context with a socket; under RCU for the
// lookups, the exception lock for the update.
#include <kernel/net/ipv4/arp.h>
#include <kernel/net/ipv4/icmp.h>
#include <kernel/net/ipv4/inetdevice.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv4/ip_fib.h>
#include <kernel/net/core/neighbour.h>
#include <kernel/net/core/net_utils.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/ipv4/route.h>
#include <kernel/printk/printk.h>
#include <lib/err.h>
#include <uapi/net/icmp.h>
#include <uapi/net/in.h>
#include <uapi/netlink/rtnetlink.h>

#include "input_memo.h"
#include "route_internal.h"

namespace kernel {

namespace {

bool
redirects_accepted(const in_device *idev)
{
	// A router takes redirects only where both "all" and the device say so.
	if (in_dev_forward(idev))
		return in_dev_conf_and(idev, IPV4_DEVCONF_ACCEPT_REDIRECTS);
	return in_dev_conf_or(idev, IPV4_DEVCONF_ACCEPT_REDIRECTS);
}

bool
redirect_acceptable(net_namespace *net, in_device *idev, u32 old_gw, u32 new_gw)
{
	if (new_gw == old_gw || !redirects_accepted(idev))
		return false;
	if (ipv4_is_multicast(new_gw) || ipv4_is_lbcast(new_gw) || ipv4_is_zeronet(new_gw))
		return false;
	if (in_dev_conf_or(idev, IPV4_DEVCONF_SHARED_MEDIA))
		return inet_addr_type(net, new_gw) == RTN_UNICAST;
	if (!ifa_prefix_onlink(idev, new_gw, old_gw))
		return false;
	return !in_dev_conf_or(idev, IPV4_DEVCONF_SECURE_REDIRECTS) ||
	       fib_gateway_is_default(new_gw, idev->dev) == 0;
}

void
log_rejected_redirect(const in_device *idev, const sk_buff *skb, u32 old_gw, u32 new_gw)
{
	if (!in_dev_conf_or(idev, IPV4_DEVCONF_LOG_MARTIANS) || !net_ratelimit())
		return;
	const auto *quoted = reinterpret_cast<const iphdr *>(skb->data);
	printk(KERN_INFO "IPv4: Redirect from %pI4 on %s about %pI4 ignored\n"
			 "  Advised path = %pI4 -> %pI4\n",
	       &old_gw, skb->dev->name, &new_gw, &quoted->saddr, &quoted->daddr);
}

// The new gateway's neighbour is known: it becomes the first hop towards the destination.
void
learn_gateway(net_namespace *net, ipv4_route *route, flow_key *fl, u32 new_gw, bool kill,
	      neighbour *n)
{
	{
		rcu_read_guard rcu;
		fib_lookup_result res{};
		if (!fib_route_lookup(net, fl, &res) && res.fi)
			nexthop_exception_update(&res.fi->nexthops[res.nexthop_index],
						 fl->u.ip4.daddr, new_gw, 0, 0);
	}
	if (kill) {
		route->entry.obsolete = DST_OBSOLETE_KILL;
		input_memo_forget();
	}
	call_netevent_notifiers(NETEVENT_NEIGH_UPDATE, n);
}

// skb: the redirect, its data at the quoted header; its source is the old gateway.
void
ipv4_route_apply_redirect(ipv4_route *route, sk_buff *skb, flow_key *fl, bool kill)
{
	const icmphdr *icmph = icmp_hdr(skb);
	switch (icmph->code & 7) {
	case ICMP_REDIR_NET:
	case ICMP_REDIR_HOST:
	case ICMP_REDIR_NETTOS:
	case ICMP_REDIR_HOSTTOS:
		break;
	default:
		return;
	}
	const u32 old_gw = ip_hdr(skb)->saddr;
	const u32 new_gw = icmph->un.gateway;
	if (route->gateway != old_gw)
		return;
	in_device *idev = __in_dev_get_rcu(skb->dev);
	if (!idev)
		return;
	net_namespace *net = dev_net(skb->dev);
	if (!redirect_acceptable(net, idev, old_gw, new_gw)) {
		log_rejected_redirect(idev, skb, old_gw, new_gw);
		return;
	}
	net_device *dev = route->entry.dev;
	neighbour *n = neigh_lookup(&arp_tbl, &new_gw, dev);
	if (!n)
		n = neigh_create(&arp_tbl, &new_gw, dev);
	if (IS_ERR(n))
		return;
	if (n->state & NUD_VALID)
		learn_gateway(net, route, fl, new_gw, kill, n);
	else
		(void)neigh_event_check(n, nullptr);
	neigh_put(n);
}

// An output lookup for fl, then the redirect checked against it.
void
redirect_on_lookup(net_namespace *net, sk_buff *skb, flow_key *fl)
{
	ipv4_route *route = __ip_route_output_key(net, fl);
	if (IS_ERR(route))
		return;
	{
		rcu_read_guard rcu;
		ipv4_route_apply_redirect(route, skb, fl, false);
	}
	dst_release(&route->entry);
}

} // namespace

void
ipv4_route_redirect(dst *entry, sock *sk, sk_buff *skb)
{
	const iphdr *iph = ipv4_quoted_header(skb);
	flow_key fl;
	ipv4_learn_flow_of_header(&fl, iph, sk, skb->dev->ifindex, skb->mark, iph->protocol, 0);
	rcu_read_guard rcu;
	ipv4_route_apply_redirect(reinterpret_cast<ipv4_route *>(entry), skb, &fl, true);
}

void
ipv4_redirect(sk_buff *skb, net_namespace *net, int oif, u32 mark, u8 protocol, u8 flow_flags)
{
	flow_key fl;
	ipv4_learn_flow_of_header(&fl, ipv4_quoted_header(skb), nullptr, oif, mark, protocol,
				  flow_flags);
	redirect_on_lookup(net, skb, &fl);
}

void
ipv4_sk_redirect(sk_buff *skb, sock *sk)
{
	flow_key fl;
	ipv4_learn_flow_of_header(&fl, ipv4_quoted_header(skb), sk, 0, 0, 0, 0);
	redirect_on_lookup(dev_net(skb->dev), skb, &fl);
}

} // namespace kernel

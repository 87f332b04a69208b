// What routes answer with: the ICMP unreachable of routes that lead nowhere and the
// redirects of packets forwarded back out of the interface they came in on, both metered by
// the source's peer record, and the refusal of input-only routes to send.
#include <kernel/errno.h>
#include <kernel/net/ipv4/icmp.h>
#include <kernel/net/ipv4/inetdevice.h>
#include <kernel/net/inet/inetpeer.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv4/ipv4_mib.h>
#include <kernel/net/core/net_utils.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/ipv4/route.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/printk.h>
#include <kernel/time/jiffies.h>
#include <uapi/net/icmp.h>

#include "route_internal.h"

namespace kernel {

namespace {

// The unreachable answers' bucket: error_cost jiffies a message, bursts of error_burst.
bool
error_answer_allowed(inet_peer *peer)
{
	const u32 now = static_cast<u32>(jiffies);
	u32 tokens = peer->rate_tokens + (now - peer->rate_last);
	if (tokens > static_cast<u32>(ip_rt_error_burst))
		tokens = ip_rt_error_burst;
	peer->rate_last = now;
	const bool send = tokens >= static_cast<u32>(ip_rt_error_cost);
	if (send)
		tokens -= ip_rt_error_cost;
	peer->rate_tokens = tokens;
	return send;
}

// The unreachable code of a route error, or -1 to drop silently.
int
unreachable_code(net_namespace *net, int error)
{
	switch (error) {
	case EHOSTUNREACH:
		return ICMP_HOST_UNREACH;
	case ENETUNREACH:
		ip_stats_inc(net, IPSTATS_MIB_INNOROUTES);
		return ICMP_NET_UNREACH;
	case EACCES:
		return ICMP_PKT_FILTERED;
	default:
		return -1;
	}
}

void
count_unforwarded(net_namespace *net, int error)
{
	if (error == EHOSTUNREACH)
		ip_stats_inc(net, IPSTATS_MIB_INADDRERRORS);
	else if (error == ENETUNREACH)
		ip_stats_inc(net, IPSTATS_MIB_INNOROUTES);
}

} // namespace

int
ipv4_route_error_input(sk_buff *skb)
{
	net_namespace *net = dev_net(skb->dev);
	in_device *idev = __in_dev_get_rcu(skb->dev);
	const int error = skb_dst(skb)->error;
	if (!idev) {
		kfree_skb(skb);
		return 0;
	}
	if (!in_dev_forward(idev)) {
		count_unforwarded(net, error);
		kfree_skb(skb);
		return 0;
	}
	const int code = unreachable_code(net, error);
	if (code < 0) {
		kfree_skb(skb);
		return 0;
	}
	bool send = true;
	if (inet_peer *peer = inet_getpeer_v4(inet_peer_base_ipv4(net), ip_hdr(skb)->saddr, 1)) {
		send = error_answer_allowed(peer);
		inet_putpeer(peer);
	}
	if (send)
		icmp_send(skb, ICMP_DEST_UNREACH, code, 0);
	kfree_skb(skb);
	return 0;
}

void
ipv4_send_redirect(sk_buff *skb)
{
	ipv4_route *route = skb_route(skb);
	in_device *idev = __in_dev_get_rcu(route->entry.dev);
	if (!idev || !in_dev_conf_or(idev, IPV4_DEVCONF_SEND_REDIRECTS))
		return;
	const iphdr *iph = ip_hdr(skb);
	const u32 gateway = ipv4_route_nexthop(route, iph->daddr);
	net_namespace *net = dev_net(route->entry.dev);
	inet_peer *peer = inet_getpeer_v4(inet_peer_base_ipv4(net), iph->saddr, 1);
	if (!peer) {
		icmp_send(skb, ICMP_REDIRECT, ICMP_REDIR_HOST, gateway);
		return;
	}
	const u32 now = static_cast<u32>(jiffies);
	// A host quiet for a while starts over.
	if (now - peer->rate_last > static_cast<u32>(ip_rt_redirect_silence))
		peer->rate_tokens = 0;
	if (peer->rate_tokens >= static_cast<u32>(ip_rt_redirect_number)) {
		peer->rate_last = now;
	} else if (peer->rate_tokens == 0 ||
		   now - peer->rate_last >
			   static_cast<u32>(ip_rt_redirect_load) << peer->rate_tokens) {
		icmp_send(skb, ICMP_REDIRECT, ICMP_REDIR_HOST, gateway);
		peer->rate_last = now;
		++peer->rate_tokens;
		if (in_dev_conf_or(idev, IPV4_DEVCONF_LOG_MARTIANS) &&
		    peer->rate_tokens == static_cast<u32>(ip_rt_redirect_number) &&
		    net_ratelimit()) {
			const int iif = route->iif ? route->iif : skb->dev->ifindex;
			printk(KERN_WARNING "IPv4: host %pI4/if%d ignores redirects for %pI4 to %pI4\n",
			       &iph->saddr, iif, &iph->daddr, &gateway);
		}
	}
	inet_putpeer(peer);
}

int
ipv4_route_bug_output(sock *, sk_buff *skb)
{
	warn_slowpath_null("net/ipv4/route", __LINE__);
	kfree_skb(skb);
	return 0;
}

} // namespace kernel

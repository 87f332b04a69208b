// The rate limit of ICMPv6 errors: the global ICMP budget, then one bucket per destination
// prefix of the route, whose interval shrinks as the prefix widens so that a whole prefix
// is not held to the rate of a single host.
#include <kernel/net/core/dst.h>
#include <kernel/net/core/flow.h>
#include <kernel/net/ipv4/icmp.h>
#include <kernel/net/inet/inetpeer.h>
#include <kernel/net/ipv6/ip6_fib.h>
#include <kernel/net/ipv6/ip6_route.h>
#include <kernel/net/ipv6/ipv6_device.h>
#include <kernel/net/ipv6/ipv6_icmp.h>
#include <kernel/net/ipv6/ipv6_mib.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <lib/string.h>
#include <uapi/net/if.h>

#include "icmp6_internal.h"

namespace kernel {

namespace {

// ratelimit for a /128, halved per 32 bits of prefix less.
int
prefix_timeout(int ratelimit, int plen)
{
	return plen < 128 ? ratelimit >> ((128 - plen) >> 5) : ratelimit;
}

bool
peer_allows(net_namespace *net, const ipv6_route *rt)
{
	if (!icmp_global_allow())
		return false;
	inetpeer_addr key{};
	memcpy(key.a, &rt->dst_key.addr, sizeof(key.a));
	key.family = 10;
	inet_peer *peer = inet_getpeer(ipv6_route_state(net)->peers, &key, 1);
	const int timeout = prefix_timeout(net->ipv6.sysctl_icmpv6_time, rt->dst_key.plen);
	const bool allowed = inet_peer_xrlim_allow(peer, timeout);
	if (peer)
		inet_putpeer(peer);
	return allowed;
}

} // namespace

bool
icmp6_error_allowed(net_namespace *net, sock *sk, u8 type, flow_key *fl)
{
	if ((type & ICMPV6_INFOMSG_MASK) || type == ICMPV6_PKT_TOOBIG)
		return true;
	dst *route = ip6_route_output(net, sk, fl);
	bool allowed;
	if (route->error) {
		ip6_stats_inc(net, route->dev ? __in6_dev_get(route->dev) : nullptr,
			      IPSTATS6_OUTNOROUTES);
		allowed = false;
	} else if (route->dev && (route->dev->flags & IFF_LOOPBACK)) {
		allowed = true;
	} else {
		allowed = peer_allows(net, reinterpret_cast<const ipv6_route *>(route));
	}
	dst_release(route);
	return allowed;
}

} // namespace kernel

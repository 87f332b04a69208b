// The route lookups of IPv6 senders: a source address chosen for a flow that has none (the
// lookup repeated with it when the first answer was an error), the flow's route checked
// against the socket's cached one, and the final destination restored behind a routing
// header, and the IPsec lookup in front of the route found.
#include <kernel/errno.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/core/flow.h>
#include <kernel/net/ipv6/ip6_fib.h>
#include <kernel/net/ipv6/ip6_route.h>
#include <kernel/net/ipv6/ipv6.h>
#include <kernel/net/ipv6/ipv6_mib.h>
#include "ipv6_output.h"
#include <kernel/net/ipv6/ipv6_sock.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/xfrm/xfrm6.h>
#include <lib/err.h>
#include <lib/string.h>
#include <uapi/net/sockaddr.h>

namespace kernel {

namespace {

in6_addr *
flow_saddr(flow_key *fl)
{
	return reinterpret_cast<in6_addr *>(fl->u.ip6.saddr);
}

const in6_addr *
flow_daddr(const flow_key *fl)
{
	return reinterpret_cast<const in6_addr *>(fl->u.ip6.daddr);
}

// A lookup that failed: counted, and no route handed out.
[[gnu::noinline]] int
lookup_failed(dst **out, int err)
{
	if (err == -ENETUNREACH)
		ip6_stats_inc(&init_net, nullptr, IPSTATS6_OUTNOROUTES);
	dst_release(*out);
	*out = nullptr;
	return err;
}

[[gnu::noinline]] int
lookup_general(sock *sk, dst **out, flow_key *fl)
{
	net_namespace *net = &init_net;
	int err = 0;
	if (ipv6_addr_any(flow_saddr(fl)) && (!*out || !(*out)->error)) {
		const bool had_route = *out != nullptr;
		if (!had_route)
			*out = ip6_route_output(net, sk, fl);
		const auto *rt = (*out)->error ? nullptr : reinterpret_cast<const ipv6_route *>(*out);
		const ipv6_sock_state *np = inet6_sk(sk);
		err = ipv6_route_source_address(net, rt, flow_daddr(fl), np ? np->srcprefs : 0,
						flow_saddr(fl));
		if (err)
			goto release;
		// An error without a source may not be one with it: look again.
		if (!had_route && (*out)->error) {
			dst_release(*out);
			*out = nullptr;
		}
	}
	if (!*out)
		*out = ip6_route_output(net, sk, fl);
	err = (*out)->error;
	if (!err)
		return 0;
release:
	return lookup_failed(out, err);
}

// The route for a flow: the lookup of a flow with its source and no route yet is in line.
int
lookup_common(sock *sk, dst **out, flow_key *fl)
{
	if (*out || ipv6_addr_any(flow_saddr(fl)))
		return lookup_general(sk, out, fl);
	*out = ip6_route_output(&init_net, sk, fl);
	const int err = (*out)->error;
	return err ? lookup_failed(out, err) : 0;
}

// The route's key does not name addr alone, nor is addr what the socket validated.
bool
key_misses(const ipv6_prefix_key *key, const in6_addr *addr, const in6_addr *cache)
{
	return (key->plen != 128 || !ipv6_addr_equal(addr, &key->addr)) &&
	       (!cache || !ipv6_addr_equal(addr, cache));
}

// The socket's cached route while it is valid and fits the flow, else null (dropped).
dst *
cached_route(sock *sk, const flow_key *fl)
{
	dst *route = sk->dst_cache;
	if (!route)
		return nullptr;
	const ipv6_sock_state *np = inet6_sk(sk);
	if (route->obsolete && !(route->ops->check && route->ops->check(route, np->dst_cookie)))
		goto drop;
	if (!route->ops || route->ops->family != AF_INET6)
		goto drop;
	{
		const auto *rt = reinterpret_cast<const ipv6_route *>(route);
		in6_addr saddr;
		memcpy(&saddr, fl->u.ip6.saddr, sizeof(saddr));
		if (key_misses(&rt->dst_key, flow_daddr(fl), np->daddr_cache) ||
		    (rt->src_key.plen && key_misses(&rt->src_key, &saddr, np->saddr_cache)) ||
		    (fl->common.oif && fl->common.oif != route->dev->ifindex))
			goto drop;
	}
	dst_hold(route);
	return route;
drop:
	sk->dst_cache = nullptr;
	dst_release(route);
	return nullptr;
}

// The route to send with: the plain one, a bundle in front of it, or an error; a flow
// whose states are still being negotiated gets a blackhole route.
dst *
finish(sock *sk, int err, dst *route, flow_key *fl, const in6_addr *final_dst)
{
	if (err)
		return ERR_PTR<dst>(err);
	if (final_dst)
		memcpy(fl->u.ip6.daddr, final_dst, sizeof(*final_dst));
	// A bundle the socket kept is still good (its check passed): no second one on it.
	if (route->xfrm_state || !xfrm6_output_applies(&init_net, sk))
		return route;
	return xfrm_lookup_route(xfrm_net_of(&init_net), route, fl, sk, 0);
}

} // namespace

int
ip6_dst_lookup(sock *sk, dst **out, flow_key *fl)
{
	*out = nullptr;
	return lookup_common(sk, out, fl);
}

dst *
ip6_dst_lookup_flow(sock *sk, flow_key *fl, const in6_addr *final_dst)
{
	dst *route = nullptr;
	const int err = lookup_common(sk, &route, fl);
	return finish(sk, err, route, fl, final_dst);
}

dst *
ip6_sk_dst_lookup_flow(sock *sk, flow_key *fl, const in6_addr *final_dst)
{
	dst *route = cached_route(sk, fl);
	const int err = lookup_common(sk, &route, fl);
	return finish(sk, err, route, fl, final_dst);
}

} // namespace kernel

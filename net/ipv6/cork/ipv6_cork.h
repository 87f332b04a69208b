// Corked IPv6 datagrams: data appended to a socket's write queue in buffers already cut at
// fragment boundaries, then pushed out as one packet or flushed. Between the first append
// and the push the route, flow, options, hop limit and traffic class of the message stay
// frozen in the socket (its inet_sock cork and its IPv6 part). The transport holds the
// socket lock.
#pragma once

#include <kernel/net/core/dst.h>
#include <kernel/net/ipv6/ip6_route.h>
#include <kernel/net/ipv4/ip_cork.h>
#include <kernel/net/ipv6/ipv6_sock.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/types.h>
#include <uapi/netlink/rtnetlink.h>

namespace kernel {

struct dst;
struct flow_key;
struct inet_sock;
struct ipv6_option_set;
struct ipv6_sock_state;
struct sock;

// ipv4_cork::flags of an IPv6 cork: every packet of the message carries a fragment header.
constexpr u32 IP6CORK_ALLFRAG = 0x10000;

// The route metric feature: every packet carries a fragment header.
constexpr u32 IP6_FEATURE_ALLFRAG = 0x8;

// The route a message for route leaves by: a bundle's path, else route itself.
[[nodiscard]] inline const dst *
ip6_cork_route_path(const dst *route)
{
	return route->path ? route->path : route;
}

// The size a message for route is cut at (the cork's fragment size): the device's MTU in
// the probing path-MTU modes, else the route's, and never above the socket's own limit.
[[nodiscard, gnu::always_inline]] inline unsigned
ip6_cork_fragsize(const ipv6_sock_state *np, const dst *route)
{
	unsigned mtu = np->pmtudisc >= IPV6_PMTUDISC_PROBE
			       ? route->dev->mtu
			       : ip6_sender_mtu(ip6_cork_route_path(route));
	if (np->frag_size && np->frag_size < mtu)
		mtu = np->frag_size;
	return mtu;
}

// Whether a message for route has every packet carry a fragment header.
[[nodiscard]] inline bool
ip6_cork_allfrag(const dst *route)
{
	return dst_metric_raw(ip6_cork_route_path(route), RTAX_FEATURES) & IP6_FEATURE_ALLFRAG;
}

// Appends length bytes (transhdrlen of them the transport header, carried by the first
// append only). The first append freezes hlimit, tclass, opt, fl and route (a reference of
// its own). 0, or -EINVAL, -ENOBUFS, -ENOMEM, -EFAULT, -EMSGSIZE; queued buffers stay.
[[nodiscard]] int ip6_append_data(sock *sk, ip_getfrag_fn getfrag, void *from, int length,
				  int transhdrlen, int hlimit, int tclass,
				  const ipv6_option_set *opt, const flow_key *fl, dst *route,
				  unsigned flags, bool dontfrag);
// Sends the queue as one packet (its buffers chained as fragments): 0 or an error.
int ip6_push_pending_frames(sock *sk);
// Drops the queue and the cork.
void ip6_flush_pending_frames(sock *sk);
// Frees the cork's options copy and route.
void ip6_cork_clear(inet_sock *inet, ipv6_sock_state *np);

} // namespace kernel

// Corked IPv6 datagrams: data appended to a socket's write queue in buffers already cut at
// fragment boundaries, then pushed out as one packet or flushed. Between the first append
// and the push the route, flow, options, hop limit and traffic class of the message stay
// frozen in the socket (its inet_sock cork and its IPv6 part). The transport holds the
// socket lock.
#pragma once

#include <kernel/net/ip_cork.h>
#include <kernel/types.h>

namespace kernel {

struct dst;
struct flow_key;
struct inet_sock;
struct ipv6_option_set;
struct ipv6_sock_state;
struct sock;

// ipv4_cork::flags of an IPv6 cork: every packet of the message carries a fragment header.
constexpr u32 IP6CORK_ALLFRAG = 0x10000;

// The size a message for route is cut at (the cork's fragment size): the device's MTU in
// the probing path-MTU modes, else the route's, and never above the socket's own limit.
[[nodiscard]] unsigned ip6_cork_fragsize(const ipv6_sock_state *np, const dst *route);
// Whether a message for route has every packet carry a fragment header.
[[nodiscard]] bool ip6_cork_allfrag(const dst *route);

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

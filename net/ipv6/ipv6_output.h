// The IPv6 output path: a transport segment made into a packet (ip6_xmit), packets already
// built sent on (ip6_local_out), and the output function of IPv6 routes with its MTU
// decision and the hand-over to the next hop. Process context with bottom halves off, or
// softirq context; nothing here sleeps.
#pragma once

#include <kernel/types.h>
#include <uapi/net/ipv6.h>

namespace kernel {

struct dst;
struct flow_key;
struct ipv6_option_set;
struct sk_buff;
struct sock;

// Builds the header (and options) in front of skb, whose route is attached, and sends it:
// 0, a netfilter result, or -ENOBUFS, -EMSGSIZE (too big and no local fragmentation).
int ip6_xmit(sock *sk, sk_buff *skb, flow_key *fl, const ipv6_option_set *opt, u8 tclass);
// A built packet: its Payload Length set, then the local-output hook. 1 when the caller
// goes on with the route's output, else the hook's result.
int __ip6_local_out(sk_buff *skb);
// The same, then the route's output: its result (or the hook's).
int ip6_local_out(sk_buff *skb);
// ip6_local_out for a packet of sk whose sender fitted it to its route's MTU, with room in
// front for the link header: while no local-output hook may change the packet, an IPv6
// route's output does not measure it again.
int ip6_local_out_fitted(sock *sk, sk_buff *skb);
// Hands skb to its route's output.
int ip6_route_continue(sock *sk, sk_buff *skb);
// The output of IPv6 routes: the post-routing hook, then the MTU decision.
int ip6_output_hook(sock *sk, sk_buff *skb);
int ip6_output_mtu_check(sk_buff *skb);
// Multicast loopback and scope, then the next hop's neighbour entry.
int ip6_output_neigh(sk_buff *skb);
// Cuts skb into fragments that fit its MTU and sends each through okfn: 0 or the first
// error (-EMSGSIZE after Packet Too Big when it may not be cut here); skb is consumed.
int ip6_frag_output(sock *sk, sk_buff *skb, int (*okfn)(sk_buff *skb));
// The hop limit for packets on route: 1 to 255.
[[nodiscard]] int ip6_dst_hoplimit(const dst *route);

// ---- Route lookups for senders ----

// The route for the flow in *out (null on error), a source chosen for a flow without
// one: 0 or a negative error (-ENETUNREACH counts "Ip6OutNoRoutes").
[[nodiscard]] int ip6_dst_lookup(sock *sk, dst **out, flow_key *fl);
// The same as a route or an error pointer; final_dst, when given, becomes the flow's
// destination (a routing header sent it to its first hop).
[[nodiscard]] dst *ip6_dst_lookup_flow(sock *sk, flow_key *fl, const in6_addr *final_dst);
// The same starting from the socket's cached route while it still fits the flow.
[[nodiscard]] dst *ip6_sk_dst_lookup_flow(sock *sk, flow_key *fl, const in6_addr *final_dst);

} // namespace kernel

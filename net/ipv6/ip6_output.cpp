// The IPv6 output path, from a transport's segment or a built packet through the local-out
// and post-routing hooks to the MTU decision, multicast loopback and the next hop.
#include <kernel/errno.h>
#include <kernel/mm/gfp.h>
#include <kernel/net/dev/dev_tx.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/core/flow.h>
#include <kernel/net/core/flow_dissector.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/net/ipv6/ip6_fib.h>
#include <kernel/net/ipv6/ip6_route.h>
#include <kernel/net/ipv6/ipv6.h>
#include <kernel/net/ipv6/ipv6_device.h>
#include <kernel/net/ipv6/ipv6_mib.h>
#include "exthdrs/ipv6_options.h"
#include "ipv6_output.h"
#include <kernel/net/ipv6/ipv6_mcast.h>
#include <kernel/net/ipv6/ipv6_sock.h>
#include "mroute/mroute6.h"
#include <kernel/net/ipv6/ndisc.h>
#include <kernel/net/core/neighbour.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netfilter/netfilter.h>
#include <kernel/net/core/skb_hooks.h>
#include <kernel/net/core/sock.h>
#include <lib/string.h>
#include <uapi/net/if.h>
#include <uapi/net/ipv6_route.h>
#include <uapi/net/netfilter.h>
#include <uapi/netlink/rtnetlink.h>

#include "ip6_header.h"
#include <kernel/net/ipv6/ipv6_datagram.h>

namespace kernel {

namespace {

inet6_device *
route_idev(const dst *route)
{
	return route->dev ? __in6_dev_get(route->dev) : nullptr;
}

int
route_continue_skb(sk_buff *skb)
{
	return ip6_route_continue(skb->sock, skb);
}

int
drop_counted(sk_buff *skb, const dst *route, ipv6_stat field, int result)
{
	ip6_stats_inc(dev_net(route->dev), route_idev(route), field);
	kfree_skb(skb);
	return result;
}

// Room for the headers and options in front of skb: skb (possibly another buffer), or null
// when it could not be had (skb freed).
sk_buff *
make_headroom(sock *sk, sk_buff *skb, unsigned need)
{
	if (skb_headroom(skb) >= need)
		return skb;
	sk_buff *bigger = skb_realloc_headroom(skb, need);
	consume_skb(skb);
	if (!bigger)
		return nullptr;
	if (sk) {
		skb_set_owner_w(bigger, sk);
		if (sk->txhash)
			bigger->flow_hash = sk->txhash;
	}
	return bigger;
}

bool
multicast_loop_wanted(const sk_buff *skb, const net_device *dev, const ipv6hdr *hdr)
{
	if (dev->flags & IFF_LOOPBACK)
		return false;
	const ipv6_sock_state *np = inet6_sk(skb->sock);
	if (np && !np->mc_loop)
		return false;
	if (ip6_mroute_socket_open(dev_net(dev)) && !(IP6CB(const_cast<sk_buff *>(skb))->flags &
							IP6SKB_FORWARDED))
		return true;
	return mc6_dev_listens(const_cast<net_device *>(dev), &hdr->daddr, &hdr->saddr);
}

// The multicast part of the last step: a copy looped back, counting, and the scopes that
// never leave. True when skb goes on to the neighbour. Out of line, so that the unicast
// step keeps to a few registers.
[[gnu::noinline]] bool
multicast_out(sk_buff *skb, net_device *dev, const dst *route, int *result)
{
	const ipv6hdr *hdr = ipv6_hdr(skb);
	net_namespace *net = dev_net(dev);
	inet6_device *idev = route_idev(route);
	if (multicast_loop_wanted(skb, dev, hdr)) {
		if (sk_buff *copy = skb_clone(skb, GFP_ATOMIC))
			NF_HOOK(NFPROTO_IPV6, NF_INET_POST_ROUTING, copy, nullptr, dev,
				dev_loopback_xmit);
		if (hdr->hop_limit == 0) {
			*result = drop_counted(skb, route, IPSTATS6_OUTDISCARDS, 0);
			return false;
		}
	}
	ip6_stats_add_pair(net, idev, IPSTATS6_OUTMCASTPKTS, 1, IPSTATS6_OUTMCASTOCTETS, skb->len);
	if (ipv6_addr_mc_scope(&hdr->daddr) <= IPV6_ADDR_SCOPE_NODELOCAL &&
	    !(dev->flags & IFF_LOOPBACK)) {
		kfree_skb(skb);
		*result = 0;
		return false;
	}
	return true;
}

} // namespace

int
ip6_dst_hoplimit(const dst *route)
{
	if (int hoplimit = static_cast<int>(dst_metric_raw(route, RTAX_HOPLIMIT)))
		return hoplimit;
	if (const inet6_device *idev = route_idev(route))
		return idev->cnf.hop_limit;
	const inet6_device_config *all = dev_net(route->dev)->ipv6.devconf_all;
	return all ? all->hop_limit : ipv6_devconf_defaults.hop_limit;
}

int
ip6_xmit(sock *sk, sk_buff *skb, flow_key *fl, const ipv6_option_set *opt, u8 tclass)
{
	dst *route = skb_dst(skb);
	net_namespace *net = dev_net(route->dev);
	const ipv6_sock_state *np = inet6_sk(sk);
	u8 proto = fl->common.proto;
	in6_addr final_dst;
	memcpy(&final_dst, fl->u.ip6.daddr, sizeof(final_dst));
	in6_addr *first_hop = &final_dst;
	unsigned seg_len = skb->len;

	if (opt) {
		seg_len += opt->opt_nflen + opt->opt_flen;
		const unsigned need = opt->opt_nflen + opt->opt_flen + sizeof(ipv6hdr) +
				      dev_link_reserve(route->dev);
		skb = make_headroom(sk, skb, need);
		if (!skb) {
			ip6_stats_inc(net, route_idev(route), IPSTATS6_OUTDISCARDS);
			return -ENOBUFS;
		}
		if (opt->opt_flen)
			ipv6_push_fragmentable_opts(skb, opt, &proto);
		if (opt->opt_nflen)
			ipv6_push_nfrag_opts(skb, opt, &proto, &first_hop);
	}
	skb_push(skb, sizeof(ipv6hdr));
	skb_reset_network_header(skb);
	const int hlimit = np && np->hop_limit >= 0 ? np->hop_limit : ip6_dst_hoplimit(route);
	in6_addr saddr;
	memcpy(&saddr, fl->u.ip6.saddr, sizeof(saddr));
	ip6_write_flow_header(skb, tclass, fl, np, net, seg_len, proto, hlimit, &saddr, first_hop);
	if (sk) {
		skb->priority = sk->priority;
		skb->mark = sk->mark;
	}

	const unsigned mtu = ip6_sender_mtu(route);
	if (skb->len <= mtu || skb->ignore_dont_fragment || skb_shinfo(skb)->gso_size) {
		ip6_stats_add_pair(net, route_idev(route), IPSTATS6_OUTREQUESTS, 1,
				   IPSTATS6_OUTOCTETS, skb->len);
		return NF_HOOK(NFPROTO_IPV6, NF_INET_LOCAL_OUT, skb, nullptr, route->dev,
			       route_continue_skb);
	}
	skb->dev = route->dev;
	ipv6_local_error_queue(sk, EMSGSIZE, fl, mtu);
	return drop_counted(skb, route, IPSTATS6_FRAGFAILS, -EMSGSIZE);
}

namespace {

void
set_payload_length(sk_buff *skb)
{
	const unsigned len = skb->len - sizeof(ipv6hdr);
	ipv6_hdr(skb)->payload_len = cpu_to_be16(len > IPV6_MAXPLEN ? 0 : static_cast<u16>(len));
	IP6CB(skb)->nhoff = __builtin_offsetof(ipv6hdr, nexthdr);
}

// The local-output hooks, then the route's output for a packet they let pass.
[[gnu::noinline]] int
local_out_walk(sk_buff *skb)
{
	return nf_hook_walk(NFPROTO_IPV6, NF_INET_LOCAL_OUT, skb, nullptr, skb_dst(skb)->dev,
			    route_continue_skb);
}

} // namespace

int
__ip6_local_out(sk_buff *skb)
{
	set_payload_length(skb);
	return nf_hook_thresh(NFPROTO_IPV6, NF_INET_LOCAL_OUT, skb, nullptr, skb_dst(skb)->dev,
			      route_continue_skb, NF_IP_PRI_FIRST);
}

// With no hook registered, as usual, the route's output is a tail call and no register is
// saved; the walk is out of line.
int
ip6_local_out(sk_buff *skb)
{
	set_payload_length(skb);
	if (!nf_hooks_none(NFPROTO_IPV6, NF_INET_LOCAL_OUT))
		[[clang::musttail]] return local_out_walk(skb);
	[[clang::musttail]] return route_continue_skb(skb);
}

int
ip6_route_continue(sock *sk, sk_buff *skb)
{
	return skb_dst(skb)->output(sk, skb);
}

namespace {

// The address a route sends daddr's packets to: its gateway, or daddr itself.
const in6_addr *
route_nexthop(const dst *route, const in6_addr *daddr)
{
	const auto *rt = reinterpret_cast<const ipv6_route *>(route);
	return (rt->flags & RTF_GATEWAY) ? &rt->gateway : daddr;
}

// Whether an entry's key is the next hop: all eight words read first, then a branch per
// word, so that the reads fill the branches' delay slots; fewer than folding the four
// differences into one.
[[gnu::always_inline]] inline bool
key_is_nexthop(const neighbour *n, const in6_addr *nexthop)
{
	u32 key[4], want[4];
	__builtin_memcpy(key, __builtin_assume_aligned(n->key, 4), sizeof(key));
	__builtin_memcpy(want, nexthop->s6_addr32, sizeof(want));
	for (int i = 3; i >= 0; i--)
		if (__builtin_expect(key[i] != want[i], 0))
			return false;
	return true;
}

// The entry the route last sent to, while it is still the table's entry for this next hop
// on dev: an entry that leaves the table is dead and never comes back. A gateway route only
// ever remembers its gateway's entry, and its gateway is fixed once the route is made; a
// connected route's next hop is the packet's destination, which a post-routing hook may
// have rewritten, so its entry's key is compared.
[[gnu::always_inline]] inline neighbour *
remembered_entry(const dst *route, const in6_addr *nexthop, const net_device *dev)
{
	const auto *rt = reinterpret_cast<const ipv6_route *>(route);
	neighbour *n = rt->nexthop_neigh;
	if (!n || n->dead || n->dev != dev)
		return nullptr;
	if (!(rt->flags & RTF_GATEWAY) && !key_is_nexthop(n, nexthop))
		return nullptr;
	return n;
}

// A remembered entry used: counted as the table's lookup is.
[[gnu::always_inline]] inline void
count_remembered_hit()
{
	ndisc_table.stats.lookups++;
	ndisc_table.stats.hits++;
}

[[gnu::always_inline]] inline neighbour *
remembered_neighbour(const dst *route, const in6_addr *nexthop, const net_device *dev)
{
	neighbour *n = remembered_entry(route, nexthop, dev);
	if (n)
		count_remembered_hit();
	return n;
}

// The table's entry for the next hop, then remembered.
[[gnu::noinline]] neighbour *
table_neighbour(dst *route, const in6_addr *nexthop, net_device *dev)
{
	neighbour *n = __neigh_lookup_noref(&ndisc_table, nexthop, dev);
	if (n)
		ipv6_route_remember_neighbour(route, n);
	return n;
}

// The next hop's entry, the remembered one or the table's.
[[gnu::always_inline]] inline neighbour *
nexthop_neighbour(dst *route, const in6_addr *nexthop, net_device *dev)
{
	if (neighbour *n = remembered_neighbour(route, nexthop, dev))
		return n;
	return table_neighbour(route, nexthop, dev);
}

[[gnu::always_inline]] inline bool
connected_with_header(const neighbour *n)
{
	return (n->state & NUD_CONNECTED) && n->hdr_cache.len;
}

// An entry that sends in line: connected, with a cached header, and room in front of skb
// for it.
[[gnu::always_inline]] inline bool
sends_in_line(const neighbour *n, const sk_buff *skb, const net_device *dev)
{
	return connected_with_header(n) && skb_headroom(skb) >= dev_link_reserve(dev);
}

// The last step: the next hop's neighbour entry sends skb through route. A connected entry
// with a cached header is used in line, under RCU and without a reference; any other goes
// to ndisc.
[[gnu::always_inline]] inline int
neigh_step(sk_buff *skb, dst *route)
{
	net_device *dev = route->dev;
	// Found before the stores below, which the compiler cannot tell from the header's.
	const in6_addr *daddr = &ipv6_hdr(skb)->daddr;
	skb->protocol = cpu_to_be16(0x86dd);
	skb->dev = dev;
	if (ipv6_addr_is_multicast(daddr)) {
		int result;
		if (!multicast_out(skb, dev, route, &result))
			return result;
	}
	const in6_addr *nexthop = route_nexthop(route, daddr);
	rcu_read_lock_bh();
	neighbour *n = nexthop_neighbour(route, nexthop, dev);
	if (n && sends_in_line(n, skb, dev)) {
		const int ret = neigh_hh_output(&n->hdr_cache, skb);
		rcu_read_unlock_bh();
		return ret;
	}
	const int ret = ip6_neigh_resolve_send(skb, dev, nexthop, n);
	rcu_read_unlock_bh();
	// No entry could be had: skb is still ours.
	if (ret == -ENOENT)
		return drop_counted(skb, route, IPSTATS6_OUTNOROUTES, -EINVAL);
	return ret;
}

// Whether the packet leaves whole (no fragments) at an MTU of mtu.
[[gnu::always_inline]] inline bool
leaves_whole(sk_buff *skb, const dst *route, unsigned mtu)
{
	const bool allfrag = dst_metric_raw(route, RTAX_FEATURES) & RTAX_FEATURE_ALLFRAG;
	const bool gso = skb_shinfo(skb)->gso_size != 0;
	const u16 frag_max = IP6CB(skb)->frag_max_size;
	return !((skb->len > mtu && !gso) || allfrag || (frag_max && skb->len > frag_max));
}

// The MTU the packet must fit: the device's for a socket that probes, else the route's.
[[gnu::always_inline]] inline unsigned
output_mtu(const sk_buff *skb, const dst *route)
{
	const ipv6_sock_state *np = inet6_sk(skb->sock);
	return np && np->pmtudisc > IPV6_PMTUDISC_DO ? route->dev->mtu : ip6_sender_mtu(route);
}

// The MTU decision after post-routing: fragment, or go on to the neighbour.
[[gnu::always_inline]] inline int
mtu_step(sk_buff *skb)
{
	dst *route = skb_dst(skb);
	// A filter re-routed the packet into a bundle after post-routing: the bundle's own
	// output takes it from here.
	if (route->xfrm_state) {
		IP6CB(skb)->flags |= IP6SKB_REROUTED;
		return route->output(skb->sock, skb);
	}
	if (!leaves_whole(skb, route, output_mtu(skb, route)))
		return ip6_frag_output(skb->sock, skb, ip6_output_neigh);
	return neigh_step(skb, route);
}

// The steps after post-routing out of line, each with the output's own signature, so that
// the usual packet's way through ip6_output_hook ends in tail calls alone and keeps no
// frame.
[[gnu::noinline]] int
output_disabled(sock *, sk_buff *skb)
{
	return drop_counted(skb, skb_dst(skb), IPSTATS6_OUTDISCARDS, 0);
}

[[gnu::noinline]] int
post_routing_walk(sock *, sk_buff *skb)
{
	return nf_hook_walk(NFPROTO_IPV6, NF_INET_POST_ROUTING, skb, nullptr, skb_dst(skb)->dev,
			    ip6_output_mtu_check);
}

[[gnu::noinline]] int
mtu_step_general(sock *, sk_buff *skb)
{
	return mtu_step(skb);
}

[[gnu::noinline]] int
neigh_step_general(sock *, sk_buff *skb)
{
	return neigh_step(skb, skb_dst(skb));
}

// Whether the route's device has IPv6 turned off.
[[gnu::always_inline]] inline bool
output_off(const dst *route)
{
	const inet6_device *idev = route_idev(route);
	return idev && idev->cnf.disable_ipv6;
}

// Whether post-routing hooks are to run on skb.
[[gnu::always_inline]] inline bool
post_routing_due(sk_buff *skb)
{
	return !(IP6CB(skb)->flags & IP6SKB_REROUTED) &&
	       !nf_hooks_none(NFPROTO_IPV6, NF_INET_POST_ROUTING);
}

// The remembered entry of a unicast packet's next hop when it is connected with a cached
// header (and, unless the sender fitted the packet, with room for that header), counted
// as the table's lookup is; null for a packet the general way must take, which repeats
// these tests.
[[gnu::always_inline]] inline neighbour *
in_line_entry(const sk_buff *skb, const dst *route, bool fitted)
{
	const in6_addr *daddr = &ipv6_hdr(skb)->daddr;
	if (ipv6_addr_is_multicast(daddr))
		return nullptr;
	net_device *dev = route->dev;
	neighbour *n = remembered_entry(route, route_nexthop(route, daddr), dev);
	if (!n || !(fitted ? connected_with_header(n) : sends_in_line(n, skb, dev)))
		return nullptr;
	count_remembered_hit();
	return n;
}

[[gnu::always_inline]] inline int
send_in_line(sk_buff *skb, const dst *route, neighbour *n)
{
	skb->protocol = cpu_to_be16(0x86dd);
	skb->dev = route->dev;
	return neigh_hh_output(&n->hdr_cache, skb);
}

// ip6_output_hook for a packet its sender fitted to the route: not measured again.
[[gnu::noinline]] int
fitted_output(sock *sk, sk_buff *skb)
{
	dst *route = skb_dst(skb);
	if (output_off(route))
		[[clang::musttail]] return output_disabled(sk, skb);
	if (post_routing_due(skb))
		[[clang::musttail]] return post_routing_walk(sk, skb);
	if (route->xfrm_state)
		[[clang::musttail]] return mtu_step_general(sk, skb);
	neighbour *n = in_line_entry(skb, route, true);
	if (!n)
		[[clang::musttail]] return neigh_step_general(sk, skb);
	return send_in_line(skb, route, n);
}

// The local-output hooks for a packet its sender fitted, then its route's output.
[[gnu::noinline]] int
fitted_local_out_walk(sock *, sk_buff *skb)
{
	return local_out_walk(skb);
}

} // namespace

int
ip6_local_out_fitted(sock *sk, sk_buff *skb)
{
	set_payload_length(skb);
	// A hook may change the packet or its route: what its sender fitted it to no longer
	// holds, and the route's output measures it.
	if (!nf_hooks_none(NFPROTO_IPV6, NF_INET_LOCAL_OUT))
		[[clang::musttail]] return fitted_local_out_walk(sk, skb);
	if (skb_dst(skb)->output != ip6_output_hook)
		[[clang::musttail]] return ip6_route_continue(sk, skb);
	[[clang::musttail]] return fitted_output(sk, skb);
}

// The usual unicast packet after post-routing (an IPv6 route's MTU, the packet whole, and
// the remembered entry of its next hop, connected with a cached header) is sent in line;
// any other goes the general way, which repeats these tests.
int
ip6_output_hook(sock *sk, sk_buff *skb)
{
	dst *route = skb_dst(skb);
	if (output_off(route))
		[[clang::musttail]] return output_disabled(sk, skb);
	// The hook point with the rest of the path in line after it and the walk out of line.
	if (post_routing_due(skb))
		[[clang::musttail]] return post_routing_walk(sk, skb);
	// Another MTU operation than IPv6 routes' own would be a call with a frame.
	if (route->xfrm_state || !route->ops || route->ops->mtu != ipv6_route_mtu ||
	    !leaves_whole(skb, route, output_mtu(skb, route)))
		[[clang::musttail]] return mtu_step_general(sk, skb);
	neighbour *n = in_line_entry(skb, route, false);
	if (!n)
		[[clang::musttail]] return neigh_step_general(sk, skb);
	return send_in_line(skb, route, n);
}

int
ip6_output_mtu_check(sk_buff *skb)
{
	return mtu_step(skb);
}

int
ip6_output_neigh(sk_buff *skb)
{
	return neigh_step(skb, skb_dst(skb));
}

} // namespace kernel

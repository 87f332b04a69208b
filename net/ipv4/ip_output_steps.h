// The steps of a unicast route's output in line: counting, the post-routing hook, the MTU
// and offload tests and the hand-over to the next hop's neighbour entry. ipv4_output runs
// them, and so does the receive path for a forwarded packet whose route's output is
// ipv4_output, so that it reaches its neighbour without another call and frame. The rare cases (more link
// room, offload segments, a next hop the route does not remember, a sender outside soft
// interrupts) are calls into ip_output.cpp.
//
// Same context as ip_output.cpp: softirq or process context, routes and neighbour entries
// used under RCU.
#pragma once

#include <kernel/irq/bottom_half.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/net/ipv4/arp.h>
#include <kernel/net/dev/dev_tx.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/inet/inet_sock.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv4/ipv4_mib.h>
#include <kernel/net/core/neighbour.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netfilter/netfilter.h>
#include <kernel/net/ipv4/netns_ipv4.h>
#include <kernel/net/ipv4/route.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/time/jiffies.h>
#include <uapi/net/netfilter.h>
#include <uapi/netlink/rtnetlink.h>

namespace kernel {

// The out-of-line steps (ip_output.cpp), kept out of line where they are called in line.

// A forwarded offload buffer: cut in software when its segments exceed mtu, each segment
// fragmented on its own; else to the neighbour.
[[gnu::noinline]] int ipv4_finish_output_gso(sk_buff *skb, unsigned mtu);
// A copy with room for the link header, charged to the sender: null when none could be had
// (the original is freed either way).
[[nodiscard, gnu::noinline]] sk_buff *ipv4_make_link_room(sk_buff *skb, unsigned room);
// The next hop is not the one the route remembers: the table's entry (remembered now) or
// one made now takes the packet.
[[gnu::noinline]] int ipv4_neigh_output_resolve(ipv4_route *rt, sk_buff *skb, u32 nexthop, net_device *dev);
// The neighbour step for a sender outside soft interrupts.
[[gnu::noinline]] int ipv4_neigh_step_bh_held(ipv4_route *rt, sk_buff *skb, u32 nexthop, net_device *dev);
// Counts a multicast or broadcast route's packet.
[[gnu::noinline]] void ipv4_count_output_class(const ipv4_route *rt, const sk_buff *skb);

// What the forward step in line (ipv4_forward_plain_steps, in the receive softirq) found for
// the output steps after it, which no hook runs between: so that they need not find it again.
struct ipv4_forward_found {
	iphdr *iph;		// the packet's header, with the room for the link header before it
	net_device *dev;	// the route's device
	ipv4_mib *mib;		// the namespace's counters, which receive found
	unsigned mtu;		// a forwarded packet's, which is the output's
};

// The packet leaves by dev, the route's device.
[[gnu::always_inline]] inline void
ipv4_output_set_device(sk_buff *skb, net_device *dev)
{
	skb->dev = dev;
	skb->protocol = cpu_to_be16(0x0800);
}

// Counted, the packet leaves by the route's device.
[[gnu::always_inline]] inline net_device *
ipv4_output_count_and_set_device(sk_buff *skb, const dst *route)
{
	net_device *dev = route->dev;
	ip_stats_packet(dev_net(dev), IPSTATS_MIB_OUTREQUESTS, IPSTATS_MIB_OUTOCTETS, skb->len);
	ipv4_output_set_device(skb, dev);
	return dev;
}

// A device's MTU as the output cuts to it.
[[gnu::always_inline]] inline unsigned
ipv4_device_mtu(const net_device *dev)
{
	const unsigned mtu = dev->mtu;
	return mtu < 65535 ? mtu : 65535;
}

// The size fragmentation cuts to: the device's for probing sockets and for forwarded
// packets the route's MTU does not bind, else the route's.
[[gnu::always_inline]] inline unsigned
ipv4_output_mtu_of(const sk_buff *skb, const dst *route)
{
	// Forwarded packets have no socket: their test first, and the socket's only for others.
	const bool free_of_route =
		(IPCB(const_cast<sk_buff *>(skb))->flags & IPSKB_FORWARDED)
			? !init_net.ipv4.sysctl_ip_fwd_use_pmtu &&
				  !(dst_metric_raw(route, RTAX_LOCK) & (1u << RTAX_MTU))
			: skb->sock && inet_sk(skb->sock)->pmtu_mode >= IP_PMTUDISC_PROBE;
	if (free_of_route)
		return ipv4_device_mtu(route->dev);
	return route->ops->mtu(route);
}

// A route sent on after a peer's confirmation marks the entry it goes through confirmed.
[[gnu::always_inline]] inline void
ipv4_confirm_neighbour(ipv4_route *rt, neighbour *n)
{
	if (rt->entry.confirm_pending) {
		rt->entry.confirm_pending = 0;
		if (n->confirmed != jiffies)
			n->confirmed = jiffies;
	}
}

// The packet to n: straight with its cached header when connected, else through the entry's
// output, which resolves the address first when it must.
[[gnu::always_inline]] inline int
ipv4_neigh_send(ipv4_route *rt, neighbour *n, sk_buff *skb)
{
	ipv4_confirm_neighbour(rt, n);
	if ((n->state & NUD_CONNECTED) && n->hdr_cache.len)
		return neigh_hh_output(&n->hdr_cache, skb);
	return n->output(n, skb);
}

// The entry's step, with soft interrupts served or held off so that the route's memo serves
// it. The entry is used under RCU without a reference: nothing of it is kept past the send
// but the route's memo, which checks it is still linked before it is used again. The
// remembered entry goes in line whatever its state: one in delay (a peer until it confirms,
// all through a TCP stream) takes every packet through its output.
[[gnu::always_inline]] inline int
ipv4_neigh_step(ipv4_route *rt, sk_buff *skb, u32 nexthop, net_device *dev)
{
	rcu_read_lock();
	neighbour *n = neigh_memo_find<sizeof(u32)>(&arp_tbl, &rt->next_hop, &nexthop, dev);
	const int ret = n ? ipv4_neigh_send(rt, n, skb)
			  : ipv4_neigh_output_resolve(rt, skb, nexthop, dev);
	rcu_read_unlock();
	return ret;
}

// The packet to its route's next hop, with room for the link header. Forwarded: from the
// forward step in line, which made that room (with the route's own) and found fwd; the
// route forwards, which only unicast routes do; and soft interrupts are being served.
template <bool Forwarded = false>
[[gnu::always_inline]] inline int
ipv4_neigh_output_of(sk_buff *skb, ipv4_route *rt, const ipv4_forward_found &fwd = {})
{
	net_device *dev = Forwarded ? fwd.dev : rt->entry.dev;
	if (!Forwarded && ipv4_route_is_mcast_or_bcast(rt)) [[unlikely]]
		ipv4_count_output_class(rt, skb);

	const unsigned room = dev_link_reserve(dev);
	if (!Forwarded && skb_headroom(skb) < room && dev->header_ops) {
		skb = ipv4_make_link_room(skb, room);
		if (!skb)
			return -ENOMEM;
	}

	const u32 nexthop = ipv4_route_nexthop(rt, (Forwarded ? fwd.iph : ip_hdr(skb))->daddr);
	if (!Forwarded && !neigh_memo_usable()) [[unlikely]]
		return ipv4_neigh_step_bh_held(rt, skb, nexthop, dev);
	return ipv4_neigh_step(rt, skb, nexthop, dev);
}

// After the post-routing hook: a transformed route's own output, else the MTU and offload
// tests and the neighbour. Forwarded: from the forward step in line, with what it found
// (fwd); its route is the tables' own, never a bundle (no output policy could put one in
// front of it).
template <bool Forwarded = false>
[[gnu::always_inline]] inline int
ipv4_finish_output_of(sk_buff *skb, dst *route, const ipv4_forward_found &fwd = {})
{
	if (!Forwarded && route->xfrm_state) {
		IPCB(skb)->flags |= IPSKB_REROUTED;
		return route->output(skb->sock, skb);
	}
	const unsigned mtu = Forwarded ? fwd.mtu : ipv4_output_mtu_of(skb, route);
	if (skb_shinfo(skb)->gso_size)
		return ipv4_finish_output_gso(skb, mtu);
	if (skb->len > mtu)
		return ip_fragment(skb, ipv4_neigh_output);
	return ipv4_neigh_output_of<Forwarded>(skb, container_of(route, ipv4_route, entry), fwd);
}

// ipv4_output of skb, whose route is route; Forwarded as for ipv4_finish_output_of, and
// the packet counted for the output with forwarding's own counters; the forward step found
// no post-routing hook.
template <bool Forwarded = false>
[[gnu::always_inline]] inline int
ipv4_output_steps(sk_buff *skb, dst *route, const ipv4_forward_found &fwd = {})
{
	if (Forwarded) {
		ipv4_output_set_device(skb, fwd.dev);
		return ipv4_finish_output_of<true>(skb, route, fwd);
	}
	net_device *dev = ipv4_output_count_and_set_device(skb, route);
	if (!(IPCB(skb)->flags & IPSKB_REROUTED) &&
	    !nf_hooks_none(NFPROTO_IPV4, NF_INET_POST_ROUTING))
		return nf_hook_walk(NFPROTO_IPV4, NF_INET_POST_ROUTING, skb, nullptr, dev,
				    ipv4_finish_output);
	return ipv4_finish_output_of(skb, route);
}

} // namespace kernel

// The IPv4 output path: header building for connected sockets (ip_queue_xmit) and for
// buffers that carry their route (ip_build_and_send_pkt), the local-output hook, the route
// outputs with multicast and broadcast loopback, the post-routing hook and the hand-over to
// the next hop's neighbour entry (the unicast output's steps in line are ip_output_steps.h's,
// which forwarding shares; their rare cases are here).
//
// Runs in process context (socket calls) and in softirq context (timers, replies,
// forwarding); route and neighbour records are used under RCU, except that a route found
// for a socket is cached in it.
#include <kernel/errno.h>
#include <kernel/checksum.h>
#include <lib/err.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/mm/gfp.h>
#include <kernel/net/ipv4/arp.h>
#include <kernel/net/dev/dev_tx.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/dev/etherdevice.h>
#include <kernel/net/core/flow.h>
#include <kernel/net/inet/inet_sock.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv4/ipv4_mib.h>
#include <kernel/net/core/neighbour.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netfilter/netfilter.h>
#include <kernel/net/ipv4/netns_ipv4.h>
#include <kernel/net/ipv4/route.h>
#include <kernel/net/core/skb_hooks.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/core/sock_caps.h>
#include <kernel/time/jiffies.h>
#include <uapi/net/netfilter.h>
#include <uapi/netlink/rtnetlink.h>

#include "ip_output_steps.h"

namespace kernel {

// The usual 20-byte header has its five words summed in line.
u16
ip_fast_csum(const void *header, unsigned ihl)
{
	return csum_fold(ihl == 5 ? ip_header_words_sum(header, 5)
				  : ip_header_words_sum(header, ihl));
}

u16
ip_send_check(iphdr *iph)
{
	iph->check = 0;
	iph->check = ip_fast_csum(iph, iph->ihl);
	return iph->check;
}

// ---- Header rules ----

int
ip_select_ttl(const sock *sk, const dst *r)
{
	int ttl = sk ? inet_sk(sk)->unicast_ttl : -1;
	if (ttl < 0) {
		ttl = static_cast<int>(dst_metric_raw(r, RTAX_HOPLIMIT));
		if (!ttl)
			ttl = init_net.ipv4.sysctl_ip_default_ttl;
	}
	return ttl;
}

bool
ip_dont_fragment(const sock *sk, const dst *r)
{
	if (!sk)
		return false;
	const u8 mode = inet_sk(sk)->pmtu_mode;
	const bool mtu_locked = dst_metric_raw(r, RTAX_LOCK) & (1u << RTAX_MTU);
	return mode == IP_PMTUDISC_DO || (mode == IP_PMTUDISC_WANT && !mtu_locked);
}

// A DF packet of a connected socket numbers from the socket's counter; a packet that may be
// fragmented needs an identification unique for its addresses.
void
ip_select_ident_segs(sk_buff *skb, sock *sk, unsigned segs)
{
	iphdr *iph = ip_hdr(skb);
	if ((iph->frag_off & cpu_to_be16(IP_DF)) && !skb->ignore_dont_fragment) {
		if (sk && sk->common.daddr) {
			inet_sock *inet = inet_sk(sk);
			iph->id = cpu_to_be16(inet->ip_id);
			inet->ip_id = static_cast<u16>(inet->ip_id + segs);
		} else {
			iph->id = 0;
		}
		return;
	}
	__ip_select_ident(iph, static_cast<int>(segs));
}

namespace {

unsigned
gso_segments(const sk_buff *skb)
{
	const unsigned segs = skb_shinfo(skb)->gso_segment_count;
	return segs ? segs : 1;
}

// Pushes a 20-byte header plus options and fills what every builder fills the same way.
iphdr *
push_header(sk_buff *skb, const sock *sk, const dst *route, unsigned optlen, bool df)
{
	skb_push(skb, sizeof(iphdr) + optlen);
	skb_reset_network_header(skb);
	iphdr *iph = ip_hdr(skb);
	iph->version = IPVERSION;
	iph->ihl = 5;
	iph->tos = inet_sk(sk)->type_of_service;
	iph->frag_off = df ? cpu_to_be16(IP_DF) : 0;
	iph->ttl = static_cast<u8>(ip_select_ttl(sk, route));
	iph->protocol = static_cast<u8>(sk->protocol);
	return iph;
}

[[gnu::always_inline]] inline int local_out(sock *sk, sk_buff *skb);

int
no_route(sk_buff *skb)
{
	ip_stats_inc(&init_net, IPSTATS_MIB_OUTNOROUTES);
	kfree_skb(skb);
	return -EHOSTUNREACH;
}

} // namespace

// The socket's cached route while it is still valid (cookie 0); a stale one is dropped.
dst *
inet_sk_route_check(sock *sk)
{
	dst *route = sk->dst_cache;
	if (route && route->obsolete && !route->ops->check(route, 0)) {
		sk->dst_cache = nullptr;
		dst_release(route);
		return nullptr;
	}
	return route;
}

// The socket keeps the lookup's reference and learns what the route's device can do.
void
inet_sk_route_set(sock *sk, dst *route)
{
	sk_setup_caps(sk, route);
}

void
inet_sk_flow_fill(flow_key *fl, sock *sk, u32 daddr)
{
	const inet_sock *inet = inet_sk(sk);
	*fl = {};
	fl->common.oif = sk->common.bound_dev_if;
	fl->common.iif = 1;	// the loopback device
	fl->common.mark = sk->mark;
	fl->common.tos = static_cast<u8>((inet->type_of_service & 0x1e) |
					 (sock_flag(sk, SOCK_LOCALROUTE) ? RTO_ONLINK : 0));
	fl->common.proto = static_cast<u8>(sk->protocol);
	if (inet->transparent_proxy || inet->header_included)
		fl->common.flags = FLOWI_FLAG_ANYSRC;
	fl->u.ip4.saddr = inet->source_addr;
	fl->u.ip4.daddr = daddr;
	fl->u.ip4.transport.ports.dport = sk->common.dport;
	fl->u.ip4.transport.ports.sport = inet->source_port;
}

int
ip_queue_xmit(sock *sk, sk_buff *skb, flow_key *fl)
{
	inet_sock *inet = inet_sk(sk);
	const ip_options_holder *inet_opt = inet->options;
	ipv4_route *rt = skb_route(skb);
	if (!rt) {
		rt = reinterpret_cast<ipv4_route *>(inet_sk_route_check(sk));
		if (!rt) {
			u32 daddr = sk->common.daddr;
			if (inet_opt && inet_opt->opt.srr)
				daddr = inet_opt->opt.faddr;
			inet_sk_flow_fill(fl, sk, daddr);
			rt = ip_route_output_flow(&init_net, fl, sk);
			if (IS_ERR(rt))
				return no_route(skb);
			inet_sk_route_set(sk, &rt->entry);
		}
		__skb_dst_set_noref(skb, &rt->entry, false);
	}
	if (inet_opt && inet_opt->opt.is_strictroute && rt->uses_gateway)
		return no_route(skb);

	const unsigned optlen = inet_opt ? inet_opt->opt.optlen : 0;
	const bool df = ip_dont_fragment(sk, &rt->entry) && !skb->ignore_dont_fragment;
	iphdr *iph = push_header(skb, sk, &rt->entry, optlen, df);
	iph->saddr = fl->u.ip4.saddr;
	iph->daddr = fl->u.ip4.daddr;
	if (optlen) {
		iph->ihl = static_cast<u8>(iph->ihl + optlen / 4);
		ip_options_write_header(skb, &inet_opt->opt, sk->common.daddr, rt, false);
	}
	ip_select_ident_segs(skb, sk, gso_segments(skb));
	skb->priority = sk->priority;
	skb->mark = sk->mark;
	return local_out(skb->sock, skb);
}

int
ip_build_and_send_pkt(sk_buff *skb, sock *sk, u32 saddr, u32 daddr, ip_options_holder *opt)
{
	ipv4_route *rt = skb_route(skb);
	const unsigned optlen = opt ? opt->opt.optlen : 0;
	iphdr *iph = push_header(skb, sk, &rt->entry, optlen, ip_dont_fragment(sk, &rt->entry));
	iph->daddr = opt && opt->opt.srr ? opt->opt.faddr : daddr;
	iph->saddr = saddr;
	ip_select_ident_segs(skb, sk, 1);
	if (optlen) {
		iph->ihl = static_cast<u8>(iph->ihl + optlen / 4);
		ip_options_write_header(skb, &opt->opt, daddr, rt, false);
	}
	skb->priority = sk->priority;
	skb->mark = sk->mark;
	return ip_local_out_sk(skb->sock, skb);
}

// ---- Local output ----

namespace {

// The walk of the local-output hooks, out of line: its loop would give every packet the
// frame it needs.
[[gnu::noinline]] int
local_out_walk(sk_buff *skb)
{
	return nf_hook_thresh(NFPROTO_IPV4, NF_INET_LOCAL_OUT, skb, nullptr, skb_dst(skb)->dev,
			      ipv4_call_route_output, NF_IP_PRI_FIRST);
}

// In line in the senders: with no hook registered the packet goes straight to its route's
// output without a call for the hook step.
[[gnu::always_inline]] inline int
local_out_hook(sk_buff *skb)
{
	iphdr *iph = ip_hdr(skb);
	iph->tot_len = cpu_to_be16(static_cast<u16>(skb->len));
	ip_send_check(iph);
	if (nf_hooks_none(NFPROTO_IPV4, NF_INET_LOCAL_OUT))
		return 1;
	return local_out_walk(skb);
}

[[gnu::always_inline]] inline int
local_out(sock *sk, sk_buff *skb)
{
	const int err = local_out_hook(skb);
	return err == 1 ? skb_dst(skb)->output(sk, skb) : err;
}

} // namespace

int
ipv4_local_out_hook(sk_buff *skb)
{
	return local_out_hook(skb);
}

int
ip_local_out_sk(sock *sk, sk_buff *skb)
{
	return local_out(sk, skb);
}

int
ipv4_call_route_output(sk_buff *skb)
{
	return skb_dst(skb)->output(skb->sock, skb);
}

// ---- Route outputs ----

namespace {

int
post_routing(sk_buff *skb, net_device *dev)
{
	if (IPCB(skb)->flags & IPSKB_REROUTED)
		return ipv4_finish_output(skb);
	return NF_HOOK(NFPROTO_IPV4, NF_INET_POST_ROUTING, skb, nullptr, dev, ipv4_finish_output);
}

// Local listeners get a copy through the loopback transmit.
void
loop_back_copy(sk_buff *skb, net_device *dev)
{
	sk_buff *copy = skb_clone(skb, GFP_ATOMIC);
	if (copy)
		(void)NF_HOOK(NFPROTO_IPV4, NF_INET_POST_ROUTING, copy, nullptr, dev,
			      dev_loopback_xmit);
}

// Without a socket loopback is on; with one its multicast-loop flag says.
bool
multicast_loop_allowed(const sock *sk)
{
	return !sk || inet_sk(sk)->multicast_loop;
}

} // namespace

int
ipv4_output(sock *, sk_buff *skb)
{
	return ipv4_output_steps(skb, skb_dst(skb));
}

int
ipv4_mc_output(sock *sk, sk_buff *skb)
{
	const ipv4_route *rt = skb_route(skb);
	net_device *dev = ipv4_output_count_and_set_device(skb, &rt->entry);
	if (rt->route_flags & RTCF_MULTICAST) {
		if (multicast_loop_allowed(sk) &&
		    ((rt->route_flags & RTCF_LOCAL) || !(IPCB(skb)->flags & IPSKB_FORWARDED)))
			loop_back_copy(skb, dev);
		if (ip_hdr(skb)->ttl == 0) {
			kfree_skb(skb);
			return 0;
		}
	}
	if (rt->route_flags & RTCF_BROADCAST)
		loop_back_copy(skb, dev);
	return post_routing(skb, dev);
}

unsigned
ipv4_output_mtu(const sk_buff *skb)
{
	return ipv4_output_mtu_of(skb, skb_dst(skb));
}

namespace {

constexpr netdev_features_t segmentation_features = NETIF_F_GSO | NETIF_F_TSO | NETIF_F_UFO |
						    NETIF_F_GSO_ROBUST | NETIF_F_TSO_ECN |
						    NETIF_F_TSO6 | NETIF_F_FSO;

} // namespace

int
ipv4_finish_output_gso(sk_buff *skb, unsigned mtu)
{
	if (!(IPCB(skb)->flags & IPSKB_FORWARDED) || skb_gso_network_seglen(skb) <= mtu)
		return ipv4_neigh_output(skb);
	sk_buff *segs = __skb_gso_segment(skb, skb->dev->features & ~segmentation_features, true);
	if (IS_ERR_OR_NULL(segs)) {
		kfree_skb(skb);
		return -ENOMEM;
	}
	consume_skb(skb);
	int ret = 0;
	while (segs) {
		sk_buff *next = segs->next;
		segs->next = nullptr;
		const int err = ip_fragment(segs, ipv4_neigh_output);
		if (err && !ret)
			ret = err;
		segs = next;
	}
	return ret;
}

// ---- The next hop ----

sk_buff *
ipv4_make_link_room(sk_buff *skb, unsigned room)
{
	sk_buff *copy = skb_realloc_headroom(skb, room);
	if (copy && skb->sock) {
		skb_set_owner_w(copy, skb->sock);
		if (skb->sock->txhash)
			copy->flow_hash = skb->sock->txhash;
	}
	if (copy)
		consume_skb(skb);
	else
		kfree_skb(skb);
	return copy;
}

void
ipv4_count_output_class(const ipv4_route *rt, const sk_buff *skb)
{
	net_namespace *net = dev_net(rt->entry.dev);
	if (rt->route_type == RTN_MULTICAST)
		ip_stats_packet(net, IPSTATS_MIB_OUTMCASTPKTS, IPSTATS_MIB_OUTMCASTOCTETS, skb->len);
	else
		ip_stats_packet(net, IPSTATS_MIB_OUTBCASTPKTS, IPSTATS_MIB_OUTBCASTOCTETS, skb->len);
}

// Called under RCU, which keeps the entry without a reference.
int
ipv4_neigh_output_resolve(ipv4_route *rt, sk_buff *skb, u32 nexthop, net_device *dev)
{
	neighbour *n = neigh_memo_lookup<sizeof(u32)>(&arp_tbl, &rt->next_hop, &nexthop, dev);
	if (!n) {
		n = __neigh_create(&arp_tbl, &nexthop, dev, false);
		if (IS_ERR(n)) {
			kfree_skb(skb);
			return -EINVAL;
		}
	}
	return ipv4_neigh_send(rt, n, skb);
}

// A sender outside soft interrupts (a socket's sends and ACKs in process context) holds them
// off over the entry's step, as dev_queue_xmit would over the send alone.
int
ipv4_neigh_step_bh_held(ipv4_route *rt, sk_buff *skb, u32 nexthop, net_device *dev)
{
	local_bh_disable();
	const int ret = ipv4_neigh_step(rt, skb, nexthop, dev);
	local_bh_enable();
	return ret;
}

int
ipv4_neigh_output(sk_buff *skb)
{
	return ipv4_neigh_output_of(skb, skb_route(skb));
}

int
ipv4_finish_output(sk_buff *skb)
{
	return ipv4_finish_output_of(skb, skb_dst(skb));
}

} // namespace kernel

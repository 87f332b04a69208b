// Path MTU learning: an ICMP "fragmentation needed" (or a transport's own probe) lowers the
// MTU towards one destination, stored in the exception of the nexthop its route uses, for
// mtu_expires. Also the flows that this learning and redirect learning look up.
//
// Runs in the receive softirq (ICMP) or with a socket from process context; takes no lock
// of its own beyond the exception lock and the socket's bottom-half exclusion.
#include <kernel/irq/bottom_half.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/inet/inet_sock.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv4/ip_fib.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/ipv4/netns_ipv4.h>
#include <kernel/net/ipv4/route.h>
#include <kernel/time/jiffies.h>
#include <lib/err.h>
#include <uapi/net/in.h>
#include <uapi/netlink/rtnetlink.h>

#include "route_internal.h"

namespace kernel {

namespace {

constexpr u8 IPTOS_TOS_MASK = 0x1e;

u8
sock_flow_tos(const sock *sk)
{
	return static_cast<u8>((inet_sk(sk)->type_of_service & IPTOS_TOS_MASK) |
			       (sock_flag(sk, SOCK_LOCALROUTE) ? RTO_ONLINK : 0));
}

u8
sock_flow_protocol(const sock *sk)
{
	return inet_sk(sk)->header_included ? IPPROTO_RAW : static_cast<u8>(sk->protocol);
}

bool
route_mtu_is_locked(const dst *entry)
{
	return dst_metric_raw(entry, RTAX_LOCK) & (1u << RTAX_MTU);
}

// Learns mtu for the flow's destination on the nexthop the tables choose for it.
void
ipv4_route_pmtu_learn(ipv4_route *route, flow_key *fl, u32 mtu)
{
	dst *entry = &route->entry;
	if (route_mtu_is_locked(entry) || entry->dev->mtu < mtu)
		return;
	if (mtu < static_cast<u32>(ip_rt_min_pmtu))
		mtu = ip_rt_min_pmtu;
	// A value learned less than half its lifetime ago is not renewed.
	if (route->pmtu == mtu &&
	    time_before(jiffies, entry->expires - static_cast<unsigned long>(ip_rt_mtu_expires) / 2))
		return;
	rcu_read_guard rcu;
	fib_lookup_result res{};
	if (fib_route_lookup(dev_net(entry->dev), fl, &res) || !res.fi)
		return;
	nexthop_exception_update(&res.fi->nexthops[res.nexthop_index], fl->u.ip4.daddr, 0, mtu,
				 jiffies + ip_rt_mtu_expires);
}

u32
reflected_mark(net_namespace *net, const sk_buff *skb, u32 mark)
{
	return !mark && net->ipv4.sysctl_fwmark_reflect ? skb->mark : mark;
}

// An output lookup for fl, then learning on it.
void
pmtu_learn_on_lookup(net_namespace *net, flow_key *fl, u32 mtu)
{
	ipv4_route *route = __ip_route_output_key(net, fl);
	if (IS_ERR(route))
		return;
	ipv4_route_pmtu_learn(route, fl, mtu);
	dst_release(&route->entry);
}

} // namespace

void
ipv4_learn_flow_of_header(flow_key *fl, const iphdr *iph, const sock *sk, int oif, u32 mark,
			  u8 protocol, u8 flow_flags)
{
	*fl = {};
	u8 tos = iph->tos & IPTOS_TOS_MASK;
	if (sk) {
		oif = sk->common.bound_dev_if;
		mark = sk->mark;
		tos = sock_flow_tos(sk);
		protocol = sock_flow_protocol(sk);
	}
	fl->common.oif = oif;
	fl->common.mark = mark;
	fl->common.tos = tos;
	fl->common.scope = RT_SCOPE_UNIVERSE;
	fl->common.proto = protocol;
	fl->common.flags = flow_flags;
	fl->u.ip4.daddr = iph->daddr;
	fl->u.ip4.saddr = iph->saddr;
}

void
ipv4_learn_flow_of_sock(flow_key *fl, const sock *sk)
{
	const inet_sock *inet = inet_sk(sk);
	*fl = {};
	fl->common.oif = sk->common.bound_dev_if;
	fl->common.mark = sk->mark;
	fl->common.tos = sock_flow_tos(sk);
	fl->common.scope = RT_SCOPE_UNIVERSE;
	fl->common.proto = sock_flow_protocol(sk);
	if (inet->transparent_proxy || inet->header_included)
		fl->common.flags = FLOWI_FLAG_ANYSRC;
	rcu_read_guard rcu;
	const ip_options_holder *opt = rcu_dereference(inet->options);
	fl->u.ip4.daddr = opt && opt->opt.srr ? opt->opt.faddr : sk->common.daddr;
	fl->u.ip4.saddr = inet->source_addr;
}

void
ipv4_route_update_pmtu(dst *entry, sock *sk, sk_buff *skb, u32 mtu)
{
	flow_key fl;
	if (skb)
		ipv4_learn_flow_of_header(&fl, ip_hdr(skb), sk, skb->dev ? skb->dev->ifindex : 0,
					  skb->mark, ip_hdr(skb)->protocol, 0);
	else if (sk)
		ipv4_learn_flow_of_sock(&fl, sk);
	else
		return;
	ipv4_route_pmtu_learn(reinterpret_cast<ipv4_route *>(entry), &fl, mtu);
}

void
ipv4_update_pmtu(sk_buff *skb, net_namespace *net, u32 mtu, int oif, u32 mark, u8 protocol,
		 u8 flow_flags)
{
	flow_key fl;
	ipv4_learn_flow_of_header(&fl, ipv4_quoted_header(skb), nullptr, oif,
				  reflected_mark(net, skb, mark), protocol, flow_flags);
	pmtu_learn_on_lookup(net, &fl, mtu);
}

void
ipv4_sk_update_pmtu(sk_buff *skb, sock *sk, u32 mtu)
{
	const u8 mode = inet_sk(sk)->pmtu_mode;
	if (mode == IP_PMTUDISC_INTERFACE || mode == IP_PMTUDISC_OMIT)
		return;
	net_namespace *net = dev_net(skb->dev);
	flow_key fl;
	local_bh_disable();
	dst *held = sk->dst_cache;
	if (held)
		dst_hold(held);
	if (sock_owned_by_user(sk) || !held) {
		ipv4_learn_flow_of_header(&fl, ipv4_quoted_header(skb), sk, 0, 0, 0, 0);
		fl.common.mark = reflected_mark(net, skb, fl.common.mark);
		pmtu_learn_on_lookup(net, &fl, mtu);
	} else {
		ipv4_learn_flow_of_header(&fl, ipv4_quoted_header(skb), sk, 0, 0, 0, 0);
		ipv4_route *route = reinterpret_cast<ipv4_route *>(held);
		bool made = false;
		if (held->obsolete && !held->ops->check(held, 0)) {
			route = ip_route_output_flow(net, &fl, sk);
			made = true;
		}
		if (!IS_ERR(route)) {
			ipv4_route_pmtu_learn(reinterpret_cast<ipv4_route *>(route->entry.path), &fl,
					      mtu);
			// The update killed the route: the socket gets a fresh one.
			if (route->entry.obsolete && !route->entry.ops->check(&route->entry, 0)) {
				if (made)
					dst_release(&route->entry);
				route = ip_route_output_flow(net, &fl, sk);
				made = true;
			}
			if (!IS_ERR(route) && made)
				inet_sk_route_set(sk, &route->entry);
		}
	}
	if (held)
		dst_release(held);
	local_bh_enable();
}

} // namespace kernel

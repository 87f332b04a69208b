// Sending or dropping a corked IPv6 datagram: the first queued buffer becomes the packet,
// the others hang in its fragment list already cut for fragmentation; the options and the
// fixed header go in front; the cork is cleared either way.
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/core/flow.h>
#include <kernel/net/inet/inet_sock.h>
#include <kernel/net/ipv6/ipv6.h>
#include "ipv6_cork.h"
#include <kernel/net/ipv6/ipv6_device.h>
#include <kernel/net/ipv6/ipv6_icmp.h>
#include <kernel/net/ipv6/ipv6_mib.h>
#include "../exthdrs/ipv6_options.h"
#include "../ipv6_output.h"
#include <kernel/net/ipv6/ipv6_sock.h>
#include <kernel/net/sched/sch_generic.h>
#include <kernel/net/core/skb_queue.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/core/sock.h>
#include <lib/env.h>
#include <lib/string.h>

#include "../ip6_header.h"

namespace kernel {

namespace {

void
count_sent(const sk_buff *skb, net_namespace *net, inet6_device *idev, u8 proto)
{
	ip6_stats_add_pair(net, idev, IPSTATS6_OUTREQUESTS, 1, IPSTATS6_OUTOCTETS, skb->len);
	if (proto == NEXTHDR_ICMP) {
		icmp6_stats_inc_sent(net, idev, ICMP6_MIB_OUTMSGS, skb->head[skb->l4_off]);
	}
}

void
free_options(ipv6_option_set *opt)
{
	kfree(opt->dst0opt);
	kfree(opt->dst1opt);
	kfree(opt->hopopt);
	kfree(opt->srcrt);
	kfree(opt);
}

} // namespace

void
ip6_cork_clear(inet_sock *inet, ipv6_sock_state *np)
{
	if (ipv6_option_set *opt = np->cork_opt) {
		np->cork_opt = nullptr;
		free_options(opt);
	}
	ipv4_cork *cork = &inet->cork_state.base;
	if (cork->route) {
		dst_release(cork->route);
		cork->route = nullptr;
	}
	cork->flags &= ~IP6CORK_ALLFRAG;
	flow_key_clear(&inet->cork_state.fl);
}

namespace {

// Puts the options and the fixed header in front of skb (its data at the network header,
// the options' room behind it): the first hop and the first Next Header come from them.
void
push_headers(sk_buff *skb, const flow_key *fl, const ipv6_option_set *opt, in6_addr *final_dst,
	     in6_addr **first_hop, u8 *proto)
{
	if (!opt)
		return;
	memcpy(final_dst, fl->u.ip6.daddr, sizeof(*final_dst));
	*first_hop = final_dst;
	skb_pull(skb, skb->l4_off - skb->l3_off);
	if (opt->opt_flen)
		ipv6_push_fragmentable_opts(skb, opt, proto);
	if (opt->opt_nflen)
		ipv6_push_nfrag_opts(skb, opt, proto, first_hop);
	skb_push(skb, sizeof(ipv6hdr));
	skb_reset_network_header(skb);
}

} // namespace

int
ip6_push_pending_frames(sock *sk)
{
	inet_sock *inet = inet_sk(sk);
	ipv6_sock_state *np = inet6_sk(sk);
	ipv4_cork *cork = &inet->cork_state.base;
	sk_buff *skb = __skb_queue_chain(&sk->write_queue);
	if (!skb) {
		ip6_cork_clear(inet, np);
		return 0;
	}
	dst *route = cork->route;
	const flow_key *fl = &inet->cork_state.fl;
	skb->ignore_dont_fragment = np->pmtudisc < IPV6_PMTUDISC_DO ||
				    np->pmtudisc == IPV6_PMTUDISC_OMIT;

	// Without options the chained buffer's data already sits at the room the fixed
	// header takes.
	in6_addr final_dst;
	auto *first_hop = reinterpret_cast<in6_addr *>(inet->cork_state.fl.u.ip6.daddr);
	u8 proto = fl->common.proto;
	push_headers(skb, fl, np->cork_opt, &final_dst, &first_hop, &proto);
	net_namespace *net = dev_net(route->dev);
	ip6_write_flow_header(skb, np->cork_tclass, fl, np, net, 0, proto, np->cork_hop_limit,
			      reinterpret_cast<const in6_addr *>(fl->u.ip6.saddr), first_hop);
	skb->priority = sk->priority;
	skb->mark = sk->mark;
	// The packet takes the cork's reference of the route, which the clear below would
	// otherwise drop.
	skb->dst_ref = reinterpret_cast<uintptr_t>(route);
	cork->route = nullptr;
	// The route may go with the packet: its device's counters are read before, and stay
	// until the read-side section ends.
	rcu_read_lock();
	inet6_device *idev = __in6_dev_get(route->dev);
	count_sent(skb, net, idev, proto);
	int err = ip6_local_out(skb);
	if (err > 0)
		err = err == NET_XMIT_CN ? 0 : -ENOBUFS;
	if (err)
		ip6_stats_inc(net, idev, IPSTATS6_OUTDISCARDS);
	rcu_read_unlock();
	ip6_cork_clear(inet, np);
	return err;
}

void
ip6_flush_pending_frames(sock *sk)
{
	while (sk_buff *skb = skb_dequeue_tail(&sk->write_queue)) {
		if (const dst *route = skb_dst(skb))
			ip6_stats_inc(dev_net(route->dev), __in6_dev_get(route->dev),
				      IPSTATS6_OUTDISCARDS);
		kfree_skb(skb);
	}
	ip6_cork_clear(inet_sk(sk), inet6_sk(sk));
}

} // namespace kernel

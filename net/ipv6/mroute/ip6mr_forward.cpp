// Multicast forwarding: packets that multicast input hands here find their entry, are
// checked against its arrival mif and go out on every mif whose threshold their hop limit
// passes; packets without an entry wait in the unresolved queue.
#include <kernel/errno.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/core/flow.h>
#include <kernel/net/ipv6/ip6_route.h>
#include <kernel/net/ipv6/ipv6.h>
#include <kernel/net/ipv6/ipv6_device.h>
#include <kernel/net/ipv6/ipv6_mib.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netfilter/netfilter.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/time/jiffies.h>
#include <uapi/net/netfilter.h>

#include "ip6mr_internal.h"

namespace kernel {

namespace {

net_namespace *
mr_net()
{
	return &init_net;
}

int
forward_finish(sk_buff *skb)
{
	dst *route = skb_dst(skb);
	inet6_device *idev = __in6_dev_get(route->dev);
	ip6_stats_add_pair(mr_net(), idev, IPSTATS6_OUTFORWDATAGRAMS, 1, IPSTATS6_OUTOCTETS,
			   skb->len);
	return route->output(nullptr, skb);
}

int
forward_one(ip6mr_table *t, sk_buff *skb, int mif)
{
	ip6mr_mif *v = &t->mifs[mif];
	net_device *dev = __atomic_load_n(&v->dev, __ATOMIC_CONSUME);
	if (!dev) {
		kfree_skb(skb);
		return -ENODEV;
	}
	const ipv6hdr *h = ipv6_hdr(skb);
	flow_key fl = {};
	fl.common.oif = v->link;
	__builtin_memcpy(fl.u.ip6.daddr, &h->daddr, sizeof fl.u.ip6.daddr);
	dst *route = ip6_route_output(mr_net(), nullptr, &fl);
	if (route->error) {
		const int err = route->error;
		dst_release(route);
		kfree_skb(skb);
		return err;
	}
	skb_dst_drop(skb);
	skb->dst_ref = reinterpret_cast<uintptr_t>(route);
	net_device *from = skb->dev;
	skb->dev = dev;
	v->pkts_out++;
	v->bytes_out += skb->len;
	if (skb_cow(skb, sizeof(ipv6hdr) + dev_link_reserve(dev))) {
		kfree_skb(skb);
		return -ENOMEM;
	}
	// The header changes: a checksum over the received bytes no longer holds.
	if (skb->ip_summed == CSUM_COMPLETE)
		skb->ip_summed = CSUM_NONE;
	ipv6_hdr(skb)->hop_limit--;
	IP6CB(skb)->flags |= IP6SKB_FORWARDED;
	return NF_HOOK(NFPROTO_IPV6, NF_INET_FORWARD, skb, from, dev, forward_finish);
}

// The entry's interface check: true when the packet may go on.
bool
arrived_right(ip6mr_table *t, sk_buff *skb, ip6mr_entry *c, int arrival)
{
	if (ipv6_addr_any(&c->origin) && arrival >= 0) {
		ip6mr_entry *p = c->parent < MAXMIFS ? ip6mr_cache_lookup_any_parent(t, c->parent)
						     : nullptr;
		if (p && p->res.ttls[arrival] < 255)
			return true;
	}
	if (c->parent < MAXMIFS && t->mifs[c->parent].dev == skb->dev)
		return true;
	c->res.wrong_if++;
	if (arrival >= 0 && t->assert_enabled && c->res.ttls[arrival] < 255 &&
	    mr_assert_due(&c->res.assert_time, u32(jiffies)))
		(void)ip6mr_report(t, skb, arrival, MRT6MSG_WRONGMIF);
	return false;
}

} // namespace

void
ip6mr_forward(ip6mr_table *t, sk_buff *skb, ip6mr_entry *c)
{
	const int arrival = ip6mr_mif_of(t, skb->dev);
	c->res.pkts++;
	c->res.bytes += skb->len;
	if (!arrived_right(t, skb, c, arrival)) {
		kfree_skb(skb);
		return;
	}
	ip6mr_mif *in = &t->mifs[c->parent];
	in->pkts_in++;
	in->bytes_in += skb->len;
	const u8 hops = ipv6_hdr(skb)->hop_limit;
	if (ipv6_addr_any(&c->origin) && ipv6_addr_any(&c->group)) {
		if (arrival >= 0 && arrival != c->parent && hops > c->res.ttls[c->parent])
			(void)forward_one(t, skb, c->parent);
		else
			kfree_skb(skb);
		return;
	}
	int chosen = -1;
	for (int ct = int(c->res.end_vif) - 1; ct >= int(c->res.min_vif); ct--) {
		if ((ipv6_addr_any(&c->origin) && ct == arrival) || hops <= c->res.ttls[ct])
			continue;
		if (chosen >= 0)
			if (sk_buff *copy = skb_clone(skb, GFP_ATOMIC))
				(void)forward_one(t, copy, chosen);
		chosen = ct;
	}
	if (chosen >= 0)
		(void)forward_one(t, skb, chosen);
	else
		kfree_skb(skb);
}

int
ip6_mr_input(sk_buff *skb)
{
	ip6mr_table *t = ip6mr_table_of_net();
	if (!t) {
		kfree_skb(skb);
		return -ENOENT;
	}
	const ipv6hdr *h = ipv6_hdr(skb);
	rcu_read_lock();
	ip6mr_entry *c = ip6mr_cache_lookup(t, &h->saddr, &h->daddr);
	const int mif = ip6mr_mif_of(t, skb->dev);
	if (!c && mif >= 0)
		c = ip6mr_cache_lookup_any(t, &h->daddr, mif);
	if (c) {
		ip6mr_forward(t, skb, c);
		rcu_read_unlock();
		return 0;
	}
	rcu_read_unlock();
	if (mif >= 0)
		return ip6mr_queue_unresolved(t, mif, skb);
	kfree_skb(skb);
	return -ENODEV;
}

} // namespace kernel

// IPv6 multicast forwarding: packets that multicast input hands here find their entry, are
// checked against its arrival mif and go out on every mif whose threshold their hop limit
// passes; packets without an entry wait in the table's unresolved queue while the daemon
// hears of them through an upcall on its socket.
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
#include <kernel/net/core/net_utils.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/core/sock_mem.h>
#include <kernel/printk/printk.h>
#include <kernel/time/jiffies.h>
#include <lib/string.h>
#include <uapi/net/netfilter.h>

#include "ip6mr_internal.h"

namespace kernel {

namespace {

constexpr unsigned UPCALL_SIZE = sizeof(ipv6hdr) + sizeof(mrt6msg);
static_assert(UPCALL_SIZE == 80);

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
forward_one(mr_table *t, sk_buff *skb, int mif)
{
	mr_vif *v = &t->vifs[mif];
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
arrived_right(mr_table *t, sk_buff *skb, mr_entry *c, int arrival)
{
	if (ipv6_addr_any(&c->origin.a6) && arrival >= 0) {
		mr_entry *p = c->parent < MAXMIFS ? mr_find_any_any(t, c->parent) : nullptr;
		if (p && p->res.ttls[arrival] < 255)
			return true;
	}
	if (c->parent < MAXMIFS && t->vifs[c->parent].dev == skb->dev)
		return true;
	c->res.wrong_if++;
	if (arrival >= 0 && t->assert_enabled && c->res.ttls[arrival] < 255 &&
	    mr_assert_due(&c->res.assert_time, u32(jiffies)))
		(void)ip6mr_report(t, skb, arrival, MRT6MSG_WRONGMIF);
	return false;
}

} // namespace

// The daemon's copy of the packet's header followed by the message; the buffer is zeroed
// first, so that no byte of it carries stale memory to user space.
int
ip6mr_report(mr_table *t, sk_buff *pkt, int mif, u8 kind)
{
	sk_buff *skb = alloc_skb(UPCALL_SIZE, GFP_ATOMIC);
	if (!skb)
		return -ENOBUFS;
	skb->ip_summed = CSUM_UNNECESSARY;
	skb_reset_network_header(skb);
	u8 *data = skb_put(skb, UPCALL_SIZE);
	memset(data, 0, UPCALL_SIZE);
	const ipv6hdr *h = ipv6_hdr(pkt);
	memcpy(data, h, sizeof(ipv6hdr));
	auto *msg = reinterpret_cast<mrt6msg *>(data + sizeof(ipv6hdr));
	msg->im6_msgtype = kind;
	msg->im6_mif = static_cast<u16>(mif);
	msg->im6_src = h->saddr;
	msg->im6_dst = h->daddr;
	// The daemon reads the message: the header copy stays in front as the network header.
	(void)skb_pull(skb, sizeof(ipv6hdr));
	skb_reset_transport_header(skb);
	skb->protocol = pkt->protocol;
	return mr_upcall_deliver(t, pkt, skb);
}

void
ip6mr_forward(mr_table *t, sk_buff *skb, mr_entry *c)
{
	const int arrival = mr_vif_of(t, skb->dev);
	c->res.pkts++;
	c->res.bytes += skb->len;
	if (!arrived_right(t, skb, c, arrival)) {
		kfree_skb(skb);
		return;
	}
	mr_vif *in = &t->vifs[c->parent];
	in->pkts_in++;
	in->bytes_in += skb->len;
	const u8 hops = ipv6_hdr(skb)->hop_limit;
	if (ipv6_addr_any(&c->origin.a6) && ipv6_addr_any(&c->group.a6)) {
		if (arrival >= 0 && arrival != c->parent && hops > c->res.ttls[c->parent])
			(void)forward_one(t, skb, c->parent);
		else
			kfree_skb(skb);
		return;
	}
	int chosen = -1;
	for (int ct = int(c->res.end_vif) - 1; ct >= int(c->res.min_vif); ct--) {
		if ((ipv6_addr_any(&c->origin.a6) && ct == arrival) || hops <= c->res.ttls[ct])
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
	mr_table *t = ip6mr_table_of_net();
	if (!t) {
		kfree_skb(skb);
		return -ENOENT;
	}
	const mr_addr origin = ip6mr_addr(&ipv6_hdr(skb)->saddr);
	const mr_addr group = ip6mr_addr(&ipv6_hdr(skb)->daddr);
	rcu_read_lock();
	mr_entry *c = mr_find_entry(t, &origin, &group);
	const int mif = mr_vif_of(t, skb->dev);
	if (!c && mif >= 0)
		c = mr_find_wildcard(t, &group, mif);
	if (c) {
		ip6mr_forward(t, skb, c);
		rcu_read_unlock();
		return 0;
	}
	rcu_read_unlock();
	if (mif >= 0)
		return mr_queue_unresolved(t, mif, skb);
	kfree_skb(skb);
	return -ENODEV;
}

} // namespace kernel

// Multicast forwarding: packets that multicast routes hand here find their entry, are
// checked against its arrival vif and go out on every vif whose TTL threshold they pass;
// packets without an entry wait (4 each, 10 entries, 10 s) while the daemon hears of them
// through an upcall on its socket.
#include <kernel/errno.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/net/core/flow.h>
#include <kernel/net/ipv4/inetdevice.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv4/ip_sockopt.h>
#include <kernel/net/ipv4/ipv4_mib.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/net_utils.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netfilter/netfilter.h>
#include <kernel/net/ipv4/raw.h>
#include <kernel/net/ipv4/route.h>
#include <kernel/net/core/skb_hooks.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/core/sock_mem.h>
#include <kernel/printk/printk.h>
#include <kernel/time/jiffies.h>
#include <lib/byteorder.h>
#include <lib/err.h>
#include <lib/string.h>
#include <uapi/net/in.h>
#include <uapi/net/ip.h>
#include <uapi/net/netfilter.h>
#include <uapi/netlink/rtnetlink.h>

#include "ipmr_internal.h"

namespace kernel {

namespace {

constexpr unsigned UPCALL_BUFFER = 128;

net_namespace *
mr_net()
{
	return &init_net;
}

void
decrease_ttl(iphdr *iph)
{
	u32 sum = u32{iph->check} + cpu_to_be16(0x0100);
	iph->check = static_cast<u16>(sum + (sum >> 16));
	iph->ttl--;
}

// The daemon's copy of the packet's header with the kind and vif; the whole buffer is
// zeroed first, so that no byte of it carries stale memory to user space.
int
upcall(ipmr_table *t, sk_buff *pkt, int vif, u8 kind)
{
	sk_buff *skb = alloc_skb(UPCALL_BUFFER, GFP_ATOMIC);
	if (!skb)
		return -ENOBUFS;
	memset(skb->data, 0, UPCALL_BUFFER);
	const unsigned ihl = ip_hdrlen(pkt);
	skb_reset_network_header(skb);
	u8 *msg = skb_put(skb, ihl);
	memcpy(msg, ip_hdr(pkt), ihl);
	msg[8] = kind;
	msg[9] = 0;
	msg[10] = static_cast<u8>(vif);
	if (dst *route = skb_dst(pkt)) {
		dst_hold(route);
		skb->dst_ref = reinterpret_cast<uintptr_t>(route);
	}
	u8 *tail = skb_put(skb, 8);
	tail[0] = kind;
	tail[1] = 0;
	reinterpret_cast<iphdr *>(msg)->tot_len = cpu_to_be16(static_cast<u16>(ihl + 8));
	skb->l4_off = skb->l3_off;
	skb->protocol = pkt->protocol;
	rcu_read_lock();
	sock *sk = __atomic_load_n(&t->mroute_socket, __ATOMIC_CONSUME);
	int err = -EINVAL;
	if (sk) {
		err = sock_queue_rcv_skb(sk, skb);
		if (err && net_ratelimit())
			printk(KERN_WARNING "mroute: pending queue full, dropping entries\n");
	}
	rcu_read_unlock();
	if (err)
		kfree_skb(skb);
	return err;
}

int
output_finish(sk_buff *skb)
{
	ip_stats_inc(mr_net(), IPSTATS_MIB_OUTFORWDATAGRAMS);
	ip_stats_add(mr_net(), IPSTATS_MIB_OUTOCTETS, skb->len);
	if (IPCB(skb)->opt.optlen)
		ip_forward_options(skb);
	return skb_dst(skb)->output(nullptr, skb);
}

void
vif_output(ipmr_table *t, sk_buff *skb, int vif)
{
	ipmr_vif *v = &t->vifs[vif];
	net_device *dev = __atomic_load_n(&v->vif_dev, __ATOMIC_CONSUME);
	if (!dev) {
		kfree_skb(skb);
		return;
	}
	const iphdr *iph = ip_hdr(skb);
	flow_key fl;
	flow_key_ipv4_clear(&fl);
	fl.common.oif = v->link;
	fl.common.tos = static_cast<u8>(iph->tos & 0x1e);
	fl.common.proto = IPPROTO_IPIP;
	fl.u.ip4.daddr = iph->daddr;
	ipv4_route *rt = ip_route_output_key(mr_net(), &fl);
	if (IS_ERR(rt)) {
		kfree_skb(skb);
		return;
	}
	if (skb->len > rt->entry.ops->mtu(&rt->entry) && (iph->frag_off & cpu_to_be16(IP_DF))) {
		ip_stats_inc(mr_net(), IPSTATS_MIB_FRAGFAILS);
		dst_release(&rt->entry);
		kfree_skb(skb);
		return;
	}
	if (skb_cow(skb, dev_link_reserve(rt->entry.dev))) {
		dst_release(&rt->entry);
		kfree_skb(skb);
		return;
	}
	v->packets_out++;
	v->octets_out += skb->len;
	skb_dst_drop(skb);
	skb->dst_ref = reinterpret_cast<uintptr_t>(&rt->entry);
	decrease_ttl(ip_hdr(skb));
	IPCB(skb)->flags |= IPSKB_FORWARDED;
	(void)NF_HOOK(NFPROTO_IPV4, NF_INET_FORWARD, skb, skb->dev, rt->entry.dev, output_finish);
}

bool
is_wildcard(const ipmr_entry *c)
{
	return c->origin == 0;
}

void
forward_locked(ipmr_table *t, sk_buff *skb, ipmr_entry *c, bool local)
{
	const int arrival = ipmr_vif_of(t, skb->dev);
	c->res.pkts++;
	c->res.bytes += skb->len;
	bool to_parent_only = false;
	if (is_wildcard(c) && arrival >= 0) {
		ipmr_entry *any = c->parent < MAXVIFS ? ipmr_find_wildcard_entry(t, 0, c->parent)
						      : nullptr;
		if (any && any->res.vif_ttls[arrival] < 255)
			goto forward;
	}
	if (t->vifs[c->parent].vif_dev != skb->dev) {
		if (skb_route(skb) && !skb_route(skb)->is_input)
			goto drop;
		c->res.wrong_vif_count++;
		if (arrival >= 0 && t->assert_enabled && c->res.vif_ttls[arrival] < 255 &&
		    mr_assert_due(&c->res.assert_time, u32(jiffies)))
			(void)upcall(t, skb, arrival, IGMPMSG_WRONGVIF);
		goto drop;
	}
forward:
	t->vifs[c->parent].packets_in++;
	t->vifs[c->parent].octets_in += skb->len;
	if (!c->origin && !c->group) {
		if (arrival >= 0 && arrival != c->parent &&
		    ip_hdr(skb)->ttl > c->res.vif_ttls[c->parent])
			to_parent_only = true;
		else
			goto drop;
	}
	{
		int chosen = -1;
		if (to_parent_only) {
			chosen = c->parent;
		} else {
			for (int ct = int(c->res.end_vif) - 1; ct >= int(c->res.min_vif); ct--) {
				if (is_wildcard(c) && ct == arrival)
					continue;
				if (ip_hdr(skb)->ttl <= c->res.vif_ttls[ct])
					continue;
				if (chosen >= 0)
					if (sk_buff *copy = skb_clone(skb, GFP_ATOMIC))
						vif_output(t, copy, chosen);
				chosen = ct;
			}
		}
		if (chosen >= 0) {
			if (local) {
				if (sk_buff *copy = skb_clone(skb, GFP_ATOMIC))
					vif_output(t, copy, chosen);
			} else {
				vif_output(t, skb, chosen);
				return;
			}
		}
	}
drop:
	if (!local)
		kfree_skb(skb);
}

// 0, or -ENOBUFS with the buffer freed; under the unresolved lock.
int
queue_unresolved(ipmr_table *t, int vif, sk_buff *skb)
{
	const iphdr *iph = ip_hdr(skb);
	spin_bh_guard guard(&mfc_unres_lock);
	ipmr_entry *u = t->unresolved;
	while (u && (u->group != iph->daddr || u->origin != iph->saddr))
		u = u->next;
	if (!u) {
		if (t->unresolved_count >= MFC_UNRESOLVED_MAX ||
		    !(u = ipmr_entry_alloc(GFP_ATOMIC))) {
			kfree_skb(skb);
			return -ENOBUFS;
		}
		u->parent = MFC_UNRESOLVED_PARENT;
		u->origin = iph->saddr;
		u->group = iph->daddr;
		u->unres.expiry_time = static_cast<u32>(jiffies + MFC_UNRESOLVED_LIFE);
		skb_queue_init(&u->unres.queue);
		if (int err = upcall(t, skb, vif, IGMPMSG_NOCACHE)) {
			ipmr_entry_free(u);
			kfree_skb(skb);
			return err;
		}
		t->unresolved_count++;
		u->next = t->unresolved;
		t->unresolved = u;
		ipmr_route_notify(t, u, RTM_NEWROUTE);
		if (!u->next)
			(void)mod_timer(&t->expiry_timer, u->unres.expiry_time);
	}
	if (skb_queue_len(&u->unres.queue) >= MFC_QUEUE_MAX) {
		kfree_skb(skb);
		return -ENOBUFS;
	}
	skb_queue_tail(&u->unres.queue, skb);
	return 0;
}

} // namespace

void
ipmr_forward_packet(ipmr_table *t, sk_buff *skb, ipmr_entry *c, bool local)
{
	forward_locked(t, skb, c, local);
}

int
ipmr_unresolved_queue(ipmr_table *t, int vif, sk_buff *skb)
{
	return queue_unresolved(t, vif, skb);
}

void
ipmr_unresolved_destroy(ipmr_table *t, ipmr_entry *c)
{
	t->unresolved_count--;
	while (sk_buff *skb = __skb_dequeue(&c->unres.queue)) {
		if (ipmr_is_query(skb))
			ipmr_query_answer(t, skb, nullptr);
		else
			kfree_skb(skb);
	}
	ipmr_entry_free(c);
}

void
ipmr_unresolved_resolve(ipmr_table *t, ipmr_entry *u, ipmr_entry *c)
{
	local_bh_disable();
	while (sk_buff *skb = __skb_dequeue(&u->unres.queue)) {
		if (ipmr_is_query(skb))
			ipmr_query_answer(t, skb, c);
		else
			ipmr_forward_packet(t, skb, c, false);
	}
	local_bh_enable();
	ipmr_entry_free(u);
}

void
ipmr_unresolved_expire(unsigned long data)
{
	auto *t = reinterpret_cast<ipmr_table *>(data);
	spin_bh_guard guard(&mfc_unres_lock);
	if (!t->unresolved)
		return;
	const long bound = mr_expire_unresolved(&t->unresolved, u32(jiffies), [t](ipmr_entry *u) {
		ipmr_route_notify(t, u, RTM_DELROUTE);
		ipmr_unresolved_destroy(t, u);
	});
	if (t->unresolved)
		(void)mod_timer(&t->expiry_timer, jiffies + static_cast<unsigned long>(bound));
}

int
ipmr_route_input(sk_buff *skb)
{
	const ipv4_route *rt = skb_route(skb);
	const bool local = rt->route_flags & RTCF_LOCAL;
	if (IPCB(skb)->flags & IPSKB_FORWARDED) {
		if (local)
			return ipv4_deliver_local(skb);
		kfree_skb(skb);
		return 0;
	}
	ipmr_table *t = ipmr_default_table();
	if (!t) {
		kfree_skb(skb);
		return -ENOENT;
	}
	if (!local) {
		if (IPCB(skb)->opt.router_alert && ipv4_router_alert_deliver(skb))
			return 0;
		if (ip_hdr(skb)->protocol == IPPROTO_IGMP) {
			rcu_read_lock();
			sock *sk = __atomic_load_n(&t->mroute_socket, __ATOMIC_CONSUME);
			rcu_read_unlock();
			if (sk) {
				ipv4_release_netfilter_refs(skb);
				(void)raw4_receive_one(sk, skb);
				return 0;
			}
		}
	}
	const iphdr *iph = ip_hdr(skb);
	ipmr_entry *c = ipmr_find_entry(t, iph->saddr, iph->daddr);
	if (!c) {
		const int vif = ipmr_vif_of(t, skb->dev);
		if (vif >= 0)
			c = ipmr_find_wildcard_entry(t, iph->daddr, vif);
	}
	if (!c) {
		if (local) {
			sk_buff *copy = skb_clone(skb, GFP_ATOMIC);
			(void)ipv4_deliver_local(skb);
			if (!copy)
				return -ENOBUFS;
			skb = copy;
		}
		const int vif = ipmr_vif_of(t, skb->dev);
		if (vif >= 0)
			return queue_unresolved(t, vif, skb);
		kfree_skb(skb);
		return -ENODEV;
	}
	ipmr_forward_packet(t, skb, c, local);
	return local ? ipv4_deliver_local(skb) : 0;
}

} // namespace kernel

// IPv4 multicast forwarding: packets that multicast routes hand here find their entry, are
// checked against its arrival vif and go out on every vif whose TTL threshold they pass;
// packets without an entry wait in the table's unresolved queue while the daemon hears of
// them through an upcall on its socket.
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

// Carries a multicast packet from its input route to the outgoing vifs. ipmr_route_input picks the
// table, looks for an exact entry and then a wildcard one, and either queues the packet as
// unresolved or passes it to forward_locked, which checks the arrival vif and calls
// ipmr_vif_output for each vif chosen. Packets leaving the unresolved queue enter through
// ipmr_forward_queued. Buffer ownership follows the local flag: when set, the caller keeps the
// buffer for local delivery and only clones go out; otherwise forwarding consumes it.
constexpr unsigned UPCALL_BUFFER = 128;

void
decrease_ttl(iphdr *iph)
{
	// TTL is the high byte of its 16-bit header word, so lowering it by one raises the
	// complemented checksum by 0x0100, with the carry folded back in. In network order, 0xff80 +
	// 0x0100 = 0x10080, which folds to 0x0081.
	u32 sum = u32{iph->check} + cpu_to_be16(0x0100);
	iph->check = static_cast<u16>(sum + (sum >> 16));
	iph->ttl--;
}

} // namespace

// The daemon's copy of the packet's header with the kind and vif; the whole buffer is
// zeroed first, so that no byte of it carries stale memory to user space.
int
ipmr_upcall(mr_table *t, sk_buff *pkt, int vif, u8 kind)
{
	sk_buff *skb = alloc_skb(UPCALL_BUFFER, GFP_ATOMIC);
	if (!skb)
		return -ENOBUFS;
	memset(skb->data, 0, UPCALL_BUFFER);
	const unsigned ihl = ip_hdrlen(pkt);
	skb_reset_network_header(skb);
	// The header is at most 60 bytes and the tail 8, so 68 of the 128 bytes are the most ever
	// used.
	u8 *msg = skb_put(skb, ihl);
	memcpy(msg, ip_hdr(pkt), ihl);
	// The message is laid over the copied header: the kind replaces the TTL, the vif the first
	// checksum byte, and the zero replaces the protocol, which lets the daemon tell an upcall from
	// a real IGMP packet.
	msg[8] = kind;
	msg[9] = 0;
	msg[10] = static_cast<u8>(vif);
	u8 *tail = skb_put(skb, 8);
	tail[0] = kind;
	tail[1] = 0;
	reinterpret_cast<iphdr *>(msg)->tot_len = cpu_to_be16(static_cast<u16>(ihl + 8));
	skb->l4_off = skb->l3_off;
	skb->protocol = pkt->protocol;
	return mr_upcall_deliver(t, pkt, skb);
}

namespace {

int
ipmr_output_finish(sk_buff *skb)
{
	ip_stats_inc(mr_net(), IPSTATS_MIB_OUTFORWDATAGRAMS);
	ip_stats_add(mr_net(), IPSTATS_MIB_OUTOCTETS, skb->len);
	if (IPCB(skb)->opt.optlen)
		ip_forward_options(skb);
	return skb_dst(skb)->output(nullptr, skb);
}

void
ipmr_vif_output(mr_table *t, sk_buff *skb, int vif)
{
	// The buffer is consumed on every path from here, whether it is sent or dropped.
	mr_vif *v = &t->vifs[vif];
	net_device *dev = __atomic_load_n(&v->dev, __ATOMIC_CONSUME);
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
	// A packet that may not be fragmented and exceeds the route's MTU is counted and dropped; no
	// error is sent to its source from here.
	if (skb->len > rt->entry.ops->mtu(&rt->entry) && (iph->frag_off & cpu_to_be16(IP_DF))) {
		ip_stats_inc(mr_net(), IPSTATS_MIB_FRAGFAILS);
		dst_release(&rt->entry);
		kfree_skb(skb);
		return;
	}
	// Clones share their header bytes, so a private copy is needed before the TTL changes, or the
	// other vifs' copies would change too. The header may move, which is why it is fetched again
	// below.
	if (skb_cow(skb, dev_link_reserve(rt->entry.dev))) {
		dst_release(&rt->entry);
		kfree_skb(skb);
		return;
	}
	v->pkts_out++;
	v->bytes_out += skb->len;
	skb_dst_drop(skb);
	// The reference from the route lookup passes to the buffer here, so later code must not
	// release it.
	skb->dst_ref = reinterpret_cast<uintptr_t>(&rt->entry);
	decrease_ttl(ip_hdr(skb));
	// ipmr_route_input tests this flag, so a copy that loops back is not forwarded a second time.
	IPCB(skb)->flags |= IPSKB_FORWARDED;
	(void)NF_HOOK(NFPROTO_IPV4, NF_INET_FORWARD, skb, skb->dev, rt->entry.dev,
		      ipmr_output_finish);
}

bool
is_wildcard(const mr_entry *c)
{
	return c->origin.a4 == 0;
}

void
forward_locked(mr_table *t, sk_buff *skb, mr_entry *c, bool local)
{
	const int arrival = mr_vif_of(t, skb->dev);
	c->res.pkts++;
	c->res.bytes += skb->len;
	bool to_parent_only = false;
	if (is_wildcard(c) && arrival >= 0) {
		// A wildcard entry also accepts packets from vifs other than its parent, provided the
		// (*,*) entry for that parent lists the arrival vif with a threshold below 255.
		mr_entry *any = c->parent < MAXVIFS ? mr_find_any_any(t, c->parent) : nullptr;
		if (any && any->res.ttls[arrival] < 255)
			goto forward;
	}
	if (t->vifs[c->parent].dev != skb->dev) {
		// A packet without an input route did not arrive from the network, so it is dropped
		// without counting as a wrong interface.
		if (skb_route(skb) && !skb_route(skb)->is_input)
			goto drop;
		c->res.wrong_if++;
		// The daemon is told only when the packet came in on one of the entry's own outgoing vifs.
		// The time check stands last so that it is consulted only when an upcall would otherwise
		// go out.
		if (arrival >= 0 && t->assert_enabled && c->res.ttls[arrival] < 255 &&
		    mr_assert_due(&c->res.assert_time, u32(jiffies)))
			(void)ipmr_upcall(t, skb, arrival, IGMPMSG_WRONGVIF);
		goto drop;
	}
forward:
	t->vifs[c->parent].pkts_in++;
	t->vifs[c->parent].bytes_in += skb->len;
	// Traffic matching only (*,*) goes to the parent vif alone, and is dropped if it came from
	// there or its TTL is too low.
	if (!c->origin.a4 && !c->group.a4) {
		if (arrival >= 0 && arrival != c->parent &&
		    ip_hdr(skb)->ttl > c->res.ttls[c->parent])
			to_parent_only = true;
		else
			goto drop;
	}
	{
		// The inner block keeps this variable out of scope at the drop label, since C++ forbids a
		// goto past its initialisation.
		int chosen = -1;
		if (to_parent_only) {
			chosen = c->parent;
		} else {
			for (int ct = int(c->res.end_vif) - 1; ct >= int(c->res.min_vif); ct--) {
				if (is_wildcard(c) && ct == arrival)
					continue;
				if (ip_hdr(skb)->ttl <= c->res.ttls[ct])
					continue;
				// Sending lags one vif behind the choice, so the last vif can take the original.
				// With vifs 1 and 2 eligible, 2 is chosen first, a clone goes to 2 when 1 is
				// found, and the original goes to 1.
				if (chosen >= 0)
					if (sk_buff *copy = skb_clone(skb, GFP_ATOMIC))
						ipmr_vif_output(t, copy, chosen);
				chosen = ct;
			}
		}
		if (chosen >= 0) {
			if (local) {
				if (sk_buff *copy = skb_clone(skb, GFP_ATOMIC))
					ipmr_vif_output(t, copy, chosen);
			} else {
				ipmr_vif_output(t, skb, chosen);
				return;
			}
		}
	}
drop:
	if (!local)
		kfree_skb(skb);
}

} // namespace

void
ipmr_forward_queued(mr_table *t, sk_buff *skb, mr_entry *c)
{
	forward_locked(t, skb, c, false);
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
	mr_table *t;
	if (int err = ipmr_fib_lookup(skb, &t)) {
		kfree_skb(skb);
		return err;
	}
	if (!local) {
		if (IPCB(skb)->opt.router_alert && ipv4_router_alert_deliver(skb))
			return 0;
		if (ip_hdr(skb)->protocol == IPPROTO_IGMP) {
			rcu_read_lock();
			sock *sk = __atomic_load_n(&t->mroute_sk, __ATOMIC_CONSUME);
			rcu_read_unlock();
			if (sk) {
				ipv4_release_netfilter_refs(skb);
				(void)raw4_receive_one(sk, skb);
				return 0;
			}
		}
	}
	mr_addr origin, group;	// an IPv4 lookup reads a4 alone
	origin.a4 = ip_hdr(skb)->saddr;
	group.a4 = ip_hdr(skb)->daddr;
	mr_entry *c = mr_find_on_line(t, ipmr_line(origin.a4, group.a4), &origin, &group);
	if (!c) {
		const int vif = mr_vif_of(t, skb->dev);
		if (vif >= 0)
			c = mr_find_wildcard(t, &group, vif);
	}
	if (!c) {
		if (local) {
			// The clone must be made before local delivery, which consumes the original; the
			// packet is delivered locally even when cloning fails.
			sk_buff *copy = skb_clone(skb, GFP_ATOMIC);
			(void)ipv4_deliver_local(skb);
			if (!copy)
				return -ENOBUFS;
			skb = copy;
		}
		const int vif = mr_vif_of(t, skb->dev);
		if (vif >= 0)
			return mr_queue_unresolved(t, vif, skb);
		kfree_skb(skb);
		return -ENODEV;
	}
	forward_locked(t, skb, c, local);
	// Still valid here for a local packet, because forward_locked sent only clones.
	return local ? ipv4_deliver_local(skb) : 0;
}

} // namespace kernel

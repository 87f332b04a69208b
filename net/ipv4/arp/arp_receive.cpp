// Received ARP packets: the ethertype handler checks the packet and passes it through the
// ARP input hook; processing then answers probes and requests for local addresses under
// arp_ignore and arp_filter, answers for others under the proxy rules (now or later from
// the neighbour cache's proxy queue), and learns the sender under arp_accept and locktime.
//
// Runs in softirq context (or the proxy timer) inside an RCU read section.
#include <kernel/locking/rcupdate.h>
#include <kernel/mm/gfp.h>
#include <kernel/net/ipv4/arp.h>
#include <kernel/net/dev/dev_rx.h>
#include <kernel/net/core/flow.h>
#include <kernel/net/ipv4/inetdevice.h>
#include <kernel/net/ipv4/ip_fib.h>
#include <kernel/net/ipv4/ipv4_mib.h>
#include <kernel/net/core/neighbour.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netfilter/netfilter.h>
#include <kernel/net/ipv4/route.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/time/jiffies.h>
#include <lib/byteorder.h>
#include <lib/err.h>
#include <lib/string.h>
#include <uapi/net/if.h>
#include <uapi/net/if_arp.h>
#include <uapi/net/if_ether.h>
#include <uapi/net/if_packet.h>
#include <uapi/net/in.h>
#include <uapi/netlink/netconf.h>
#include <uapi/net/netfilter.h>
#include <uapi/netlink/rtnetlink.h>

#include "arp_internal.h"

namespace kernel {

namespace {

// The extended counter of requests arp_filter left unanswered because the reply would
// leave through another device.
constexpr auto arp_filter_refusals = static_cast<net_ext_stat>(10);

// The protocol number AX.25 and NET/ROM put for IPv4.
constexpr u16 ax25_ip_protocol = 0x00cc;

// The neighbour cache's proxy queue marks a buffer it replays in the second word of the
// control block, which receive clears before processing.
bool
arp_requeued_by_proxy(const sk_buff *skb)
{
	u32 flags;
	memcpy(&flags, skb->control_block + 4, sizeof(flags));
	return flags & 1;
}

// The packet's addresses, read once.
struct arp_fields {
	u16 op;
	const u8 *sha;
	u32 sip;
	u32 tip;
};

bool
arp_header_types_fit(const net_device *dev, const arphdr *arp)
{
	switch (dev->type) {
	case ARPHRD_ETHER:
	case ARPHRD_IEEE802:
	case ARPHRD_FDDI:
		return (arp->ar_hrd == cpu_to_be16(ARPHRD_ETHER) ||
			arp->ar_hrd == cpu_to_be16(ARPHRD_IEEE802)) &&
		       arp->ar_pro == cpu_to_be16(ETH_P_IP);
	case ARPHRD_AX25:
		return arp->ar_hrd == cpu_to_be16(ARPHRD_AX25) &&
		       arp->ar_pro == cpu_to_be16(ax25_ip_protocol);
	case ARPHRD_NETROM:
		return arp->ar_hrd == cpu_to_be16(ARPHRD_NETROM) &&
		       arp->ar_pro == cpu_to_be16(ax25_ip_protocol);
	default:
		return arp->ar_hrd == cpu_to_be16(dev->type) && arp->ar_pro == cpu_to_be16(ETH_P_IP);
	}
}

arp_fields
arp_read_fields(const sk_buff *skb, const net_device *dev)
{
	const auto *arp = reinterpret_cast<const arphdr *>(skb->head + skb->l3_off);
	const u8 *p = reinterpret_cast<const u8 *>(arp + 1);
	arp_fields f;
	f.op = be16_to_cpu(arp->ar_op);
	f.sha = dev->type == ARPHRD_DLCI ? dev->broadcast : p;
	p += dev->addr_len;
	memcpy(&f.sip, p, 4);
	p += 4;
	if (dev->type != ARPHRD_IEEE1394)
		p += dev->addr_len;
	memcpy(&f.tip, p, 4);
	return f;
}

// Whether arp_ignore forbids answering for tip to sip on in_dev.
bool
arp_should_ignore(in_device *in_dev, u32 sip, u32 tip)
{
	net_namespace *net = dev_net(in_dev->dev);
	int scope;
	switch (in_dev_conf_max(in_dev, IPV4_DEVCONF_ARP_IGNORE)) {
	case 1:
		sip = 0;
		scope = RT_SCOPE_HOST;
		break;
	case 2:
		scope = RT_SCOPE_HOST;
		break;
	case 3:
		sip = 0;
		scope = RT_SCOPE_LINK;
		in_dev = nullptr;
		break;
	case 8:
		return true;
	default:
		return false;
	}
	return !inet_confirm_addr(net, in_dev, sip, tip, scope);
}

// arp_filter: answer only when the reply would leave through the device asked on.
bool
arp_filter_refuses(u32 sip, u32 tip, net_device *dev)
{
	net_namespace *net = dev_net(dev);
	flow_key fl = {};
	fl.u.ip4.daddr = sip;
	fl.u.ip4.saddr = tip;
	ipv4_route *rt = ip_route_output_key(net, &fl);
	if (IS_ERR(rt))
		return true;
	const bool other_device = rt->entry.dev != dev;
	if (other_device)
		net_ext_stats_inc(net, arp_filter_refusals);
	dst_release(&rt->entry);
	return other_device;
}

// Proxying to another device by proxy_arp and the media ids.
bool
arp_proxy_across_media(in_device *in_dev, const net_device *dev, const ipv4_route *rt)
{
	if (rt->entry.dev == dev || !in_dev_conf_or(in_dev, IPV4_DEVCONF_PROXY_ARP))
		return false;
	const int imi = in_dev_conf_get(in_dev, IPV4_DEVCONF_MEDIUM_ID);
	if (imi == 0)
		return true;
	if (imi == -1)
		return false;
	const in_device *out_dev = __in_dev_get_rcu(rt->entry.dev);
	const int omi = out_dev ? in_dev_conf_get(out_dev, IPV4_DEVCONF_MEDIUM_ID) : -1;
	return omi != imi && omi != -1;
}

// Private VLAN proxying: answering back onto the device asked on.
bool
arp_proxy_pvlan(in_device *in_dev, const net_device *dev, const ipv4_route *rt, u32 sip,
		u32 tip)
{
	return rt->entry.dev == dev && sip != tip &&
	       in_dev_conf_get(in_dev, IPV4_DEVCONF_PROXY_ARP_PVLAN);
}

void
arp_reply(net_device *dev, const arp_fields &f)
{
	arp_send(ARPOP_REPLY, ETH_P_ARP, f.sip, dev, f.tip, f.sha, dev->dev_addr, f.sha);
}

// The sender of a request we answer gets a stale entry (when one can be had): whether it
// exists, so that the reply can go.
bool
arp_learn_requester(net_device *dev, const arp_fields &f)
{
	neighbour *n = neigh_event_ns(&arp_tbl, f.sha, &f.sip, dev);
	if (!n)
		return false;
	neigh_put(n);
	return true;
}

// A request for an address that is not ours: 1 when it was answered or queued (the
// buffer is then the proxy queue's when queued), 0 to go on to learning.
int
arp_try_proxy(sk_buff *skb, in_device *in_dev, net_device *dev, const ipv4_route *rt,
	      const arp_fields &f, bool *queued) REQUIRES(bh_off)
{
	if (rt->route_type != RTN_UNICAST || !in_dev_forward(in_dev))
		return 0;
	if (!arp_proxy_across_media(in_dev, dev, rt) &&
	    !arp_proxy_pvlan(in_dev, dev, rt, f.sip, f.tip) &&
	    !(rt->entry.dev != dev && __pneigh_lookup(&arp_tbl, &f.tip, dev)))
		return 0;
	neighbour *n = neigh_event_ns(&arp_tbl, f.sha, &f.sip, dev);
	if (n)
		neigh_put(n);
	if (arp_requeued_by_proxy(skb) || skb->packet_type == PACKET_HOST ||
	    in_dev->arp_parms->proxy_delay == 0) {
		arp_reply(dev, f);
	} else {
		pneigh_enqueue(&arp_tbl, in_dev->arp_parms, skb);
		*queued = true;
	}
	return 1;
}

void
arp_learn(sk_buff *skb, in_device *in_dev, net_device *dev, const arp_fields &f)
{
	net_namespace *net = dev_net(dev);
	neighbour *n = neigh_lookup(&arp_tbl, &f.sip, dev);
	bool gratuitous = false;
	if (in_dev_conf_or(in_dev, IPV4_DEVCONF_ARP_ACCEPT)) {
		const bool unicast_sender = inet_addr_type(net, f.sip) == RTN_UNICAST;
		gratuitous = f.op == ARPOP_REQUEST && f.tip == f.sip && unicast_sender;
		if (!n && ((f.op == ARPOP_REPLY && unicast_sender) || gratuitous)) {
			n = __neigh_create(&arp_tbl, &f.sip, dev, true);
			if (IS_ERR(n))
				n = nullptr;
		}
	}
	if (!n)
		return;
	const u8 state = f.op == ARPOP_REPLY && skb->packet_type == PACKET_HOST ? NUD_REACHABLE
										  : NUD_STALE;
	// Within locktime the first of several competing replies stays.
	const bool override =
		time_after(jiffies, n->updated + static_cast<unsigned long>(n->parms->locktime)) ||
		gratuitous;
	(void)neigh_update(n, f.sha, state, override ? NEIGH_UPDATE_F_OVERRIDE : 0);
	neigh_put(n);
}

int
arp_process_locked(sk_buff *skb, bool *queued) REQUIRES(bh_off)
{
	net_device *dev = skb->dev;
	in_device *in_dev = __in_dev_get_rcu(dev);
	if (!in_dev)
		return 0;
	const auto *arp = reinterpret_cast<const arphdr *>(skb->head + skb->l3_off);
	if (!arp_header_types_fit(dev, arp))
		return 0;
	const arp_fields f = arp_read_fields(skb, dev);
	if (f.op != ARPOP_REQUEST && f.op != ARPOP_REPLY)
		return 0;
	if (ipv4_is_multicast(f.tip) ||
	    (ipv4_is_loopback(f.tip) && !in_dev_conf_or(in_dev, IPV4_DEVCONF_ROUTE_LOCALNET)))
		return 0;
	net_namespace *net = dev_net(dev);
	// A duplicate-address probe: answered to IP 0 for our own addresses, never learned.
	if (f.sip == 0) {
		if (f.op == ARPOP_REQUEST && inet_addr_type(net, f.tip) == RTN_LOCAL &&
		    !arp_should_ignore(in_dev, f.sip, f.tip))
			arp_send(ARPOP_REPLY, ETH_P_ARP, 0, dev, f.tip, f.sha, dev->dev_addr, f.sha);
		return 0;
	}
	if (f.op == ARPOP_REQUEST && ip_route_input_noref(skb, f.tip, f.sip, 0, dev) == 0) {
		const ipv4_route *rt = skb_route(skb);
		if (rt->route_type == RTN_LOCAL) {
			if (!arp_should_ignore(in_dev, f.sip, f.tip) &&
			    !(in_dev_conf_or(in_dev, IPV4_DEVCONF_ARPFILTER) &&
			      arp_filter_refuses(f.sip, f.tip, dev)) &&
			    arp_learn_requester(dev, f))
				arp_reply(dev, f);
			return 0;
		}
		if (arp_try_proxy(skb, in_dev, dev, rt, f, queued))
			return 0;
	}
	arp_learn(skb, in_dev, dev, f);
	return 0;
}

int
arp_receive(sk_buff *skb, net_device *dev, packet_handler *, net_device *)
{
	if ((dev->flags & IFF_NOARP) || skb->packet_type == PACKET_OTHERHOST ||
	    skb->packet_type == PACKET_LOOPBACK) {
		consume_skb(skb);
		return NET_RX_SUCCESS;
	}
	if (skb_shared(skb)) {
		sk_buff *copy = skb_clone(skb, GFP_ATOMIC);
		consume_skb(skb);
		if (!copy)
			return NET_RX_DROP;
		skb = copy;
	}
	if (!pskb_may_pull(skb, arp_packet_len(dev))) {
		kfree_skb(skb);
		return NET_RX_DROP;
	}
	skb_reset_network_header(skb);
	const auto *arp = reinterpret_cast<const arphdr *>(skb->data);
	if (arp->ar_hln != dev->addr_len || arp->ar_pln != 4) {
		kfree_skb(skb);
		return NET_RX_DROP;
	}
	memset(skb->control_block, 0, sizeof(skb->control_block));
	return NF_HOOK(NFPROTO_ARP, NF_ARP_IN, skb, dev, nullptr, arp_receive_process);
}

} // namespace

packet_handler arp_packet_handler = {
	.type = cpu_to_be16(ETH_P_ARP),
	.dev = nullptr,
	.func = arp_receive,
	.id_match = nullptr,
	.af_packet_priv = nullptr,
	.list = {},
};

int
arp_receive_process(sk_buff *skb) REQUIRES(bh_off)
{
	bool queued = false;
	rcu_read_lock();
	(void)arp_process_locked(skb, &queued);
	rcu_read_unlock();
	if (!queued)
		consume_skb(skb);
	return 0;
}

} // namespace kernel

// IPv4's policy operations: routing outer headers, choosing sources, decoding packets into
// flows, and filling bundle entries from the IPv4 route beneath them.
#include <kernel/errno.h>
#include <kernel/net/core/flow.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/ipv4/route.h>
#include <lib/byteorder.h>
#include <lib/compiler.h>
#include <lib/err.h>
#include <lib/string.h>
#include <uapi/net/in.h>
#include <uapi/net/ip.h>
#include <kernel/net/xfrm/xfrm_family.h>

#include "xfrm4_private.h"

namespace kernel {

namespace {

constexpr unsigned bundle_gc_thresh = 32768;
constexpr u32 copied_route_flags = 0xB0000000;	// broadcast, multicast, local

// The bundle entry's IPv4 route head.
ipv4_route *
entry_route(xfrm_dst *xdst)
{
	return reinterpret_cast<ipv4_route *>(&xdst->u.d);
}
static_assert(sizeof(ipv4_route) <= xfrm_dst_route_room);

void
xfrm4_bundle_device_down(dst *d, net_device *dev, bool unregister)
{
	if (!unregister)
		return;
	xfrm_dst_ifdown(d, dev, dev_net(dev)->loopback_dev);
}

dst *
xfrm4_route_lookup(xfrm_net *net, int tos, const xfrm_ip_address *saddr,
		   const xfrm_ip_address *daddr)
{
	flow_key fl;
	flow_key_ipv4_clear(&fl);
	fl.u.ip4.daddr = daddr->a4;
	fl.common.tos = static_cast<u8>(tos);
	if (saddr)
		fl.u.ip4.saddr = saddr->a4;
	ipv4_route *r = __ip_route_output_key(xfrm_net_namespace(net), &fl);
	return IS_ERR(r) ? reinterpret_cast<dst *>(r) : &r->entry;
}

int
xfrm4_source_address(xfrm_net *net, xfrm_ip_address *saddr, const xfrm_ip_address *daddr)
{
	flow_key fl;
	flow_key_ipv4_clear(&fl);
	fl.u.ip4.daddr = daddr->a4;
	ipv4_route *r = __ip_route_output_key(xfrm_net_namespace(net), &fl);
	if (IS_ERR(r))
		return -EHOSTUNREACH;
	saddr->a4 = fl.u.ip4.saddr;
	dst_release(&r->entry);
	return 0;
}

// The first len bytes of the transport header, made available; null when the packet is
// shorter. The callers copy fixed sizes, which the compiler does in a few loads.
const u8 *
transport_bytes(sk_buff *skb, unsigned offset, unsigned len)
{
	const unsigned end = skb->l3_off + offset + len;
	const unsigned have = static_cast<unsigned>(skb->tail - skb->head);
	if (end > have && !pskb_may_pull(skb, end - static_cast<unsigned>(skb->data - skb->head)))
		return nullptr;
	return skb->head + skb->l3_off + offset;
}

void
decode_ports(sk_buff *skb, const iphdr *iph, flow_key *fl, int reverse)
{
	const unsigned ihl = iph->ihl * 4u;
	flow_transport *t = &fl->u.ip4.transport;
	const u8 *b;
	switch (iph->protocol) {
	case IPPROTO_TCP:
	case IPPROTO_UDP:
	case 33:	// DCCP
	case 132:	// SCTP
	case IPPROTO_UDPLITE:
		if ((b = transport_bytes(skb, ihl, 4))) {
			u16 p[2];
			memcpy(p, b, 4);
			t->ports.sport = reverse ? p[1] : p[0];
			t->ports.dport = reverse ? p[0] : p[1];
		}
		break;
	case IPPROTO_ICMP:
		if ((b = transport_bytes(skb, ihl, 2))) {
			t->icmp.type = b[0];
			t->icmp.code = b[1];
		}
		break;
	case IPPROTO_ESP:
		if ((b = transport_bytes(skb, ihl, 4)))
			memcpy(&t->gre_key, b, 4);
		break;
	case IPPROTO_AH:
		if ((b = transport_bytes(skb, ihl, 8)))
			memcpy(&t->gre_key, b + 4, 4);
		break;
	case IPPROTO_COMP:
		if ((b = transport_bytes(skb, ihl, 4))) {
			u16 cpi;
			memcpy(&cpi, b + 2, 2);
			t->gre_key = cpu_to_be32(be16_to_cpu(cpi));
		}
		break;
	case IPPROTO_GRE:
		if ((b = transport_bytes(skb, ihl, 12))) {
			u16 flags;
			memcpy(&flags, b, 2);
			if (flags & cpu_to_be16(0x2000))
				memcpy(&t->gre_key, b + ((flags & cpu_to_be16(0x8000)) ? 8 : 4), 4);
		}
		break;
	default:
		break;
	}
}

void
xfrm4_flow_decode(sk_buff *skb, flow_key *fl, int reverse)
{
	const iphdr *iph = ip_hdr(skb);
	flow_key_ipv4_clear(fl);
	fl->common.mark = skb->mark;
	const dst *d = skb_dst(skb);
	fl->common.oif = reverse ? skb->arrival_ifindex : (d && d->dev ? d->dev->ifindex : 0);
	if (!ip_is_fragment(iph))
		decode_ports(skb, iph, fl, reverse);
	iph = ip_hdr(skb);	// the pull may have moved the header
	fl->common.proto = iph->protocol;
	fl->u.ip4.daddr = reverse ? iph->saddr : iph->daddr;
	fl->u.ip4.saddr = reverse ? iph->daddr : iph->saddr;
	fl->common.tos = iph->tos;
}

int
xfrm4_flow_tos(const flow_key *fl)
{
	return fl->common.tos & IPTOS_RT_MASK;
}

int
xfrm4_bundle_path_init(xfrm_dst *, dst *, int)
{
	return 0;
}

int
xfrm4_bundle_fill(xfrm_dst *xdst, net_device *dev, const flow_key *fl)
{
	ipv4_route *r = entry_route(xdst);
	const ipv4_route *under = reinterpret_cast<const ipv4_route *>(xdst->route);
	r->iif = fl ? fl->common.iif : 0;
	dev_ref_get(dev);
	xdst->u.d.dev = dev;
	r->is_input = under->is_input;
	r->route_type = under->route_type;
	r->gateway = under->gateway;
	r->uses_gateway = under->uses_gateway;
	r->pmtu = under->pmtu;
	r->route_flags = under->route_flags & copied_route_flags;
	list_init(&r->uncached_link);
	return 0;
}

dst *
blackhole(xfrm_net *net, dst *orig)
{
	dst_hold(orig);	// the blackhole copy releases the route it copies
	ipv4_route *r = ipv4_blackhole_route_make(xfrm_net_namespace(net),
						  reinterpret_cast<ipv4_route *>(orig));
	return IS_ERR(r) ? reinterpret_cast<dst *>(r) : &r->entry;
}

xfrm_policy_afinfo xfrm4_policy_ops = {.family = 2,
				       .dst_ops = &xfrm4_bundle_dst_ops,
				       .dst_lookup = xfrm4_route_lookup,
				       .get_saddr = xfrm4_source_address,
				       .decode_session = xfrm4_flow_decode,
				       .get_tos = xfrm4_flow_tos,
				       .init_path = xfrm4_bundle_path_init,
				       .fill_dst = xfrm4_bundle_fill,
				       .blackhole_route = blackhole};

} // namespace

dst_operations xfrm4_bundle_dst_ops = {.family = 2,
				       .protocol = 0x0008, // 0x0800, network order
				       .gc_thresh = bundle_gc_thresh,
				       .gc = xfrm_bundle_gc,
				       .cow_metrics = dst_cow_metrics_generic,
				       .ifdown = xfrm4_bundle_device_down,
				       .update_pmtu = xfrm_bundle_update_pmtu,
				       .redirect = xfrm_bundle_redirect,
				       .local_out = ipv4_local_out_hook};

__init void
xfrm4_policy_init()
{
	if (xfrm_policy_register_afinfo(&xfrm4_policy_ops))
		printk(KERN_ERR "xfrm4: the policy operations could not register\n");
}

} // namespace kernel

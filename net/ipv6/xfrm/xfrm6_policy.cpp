// IPv6's policy operations: routing outer headers, choosing sources, decoding packets into
// flows across extension headers, and filling bundle entries from the IPv6 route beneath
// them (its device's IPv6 state, peer, keys and tree node, so that a bundle passes where
// IPv6 code reads a route).
#include <kernel/errno.h>
#include <kernel/net/core/flow.h>
#include <kernel/net/inet/inetpeer.h>
#include <kernel/net/ipv6/ip6_fib.h>
#include <kernel/net/ipv6/ip6_route.h>
#include <kernel/net/ipv6/ipv6.h>
#include <kernel/net/ipv6/ipv6_device.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/xfrm/xfrm6.h>
#include <lib/err.h>
#include <lib/string.h>
#include <uapi/net/in.h>
#include <uapi/net/ipv6.h>
#include <uapi/net/ipv6_route.h>
#include <uapi/net/sockaddr.h>
#include <kernel/net/xfrm/xfrm_family.h>

#include "../ipv6_output.h"
#include "xfrm6_private.h"

namespace kernel {

namespace {

// Supplies the transform framework with what it needs to know of IPv6, through two operation
// tables: one for policies and one for the bundle entries themselves. A bundle entry begins with
// room that is read as an ipv6_route, and most of the code keeps that overlay valid. Entries start
// with a tagged peer store, are filled from the route beneath them with references of their own,
// and give those back when destroyed or move them to loopback when a device goes. Packets are
// turned into flow keys by walking their extension headers.
constexpr unsigned bundle_gc_thresh = 32768;
// Only these flags pass from the route beneath to a bundle entry; its other flags are dropped.
constexpr u32 copied_route_flags = RTF_LOCAL | RTF_ANYCAST;

// A view, not a conversion: the dst must be the start of a bundle entry or of an IPv6 route. The
// assertion below keeps the route within the room that the entry reserves.
ipv6_route *
entry_route(dst *d)
{
	return reinterpret_cast<ipv6_route *>(d);
}
static_assert(sizeof(ipv6_route) <= xfrm_dst_route_room);

// The route's peer word holds a real peer (bit 0 clear) rather than a peer store.
inet_peer *
real_peer(uintptr_t word)
{
	return word && !(word & 1) ? reinterpret_cast<inet_peer *>(word) : nullptr;
}

// Gives back the references xfrm6_bundle_fill took. An entry that was never filled has a tagged
// peer word, which real_peer turns into null, so nothing is put for it. The generic destroy comes
// last because it ends the entry.
void
xfrm6_bundle_destroy(dst *d)
{
	ipv6_route *rt = entry_route(d);
	if (rt->idev)
		in6_dev_put(rt->idev);
	rt->idev = nullptr;
	if (inet_peer *peer = real_peer(rt->peer))
		inet_putpeer(peer);
	rt->peer = 0;
	xfrm_dst_destroy(d);
}

// A device going away: the entries whose IPv6 state is that device's move to loopback's,
// then their devices move as every family's do.
void
xfrm6_bundle_device_down(dst *d, net_device *dev, bool unregister)
{
	// A device that merely goes down changes nothing here; references move only when it is
	// unregistered.
	if (!unregister)
		return;
	net_device *lo = dev_net(dev)->loopback_dev;
	inet6_device *loidev = lo ? __in6_dev_get(lo) : nullptr;
	ipv6_route *rt = entry_route(d);
	if (rt->idev && rt->idev->dev == dev && loidev) {
		// Only the first entry's device is tested; after a match each entry of the chain gets
		// loopback's state. The walk stops at the first entry without a transform state, since
		// that is not a bundle entry and has no such overlay.
		for (dst *e = d; e && e->xfrm_state; e = e->child) {
			ipv6_route *ert = entry_route(e);
			// Taken before the old one is put, one for each entry, because each destroy puts its
			// own.
			in6_dev_hold(loidev);
			if (ert->idev)
				in6_dev_put(ert->idev);
			ert->idev = loidev;
		}
	}
	if (lo && lo != dev)
		xfrm_dst_ifdown(d, dev, lo);
}

void
flow_set(u8 *field, const xfrm_ip_address *a)
{
	memcpy(field, a->bytes, 16);
}

// On success the caller owns the route's reference. Failure is read from the route's error field,
// and the route is released before the error pointer is returned, so a caller has nothing to put
// then.
dst *
xfrm6_route_lookup(xfrm_net *net, int, const xfrm_ip_address *saddr, const xfrm_ip_address *daddr)
{
	flow_key fl;
	flow_key_clear(&fl);
	flow_set(fl.u.ip6.daddr, daddr);
	if (saddr)
		flow_set(fl.u.ip6.saddr, saddr);
	dst *d = ip6_route_output(xfrm_net_namespace(net), nullptr, &fl);
	if (const int err = d->error) {
		dst_release(d);
		return ERR_PTR<dst>(err);
	}
	return d;
}

// Finds the route with no source given, then asks which source address it would use. The route is
// held until that answer is copied out. Every failure becomes -EHOSTUNREACH and leaves *saddr
// untouched.
int
xfrm6_source_address(xfrm_net *net, xfrm_ip_address *saddr, const xfrm_ip_address *daddr)
{
	dst *d = xfrm6_route_lookup(net, 0, nullptr, daddr);
	if (IS_ERR(d))
		return -EHOSTUNREACH;
	in6_addr out{};
	const int err = ipv6_route_source_address(xfrm_net_namespace(net),
						  reinterpret_cast<const ipv6_route *>(d),
						  reinterpret_cast<const in6_addr *>(daddr->bytes), 0,
						  &out);
	dst_release(d);
	if (!err)
		memcpy(saddr->bytes, &out, 16);
	return err ? -EHOSTUNREACH : 0;
}

// Makes the byte at offset (from the network header) and the n before it readable.
const u8 *
packet_bytes(sk_buff *skb, unsigned offset, unsigned n)
{
	// Measured from head, whereas pskb_may_pull counts from data, hence end - at. With data 14
	// bytes past head and end at 60, it is asked for 46.
	const unsigned end = skb->l3_off + offset + n;
	const unsigned have = static_cast<unsigned>(skb->tail - skb->head);
	if (end > have) {
		const unsigned at = static_cast<unsigned>(skb->data - skb->head);
		if (!pskb_may_pull(skb, end - at))
			return nullptr;
	}
	// Computed after the pull, which may have moved the buffer. Pointers from an earlier call are
	// stale for the same reason.
	return skb->head + skb->l3_off + offset;
}

// Fills the key as far as the packet can be read. If a header is out of reach the walk ends with
// the protocol still unset, as flow_key_clear left it. With reverse set, addresses and ports are
// swapped and the arrival interface is used, giving the flow of an answer.
void
xfrm6_flow_decode(sk_buff *skb, flow_key *fl, int reverse)
{
	flow_key_clear(fl);
	fl->common.mark = skb->mark;
	const dst *d = skb_dst(skb);
	fl->common.oif = reverse ? skb->arrival_ifindex : (d && d->dev ? d->dev->ifindex : 0);
	{
		const ipv6hdr *h = ipv6_hdr(skb);
		memcpy(fl->u.ip6.daddr, reverse ? &h->saddr : &h->daddr, 16);
		memcpy(fl->u.ip6.saddr, reverse ? &h->daddr : &h->saddr, 16);
	}
	unsigned offset = skb->l4_off - skb->l3_off;
	const u8 *nh = packet_bytes(skb, IP6CB(skb)->nhoff, 1);
	if (!nh)
		return;
	// Copied by value because the next packet_bytes may move the header it was read from.
	u8 nexthdr = *nh;
	bool protocol_only = false;
	flow_transport *t = &fl->u.ip6.transport;
	for (const u8 *p; (p = packet_bytes(skb, offset, 1)) != nullptr;) {
		switch (nexthdr) {
		case NEXTHDR_FRAGMENT:
			// Later fragments have no transport header where one would be expected, so after any
			// fragment header only the protocol is recorded, not ports or ICMPv6 type.
			protocol_only = true;
			[[fallthrough]];
		case NEXTHDR_HOP:
		case NEXTHDR_ROUTING:
		case NEXTHDR_DEST:
			if (!(p = packet_bytes(skb, offset, 2)))
				return;
			nexthdr = p[0];
			// The length byte counts 8-byte units beyond the first: 0 gives 8 bytes, 2 gives 24. A
			// fragment header is 8 bytes, with that byte reserved as zero.
			offset += (p[1] + 1u) * 8;
			continue;
		case IPPROTO_TCP:
		case IPPROTO_UDP:
		case 33:	// DCCP
		case 132:	// SCTP
		case IPPROTO_UDPLITE:
			if (!protocol_only && (p = packet_bytes(skb, offset, 4))) {
				u16 ports[2];
				memcpy(ports, p, 4);
				t->ports.sport = reverse ? ports[1] : ports[0];
				t->ports.dport = reverse ? ports[0] : ports[1];
			}
			// Set even when the ports could not be read, so a policy on the protocol alone can
			// still match.
			fl->common.proto = nexthdr;
			return;
		case IPPROTO_ICMPV6:
			if (!protocol_only && (p = packet_bytes(skb, offset, 2))) {
				t->icmp.type = p[0];
				t->icmp.code = p[1];
			}
			fl->common.proto = nexthdr;
			return;
		default:
			t->gre_key = 0;	// the SPI of ESP, AH and IPcomp is not looked at
			fl->common.proto = nexthdr;
			return;
		}
	}
}

int
xfrm6_flow_tos(const flow_key *)
{
	return 0;
}

void
xfrm6_bundle_entry_init(xfrm_net *net, xfrm_dst *xdst)
{
	inet_peer_base *peers = ipv6_route_state(xfrm_net_namespace(net))->peers;
	// Bit 0 marks the word as a peer store and not a peer; real_peer depends on it, and so on the
	// store being aligned to at least two bytes.
	entry_route(&xdst->u.d)->peer = reinterpret_cast<uintptr_t>(peers) | 1;
}

int
xfrm6_bundle_path_init(xfrm_dst *path, dst *route, int nfheader_len)
{
	// The cast to ipv6_route is right only for IPv6 routes, so a route of another family leaves
	// the cookie alone.
	if (route->ops && route->ops->family == AF_INET6) {
		const ipv6_route *rt = reinterpret_cast<const ipv6_route *>(route);
		if (rt->node)
			path->path_cookie = static_cast<u32>(rt->node->serial);
	}
	entry_route(&path->u.d)->nfheader_len = static_cast<u16>(nfheader_len);
	return 0;
}

// Needs xdst->route set to an IPv6 route beforehand. The one failure, a device without IPv6 state,
// is returned before any reference is taken, so there is nothing to undo.
int
xfrm6_bundle_fill(xfrm_dst *xdst, net_device *dev, const flow_key *)
{
	ipv6_route *rt = entry_route(&xdst->u.d);
	inet6_device *idev = in6_dev_get(dev);
	if (!idev)
		return -ENODEV;
	dev_ref_get(dev);
	xdst->u.d.dev = dev;
	rt->idev = idev;
	const ipv6_route *under = reinterpret_cast<const ipv6_route *>(xdst->route);
	// The peer word is shared with the route beneath. A real peer gets a reference for this entry,
	// which its destroy puts; a tagged store is copied as it is.
	if (inet_peer *peer = real_peer(under->peer))
		atomic_inc(&peer->refcnt);
	rt->peer = under->peer;
	rt->flags = under->flags & copied_route_flags;
	rt->metric = under->metric;
	rt->node = under->node;
	rt->gateway = under->gateway;
	rt->dst_key = under->dst_key;
	rt->src_key = under->src_key;
	// Records the tree node's serial as it is now, so that a later change of the node can be told
	// from this value.
	if (under->node)
		xdst->route_cookie = static_cast<u32>(under->node->serial);
	return 0;
}

dst *
blackhole(xfrm_net *net, dst *orig)
{
	dst_hold(orig);	// the blackhole copy releases the route it copies
	return ipv6_blackhole_route(xfrm_net_namespace(net), orig);
}

xfrm_policy_afinfo xfrm6_policy_ops = {.family = AF_INET6,
				       .dst_ops = &xfrm6_bundle_dst_ops,
				       .dst_lookup = xfrm6_route_lookup,
				       .get_saddr = xfrm6_source_address,
				       .decode_session = xfrm6_flow_decode,
				       .get_tos = xfrm6_flow_tos,
				       .init_dst = xfrm6_bundle_entry_init,
				       .init_path = xfrm6_bundle_path_init,
				       .fill_dst = xfrm6_bundle_fill,
				       .blackhole_route = blackhole};

} // namespace

dst_operations xfrm6_bundle_dst_ops = {.family = AF_INET6,
				       .protocol = 0xDD86, // 0x86DD, network order
				       .gc_thresh = bundle_gc_thresh,
				       .gc = xfrm_bundle_gc,
				       .cow_metrics = dst_cow_metrics_generic,
				       .destroy = xfrm6_bundle_destroy,
				       .ifdown = xfrm6_bundle_device_down,
				       .update_pmtu = xfrm_bundle_update_pmtu,
				       .redirect = xfrm_bundle_redirect,
				       .local_out = __ip6_local_out};

// The first step of the glue's start; if a later step fails, xfrm6_policy_fini withdraws the
// registration.
int
xfrm6_policy_init()
{
	return xfrm_policy_register_afinfo(&xfrm6_policy_ops);
}

void
xfrm6_policy_fini()
{
	(void)xfrm_policy_unregister_afinfo(&xfrm6_policy_ops);
}

} // namespace kernel

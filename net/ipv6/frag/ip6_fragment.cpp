// Cutting an outgoing IPv6 packet longer than its MTU into fragments: the fragment header
// goes behind the unfragmentable headers; the fast path reuses the fragment list a corked
// datagram was built with when every piece already fits, the slow path copies the packet
// into new buffers. A packet that may not be cut here gets Packet Too Big. The packet is
// consumed on every path.
//
// Runs wherever output runs (process or softirq context); nothing here sleeps.
#include <kernel/errno.h>
#include <kernel/mm/gfp.h>
#include <kernel/net/dev/dev_tx.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/ipv6/ip6_fib.h>
#include <kernel/net/ipv6/ipv6.h>
#include <kernel/net/ipv6/ipv6_device.h>
#include <kernel/net/ipv6/ipv6_icmp.h>
#include <kernel/net/ipv6/ipv6_mib.h>
#include <kernel/net/ipv6/ipv6_sock.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/core/skb_hooks.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/core/sock_mem.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <lib/byteorder.h>
#include <lib/env.h>
#include <lib/string.h>
#include <uapi/netlink/rtnetlink.h>

#include "frag6_internal.h"

namespace kernel {

namespace {

// The entry point measures the unfragmentable headers, picks the MTU and refuses or cuts; both
// cutters share the helpers for header fields, counters and metadata. Each finished fragment goes
// to okfn, which takes it over, so a cutter frees only what it has not handed on. One
// identification is drawn per datagram and put in every fragment. Creations are counted per
// fragment, successes and failures once per datagram.
constexpr netdev_features_t GSO_FEATURES = NETIF_F_GSO | NETIF_F_ALL_TSO | NETIF_F_UFO |
					  NETIF_F_GSO_ROBUST | NETIF_F_FSO;

unsigned
link_reserve(const net_device *dev)
{
	// The result is a multiple of 16 and larger than the sum of both needs: 14 gives 16, and 16
	// gives 32.
	return ((dev->hard_header_len + dev->needed_headroom) & ~15u) + 16;
}

inet6_device *
route_idev(const dst *route)
{
	return route->dev ? __in6_dev_get(route->dev) : nullptr;
}

void
count(const dst *route, ipv6_stat field)
{
	ip6_stats_inc(dev_net(route->dev), route_idev(route), field);
}

int
fail(sk_buff *skb, const dst *route, int err)
{
	// Counted before the free, because the packet's reference may be what keeps the route alive.
	count(route, IPSTATS6_FRAGFAILS);
	kfree_skb(skb);
	return err;
}

unsigned
chain_bytes(const sk_buff *skb)
{
	unsigned n = 0;
	for (const sk_buff *c = skb_shinfo(skb)->frag_chain; c; c = c->next)
		n += c->len;
	return n;
}

// Whether the list can leave as it is (see the file comment); pieces are charged to the
// head's socket while they are checked, and the charge is undone on a refusal.
bool
fast_path_fits(sk_buff *skb, unsigned hlen, unsigned room, unsigned reserve)
{
	const unsigned first = skb->len - chain_bytes(skb);
	// The head is never the last fragment here, so its data must be a multiple of 8. A clone is
	// refused because the headers are rewritten in place.
	if (first - hlen > room || ((first - hlen) & 7) || skb_cloned(skb) ||
	    skb_headroom(skb) < reserve + sizeof(frag_hdr))
		return false;
	for (sk_buff *c = skb_shinfo(skb)->frag_chain; c; c = c->next) {
		// Only the last piece may have an odd length. Each needs headroom for its own copy of the
		// headers, the fragment header and the link header.
		if (c->len > room || ((c->len & 7) && c->next) ||
		    skb_headroom(c) < hlen + reserve + sizeof(frag_hdr) || skb_shared(c)) {
			skb_frag_chain_uncharge(skb, c);
			return false;
		}
		skb_frag_chain_charge(skb, c);
	}
	return true;
}

void
set_payload_len(sk_buff *skb)
{
	// Relies on skb->data standing at the IPv6 header: a 1496-byte fragment gets 1456, extension
	// headers included.
	ipv6_hdr(skb)->payload_len = cpu_to_be16(static_cast<u16>(skb->len - sizeof(ipv6hdr)));
}

frag_hdr *
fill_frag_hdr(u8 *at, u8 nexthdr, unsigned offset, bool more, u32 ident)
{
	auto *fh = reinterpret_cast<frag_hdr *>(at);
	fh->nexthdr = nexthdr;
	fh->reserved = 0;
	// Offsets are multiples of 8, which leaves the low bits free for the flag: 1448 with more to
	// come is stored as 1449.
	fh->frag_off = cpu_to_be16(static_cast<u16>(offset | (more ? IP6_MF : 0)));
	// Already in network order, so it is not swapped.
	fh->identification = ident;
	return fh;
}

int
fragment_fast(sk_buff *skb, unsigned hlen, u8 nexthdr, int (*okfn)(sk_buff *))
{
	const dst *route = skb_dst(skb);
	u8 *headers = static_cast<u8 *>(kmalloc(hlen, GFP_ATOMIC));
	if (!headers)
		return fail(skb, route, -ENOMEM);
	// Saved while the head still has them in place, with the preceding next-header byte already
	// naming the fragment header; every later piece gets this copy.
	memcpy(headers, skb->data, hlen);

	sk_buff *piece = skb_shinfo(skb)->frag_chain;
	const unsigned chained = chain_bytes(skb);
	// The head becomes a packet of its own, so the list's bytes leave both its total and its
	// non-linear length.
	skb_shinfo(skb)->frag_chain = nullptr;
	skb->data_len -= chained;
	skb->len -= chained;

	// Open eight bytes behind the unfragmentable headers.
	skb_push(skb, sizeof(frag_hdr));
	// The ranges overlap, hence memmove. With hlen 40 the headers slide down eight bytes and leave
	// bytes 40 to 47 for the fragment header.
	memmove(skb->data, skb->data + sizeof(frag_hdr), hlen);
	skb_reset_network_header(skb);
	frag_hdr ident_holder;
	ipv6_frag_ident_select(&ident_holder, route);
	const u32 ident = ident_holder.identification;
	fill_frag_hdr(skb->data + hlen, nexthdr, 0, true, ident);
	set_payload_len(skb);

	unsigned offset = 0;
	int err;
	for (;;) {
		if (piece) {
			// Adds the data of the fragment about to leave, which gives the offset of the piece
			// behind it: 1496 - 40 - 8 = 1448.
			offset += skb->len - hlen - sizeof(frag_hdr);
			piece->ip_summed = CSUM_NONE;
			skb_reset_transport_header(piece);
			u8 *p = skb_push(piece, hlen + sizeof(frag_hdr));
			skb_reset_network_header(piece);
			memcpy(p, headers, hlen);
			fill_frag_hdr(p + hlen, nexthdr, offset, piece->next != nullptr, ident);
			set_payload_len(piece);
			// The next piece is completed before okfn runs, since skb may no longer be read
			// afterwards.
			ip6_frag_copy_meta(piece, skb);
		}
		err = okfn(skb);
		if (!err)
			count(route, IPSTATS6_FRAGCREATES);
		if (err || !piece)
			break;
		// The link is read and then cut, so that okfn gets a single packet and not the rest of the
		// list.
		skb = piece;
		piece = skb->next;
		skb->next = nullptr;
	}
	kfree(headers);
	if (!err) {
		count(route, IPSTATS6_FRAGOKS);
		return 0;
	}
	// okfn has consumed the fragment it refused; only the pieces not yet offered are left to free.
	kfree_skb_list(piece);
	count(route, IPSTATS6_FRAGFAILS);
	return err;
}

int
fragment_slow(sk_buff *skb, unsigned hlen, u8 nexthdr, unsigned room,
	      int (*okfn)(sk_buff *))
{
	const dst *route = skb_dst(skb);
	// A checksum left to the device has to be filled in now, as it covers the whole datagram and
	// no single fragment holds all of it.
	if (skb->ip_summed == CSUM_PARTIAL) {
		if (const int err = skb_checksum_help(skb))
			return fail(skb, route, err);
	}
	// skb_copy_bits counts from skb->data, so the network header's distance from there is part of
	// the length and of the read position.
	const int network = int(skb->l3_off) - int(skb->data - skb->head);
	const u8 *headers = skb->head + skb->l3_off;
	unsigned left = skb->len - unsigned(network) - hlen;
	int ptr = network + int(hlen);
	const unsigned reserve = link_reserve(route->dev);
	unsigned offset = 0;
	u32 ident = 0;

	while (left > 0) {
		unsigned len = left;
		// Only a fragment with more behind it is rounded down. 3000 bytes at MTU 1500 with hlen 40
		// have room 1452, so they go as 1448, 1448 and 104.
		if (len > room)
			len = room & ~7u;
		sk_buff *piece = alloc_skb(len + hlen + sizeof(frag_hdr) + reserve +
						   route->dev->needed_tailroom,
					   GFP_ATOMIC);
		if (!piece) {
			if (net_msg_warn)
				printk(KERN_INFO "IPv6: frag: no memory for new fragment!\n");
			return fail(skb, route, -ENOMEM);
		}
		ip6_frag_copy_meta(piece, skb);
		skb_reserve(piece, reserve);
		u8 *p = skb_put(piece, len + hlen + sizeof(frag_hdr));
		skb_reset_network_header(piece);
		piece->l4_off = static_cast<u16>(piece->l3_off + hlen + sizeof(frag_hdr));
		// Charges the copy to the sender, so fragments waiting for transmission count against its
		// socket.
		if (skb->sock)
			skb_set_owner_w(piece, skb->sock);
		memcpy(p, headers, hlen);
		// True on the first pass only, because every pass moves at least one byte.
		if (offset == 0) {
			frag_hdr holder;
			ipv6_frag_ident_select(&holder, route);
			ident = holder.identification;
		}
		if (skb_copy_bits(skb, ptr, p + hlen + sizeof(frag_hdr), int(len)))
			panic("ip6_frag_output: packet shorter than its header says");
		left -= len;
		fill_frag_hdr(p + hlen, nexthdr, offset, left > 0, ident);
		set_payload_len(piece);
		ptr += int(len);
		offset += len;
		// Fragments already handed out stay sent; the rest of the datagram is given up with the
		// original.
		if (const int err = okfn(piece))
			return fail(skb, route, err);
		count(route, IPSTATS6_FRAGCREATES);
	}
	count(route, IPSTATS6_FRAGOKS);
	consume_skb(skb);
	return 0;
}

unsigned
output_mtu(const sk_buff *skb, const ipv6_sock_state *np)
{
	const dst *route = skb_dst(skb);
	// Modes above IPV6_PMTUDISC_DO disregard the route's path MTU and go by the device's alone.
	if (np && np->pmtudisc > IPV6_PMTUDISC_DO)
		return route->dev->mtu;
	return route->ops && route->ops->mtu ? route->ops->mtu(route) : route->dev->mtu;
}

} // namespace

int
ip6_find_1stfragopt(sk_buff *skb, u8 **nexthdr)
{
	unsigned offset = sizeof(ipv6hdr);
	u8 *network = skb->head + skb->l3_off;
	// Bytes in the linear area from the IPv6 header on; the walk reads no header byte beyond them.
	const unsigned end = skb_headlen(skb) - unsigned(network - skb->data);
	*nexthdr = &ipv6_hdr(skb)->nexthdr;
	bool routing_seen = false;
	while (offset + 1 <= end) {
		switch (**nexthdr) {
		case NEXTHDR_HOP:
			break;
		case NEXTHDR_ROUTING:
			routing_seen = true;
			break;
		case NEXTHDR_DEST:
			// Options behind a routing header are for the final destination only and can travel in
			// the fragments; those in front are needed on the way.
			if (routing_seen)
				return int(offset);
			break;
		default:
			return int(offset);
		}
		if (offset + 2 > end)
			return int(offset);
		u8 *ext = network + offset;
		// The length byte counts 8-byte units after the first: 0 means 8 bytes, 2 means 24.
		offset += (unsigned(ext[1]) + 1) * 8;
		*nexthdr = ext;
	}
	return int(offset);
}

void
ipv6_frag_ident_select(frag_hdr *fhdr, const dst *route)
{
	// The cast needs the dst to be the first member of ipv6_route.
	const auto *rt = reinterpret_cast<const ipv6_route *>(route);
	fhdr->identification = cpu_to_be32(ip6_ident_for(&rt->dst_key.addr, &rt->src_key.addr));
}

void
ip6_frag_copy_meta(sk_buff *to, const sk_buff *from)
{
	to->packet_type = from->packet_type;
	to->priority = from->priority;
	to->protocol = from->protocol;
	skb_dst_drop(to);
	if (dst *route = skb_dst(from)) {
		// Each fragment owns a reference of its own, since the fragments are freed independently
		// of each other.
		dst_hold(route);
		to->dst_ref = reinterpret_cast<uintptr_t>(route);
	}
	to->dev = from->dev;
	to->mark = from->mark;
	to->tc_class_index = from->tc_class_index;
	// Gives up the entry the target held before its pointer is overwritten.
	if (to->conntrack_ref && atomic_dec_and_test(&to->conntrack_ref->refs))
		nf_conntrack_destroy(to->conntrack_ref);
	to->conntrack_ref = from->conntrack_ref;
	if (to->conntrack_ref)
		atomic_add_return(1, &to->conntrack_ref->refs);
	to->conntrack_info = from->conntrack_info;
}

int
ip6_frag_output(sock *sk, sk_buff *skb, int (*okfn)(sk_buff *skb))
{
	dst *route = skb_dst(skb);
	const ipv6_sock_state *np = sk ? inet6_sk(sk) : nullptr;
	u8 *prevhdr;
	const int found = ip6_find_1stfragopt(skb, &prevhdr);
	const unsigned hlen = unsigned(found);
	// Read before the byte is overwritten with NEXTHDR_FRAGMENT; it moves into the fragment
	// header.
	const u8 nexthdr = *prevhdr;
	unsigned mtu = output_mtu(skb, np);
	const u16 frag_max = IP6CB(skb)->frag_max_size;

	// A frag_max_size above the MTU refuses the packet even when ignore_dont_fragment is set.
	if ((!skb->ignore_dont_fragment && skb->len > mtu) || (frag_max && frag_max > mtu)) {
		if (skb->sock && (dst_metric_raw(route, RTAX_FEATURES) & RTAX_FEATURE_ALLFRAG))
			skb->sock->route_caps &= ~GSO_FEATURES;
		skb->dev = route->dev;
		icmpv6_send(skb, ICMPV6_PKT_TOOBIG, 0, mtu);
		return fail(skb, route, -EMSGSIZE);
	}
	// Applied after the size check, so a smaller frag_size only makes smaller fragments and never
	// causes a refusal by that check.
	if (np && np->frag_size && np->frag_size < mtu)
		mtu = np->frag_size;
	// At least one 8-byte unit must fit, which with hlen 40 means an MTU of 56. Below that the
	// subtraction could wrap, or the slow path would round its length to 0 and never finish.
	if (mtu < hlen + sizeof(frag_hdr) + 8)
		return fail(skb, route, -EMSGSIZE);
	const unsigned room = mtu - hlen - sizeof(frag_hdr);

	if (skb_shinfo(skb)->frag_chain &&
	    fast_path_fits(skb, hlen, room, link_reserve(route->dev))) {
		*prevhdr = NEXTHDR_FRAGMENT;
		return fragment_fast(skb, hlen, nexthdr, okfn);
	}
	*prevhdr = NEXTHDR_FRAGMENT;
	return fragment_slow(skb, hlen, nexthdr, room, okfn);
}

} // namespace kernel

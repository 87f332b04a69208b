// What the forwarding test and benchmark share: frames from a peer on one link towards a
// destination behind the other, the route of that destination's prefix out of the other
// link, and the destination's neighbour entry resolved there.
#pragma once

#include <kernel/mm/gfp.h>
#include <kernel/net/dev/etherdevice.h>
#include <kernel/net/ipv6/ip6_route.h>
#include <kernel/net/ipv6/ndisc.h>
#include <kernel/net/core/neighbour.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/skbuff.h>
#include <lib/err.h>
#include <lib/string.h>

#include "../route/route_link_fixture.h"

namespace kernel::ip6_forward_test {

constexpr unsigned packet_len = 64 - ETH_HLEN - 4;	// a minimal frame less its check sequence
constexpr u8 peer_mac[ETH_ALEN] = {0x02, 0x00, 0x5e, 0x30, 0x00, 0x61};
constexpr u8 next_hop_mac[ETH_ALEN] = {0x02, 0x00, 0x5e, 0x30, 0x00, 0x62};
// Constant-initialised: the kernel runs no constructors of namespace-scope objects.
constexpr in6_addr source = {{{0x20, 0x01, 0x0d, 0xb8, 0, 0x61, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}};
constexpr in6_addr dest = {{{0x20, 0x01, 0x0d, 0xb8, 0, 0x62, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}};
constexpr in6_addr dest_prefix = {{{0x20, 0x01, 0x0d, 0xb8, 0, 0x62}}};

// The room a driver leaves in front of the frame, with the IPv6 header word-aligned.
constexpr unsigned driver_headroom = NET_SKB_PAD + 2;

// A frame from the peer on in towards dest, headroom bytes into its buffer: the IPv6 header
// and no next header.
inline sk_buff *
forward_frame(net_device *in, unsigned headroom = driver_headroom)
{
	sk_buff *skb = alloc_skb(headroom + ETH_HLEN + packet_len, GFP_KERNEL);
	if (!skb)
		return nullptr;
	skb_reserve(skb, headroom);
	u8 *p = skb_put(skb, ETH_HLEN + packet_len);
	memset(p, 0, ETH_HLEN + packet_len);
	memcpy(p, in->dev_addr, ETH_ALEN);
	memcpy(p + ETH_ALEN, peer_mac, ETH_ALEN);
	p[12] = 0x86;
	p[13] = 0xdd;
	u8 *h = p + ETH_HLEN;
	h[0] = 0x60;
	h[5] = u8(packet_len - 40);
	h[6] = 59;
	h[7] = 64;
	memcpy(h + 8, &source, 16);
	memcpy(h + 24, &dest, 16);
	skb->dev = in;
	skb->protocol = eth_type_trans(skb, in);
	return skb;
}

inline int
route_out(net_device *out)
{
	return main_route_add(dest_prefix, 64, out);
}

// addr's entry on out, permanent at mac.
inline bool
neighbour_at(net_device *out, const in6_addr &addr, const u8 *mac)
{
	neighbour *n = neigh_create(&ndisc_table, &addr, out);
	if (IS_ERR(n))
		return false;
	(void)neigh_update(n, mac, NUD_PERMANENT, NEIGH_UPDATE_F_OVERRIDE | NEIGH_UPDATE_F_ADMIN);
	neigh_put(n);
	return true;
}

// dest's entry on out, permanent at mac.
inline bool
neighbour_resolved(net_device *out, const u8 *mac = next_hop_mac)
{
	return neighbour_at(out, dest, mac);
}

} // namespace kernel::ip6_forward_test

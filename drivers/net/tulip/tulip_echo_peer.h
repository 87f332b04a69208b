// An IPv6 peer beside one of the board's ports, for the cases and benchmarks of the echo
// answered from a port's ring: the board's address on the port, the peer's resolved
// neighbour entry, and the peer's Echo Request frame.
#pragma once

#include <kernel/checksum.h>
#include <kernel/net/ipv6/addrconf.h>
#include <kernel/net/ipv6/ip6_route.h>
#include <kernel/net/ipv6/ipv6.h>
#include <kernel/net/ipv6/ipv6_device.h>
#include <kernel/net/ipv6/ipv6_icmp.h>
#include <kernel/net/udp/ipv6_udp.h>
#include <kernel/net/ipv6/ndisc.h>
#include <kernel/net/core/neighbour.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <lib/byteorder.h>
#include <lib/err.h>
#include <lib/string.h>
#include <uapi/net/if_ether.h>
#include <uapi/net/in.h>
#include <uapi/net/ipv6.h>
#include <uapi/net/ipv6_route.h>

namespace kernel {

// The board's address on the port and its peer's beside it, in 2001:db8::/64 (RFC 3849),
// and the peer's link address.
inline constexpr in6_addr echo_own = {
	{{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}};
inline constexpr in6_addr echo_peer = {
	{{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}}};
inline constexpr in6_addr echo_prefix = {{{0x20, 0x01, 0x0d, 0xb8}}};
inline constexpr u8 echo_peer_mac[ETH_ALEN] = {0x02, 0x00, 0x5e, 0x30, 0x00, 0x41};
inline constexpr unsigned echo_message_len = 8 + 64;	// an Echo Request with 64 bytes of data
inline constexpr unsigned echo_frame_len = ETH_HLEN + sizeof(ipv6hdr) + echo_message_len;

// The peer's Echo Request to the board, as its frame arrives on in.
inline void
echo_frame_fill(u8 *p, const net_device *in)
{
	memcpy(p, in->dev_addr, ETH_ALEN);
	memcpy(p + ETH_ALEN, echo_peer_mac, ETH_ALEN);
	put_be16(ETH_P_IPV6, p + 12);
	auto *ip6 = reinterpret_cast<ipv6hdr *>(p + ETH_HLEN);
	memset(ip6, 0, sizeof(*ip6));
	ip6->version = 6;
	ip6->payload_len = cpu_to_be16(u16(echo_message_len));
	ip6->nexthdr = IPPROTO_ICMPV6;
	ip6->hop_limit = 64;
	ip6->saddr = echo_peer;
	ip6->daddr = echo_own;
	u8 *msg = p + ETH_HLEN + sizeof(ipv6hdr);
	msg[0] = ICMPV6_ECHO_REQUEST;
	msg[1] = msg[2] = msg[3] = 0;
	put_be16(7, msg + 4);	// identifier
	put_be16(1, msg + 6);	// sequence
	for (unsigned i = 8; i < echo_message_len; i++)
		msg[i] = u8(i * 7 + 3);
	const u16 sum = csum_ipv6_magic(&echo_peer, &echo_own, echo_message_len, IPPROTO_ICMPV6,
					csum_partial(msg, echo_message_len, 0));
	memcpy(msg + 2, &sum, 2);
}

// addr's neighbour entry on dev, permanent at mac: whether it was made.
inline bool
ipv6_neighbour_permanent(net_device *dev, const in6_addr &addr, const u8 *mac)
{
	neighbour *n = neigh_create(&ndisc_table, &addr, dev);
	if (IS_ERR(n))
		return false;
	(void)neigh_update(n, mac, NUD_PERMANENT, NEIGH_UPDATE_F_OVERRIDE | NEIGH_UPDATE_F_ADMIN);
	neigh_put(n);
	return true;
}

// The board's address on dev, usable at once, its prefix route, and the peer's permanent
// neighbour entry: whether all were made. RTNL held.
inline bool
echo_addresses_up(net_device *dev)
{
	inet6_device *idev = __in6_dev_get(dev);
	if (!idev)
		return false;
	addrconf_fixed_address_add(idev, &echo_own, 64, IPV6_ADDR_SCOPE_GLOBAL);
	addrconf_prefix_route_add(&echo_prefix, 64, dev, 0, RTF_ADDRCONF | RTF_PREFIX_RT);
	return ipv6_neighbour_permanent(dev, echo_peer, echo_peer_mac) &&
	       ipv6_chk_addr(&init_net, &echo_own, dev, 1);
}

// Takes what echo_addresses_up made off again. RTNL held.
inline void
echo_addresses_drop(net_device *dev)
{
	(void)neigh_ifdown(&ndisc_table, dev);
	// The delete drops the reference the find took.
	if (ipv6_route *rt = addrconf_prefix_route_find(&echo_prefix, 64, dev, 0, 0))
		(void)ipv6_route_delete(rt);
	if (inet6_address *ifp = inet6_address_lookup(&init_net, &echo_own, dev, 1))
		inet6_address_delete(ifp);
}

} // namespace kernel

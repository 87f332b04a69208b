// The Internet protocol numbers, the well-known IPv4 addresses and the path-MTU discovery
// modes, as user space and the wire see them. Addresses of the predicates are in network
// order; the INADDR_ values are in host order, as user space writes them.
#pragma once

#include <kernel/types.h>
#include <lib/byteorder.h>

namespace kernel {

// Protocol numbers (the IPv4 protocol byte, the IPv6 next header).
enum : u8 {
	IPPROTO_IP = 0,		// the wild card of sockets
	IPPROTO_ICMP = 1,
	IPPROTO_IGMP = 2,
	IPPROTO_IPIP = 4,
	IPPROTO_TCP = 6,
	IPPROTO_EGP = 8,
	IPPROTO_PUP = 12,
	IPPROTO_UDP = 17,
	IPPROTO_IDP = 22,
	IPPROTO_TP = 29,
	IPPROTO_DCCP = 33,
	IPPROTO_IPV6 = 41,
	IPPROTO_RSVP = 46,
	IPPROTO_GRE = 47,
	IPPROTO_ESP = 50,
	IPPROTO_AH = 51,
	IPPROTO_MTP = 92,
	IPPROTO_BEETPH = 94,
	IPPROTO_ENCAP = 98,
	IPPROTO_PIM = 103,
	IPPROTO_COMP = 108,
	IPPROTO_SCTP = 132,
	IPPROTO_UDPLITE = 136,
	IPPROTO_RAW = 255,
};
constexpr unsigned IPPROTO_MAX = 256;

// Well-known addresses, host order.
constexpr u32 INADDR_ANY = 0x00000000;
constexpr u32 INADDR_BROADCAST = 0xffffffff;
constexpr u32 INADDR_NONE = 0xffffffff;
constexpr u32 INADDR_LOOPBACK = 0x7f000001;
constexpr u32 INADDR_UNSPEC_GROUP = 0xe0000000;
constexpr u32 INADDR_ALLHOSTS_GROUP = 0xe0000001;
constexpr u32 INADDR_ALLRTRS_GROUP = 0xe0000002;
constexpr u32 INADDR_MAX_LOCAL_GROUP = 0xe00000ff;
constexpr unsigned IN_LOOPBACKNET = 127;

// IP_MTU_DISCOVER values.
enum : u8 {
	IP_PMTUDISC_DONT = 0,
	IP_PMTUDISC_WANT = 1,
	IP_PMTUDISC_DO = 2,
	IP_PMTUDISC_PROBE = 3,
	IP_PMTUDISC_INTERFACE = 4,
	IP_PMTUDISC_OMIT = 5,
};

// ---- Address classes; addr in network order ----

constexpr bool
ipv4_is_zeronet(u32 addr)
{
	return (addr & cpu_to_be32(0xff000000)) == 0;
}

constexpr bool
ipv4_is_loopback(u32 addr)
{
	return (addr & cpu_to_be32(0xff000000)) == cpu_to_be32(0x7f000000);
}

constexpr bool
ipv4_is_multicast(u32 addr)
{
	return (addr & cpu_to_be32(0xf0000000)) == cpu_to_be32(0xe0000000);
}

constexpr bool
ipv4_is_local_multicast(u32 addr)
{
	return (addr & cpu_to_be32(0xffffff00)) == cpu_to_be32(0xe0000000);
}

// The limited broadcast 255.255.255.255.
constexpr bool
ipv4_is_lbcast(u32 addr)
{
	return addr == cpu_to_be32(INADDR_BROADCAST);
}

constexpr bool
ipv4_is_linklocal_169(u32 addr)
{
	return (addr & cpu_to_be32(0xffff0000)) == cpu_to_be32(0xa9fe0000);
}

} // namespace kernel

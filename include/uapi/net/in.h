// The Internet protocol numbers, the well-known IPv4 addresses, the path-MTU discovery
// modes and the IP-level socket options with their records, as user space and the wire see
// them. Addresses of the predicates are in network order; the INADDR_ values are in host
// order, as user space writes them.
#pragma once

#include <kernel/types.h>
#include <lib/byteorder.h>
#include <uapi/net/socket.h>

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
	IPPROTO_ICMPV6 = 58,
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

// Socket option levels of the IP layers.
constexpr int SOL_IP = 0;
constexpr int SOL_IPV6 = 41;

// IP-level socket options; the receive flags double as the types of the control messages
// they turn on (IP_RECVTTL delivers IP_TTL, IP_RECVTOS IP_TOS, IP_RECVERR IP_RECVERR).
enum : int {
	IP_TOS = 1,
	IP_TTL = 2,
	IP_HDRINCL = 3,
	IP_OPTIONS = 4,
	IP_ROUTER_ALERT = 5,
	IP_RECVOPTS = 6,
	IP_RETOPTS = 7,
	IP_PKTINFO = 8,
	IP_PKTOPTIONS = 9,
	IP_MTU_DISCOVER = 10,
	IP_RECVERR = 11,
	IP_RECVTTL = 12,
	IP_RECVTOS = 13,
	IP_MTU = 14,
	IP_FREEBIND = 15,
	IP_IPSEC_POLICY = 16,
	IP_XFRM_POLICY = 17,
	IP_PASSSEC = 18,
	IP_TRANSPARENT = 19,
	IP_RECVORIGDSTADDR = 20,
	IP_ORIGDSTADDR = IP_RECVORIGDSTADDR,
	IP_MINTTL = 21,
	IP_NODEFRAG = 22,
	IP_MULTICAST_IF = 32,
	IP_MULTICAST_TTL = 33,
	IP_MULTICAST_LOOP = 34,
	IP_ADD_MEMBERSHIP = 35,
	IP_DROP_MEMBERSHIP = 36,
	IP_UNBLOCK_SOURCE = 37,
	IP_BLOCK_SOURCE = 38,
	IP_ADD_SOURCE_MEMBERSHIP = 39,
	IP_DROP_SOURCE_MEMBERSHIP = 40,
	IP_MSFILTER = 41,
	MCAST_JOIN_GROUP = 42,
	MCAST_BLOCK_SOURCE = 43,
	MCAST_UNBLOCK_SOURCE = 44,
	MCAST_LEAVE_GROUP = 45,
	MCAST_JOIN_SOURCE_GROUP = 46,
	MCAST_LEAVE_SOURCE_GROUP = 47,
	MCAST_MSFILTER = 48,
	IP_MULTICAST_ALL = 49,
	IP_UNICAST_IF = 50,
};

// The IPv6 packet-information message an IPv4-mapped send may carry.
constexpr int IPV6_PKTINFO = 50;

// The IP_PKTINFO control message (and send request): the interface, the local address a
// reply uses, and the destination the header carried. Addresses in network order.
struct in_pktinfo {
	s32 ipi_ifindex;
	u32 ipi_spec_dst;
	u32 ipi_addr;
};
static_assert(sizeof(in_pktinfo) == 12);

// IP_MULTICAST_IF's longest request: group, interface address, interface index (shorter
// requests stop after the address, or carry the address alone).
struct ip_mreqn {
	u32 imr_multiaddr;
	u32 imr_address;
	s32 imr_ifindex;
};
static_assert(sizeof(ip_mreqn) == 12);

// The source-filter modes of a membership.
constexpr u32 MCAST_EXCLUDE = 0;
constexpr u32 MCAST_INCLUDE = 1;

// IP_ADD_SOURCE_MEMBERSHIP and its relatives: group, interface address, source.
struct ip_mreq_source {
	u32 imr_multiaddr;
	u32 imr_interface;
	u32 imr_sourceaddr;
};
static_assert(sizeof(ip_mreq_source) == 12);

// IP_MSFILTER: a 16-byte head, then imsf_numsrc sources.
struct ip_msfilter {
	u32 imsf_multiaddr;
	u32 imsf_interface;
	u32 imsf_fmode;
	u32 imsf_numsrc;
	u32 imsf_slist[1];
};
static_assert(__builtin_offsetof(ip_msfilter, imsf_slist) == 16);

// The protocol-independent requests: an interface index, then socket-address fields.
struct group_req {
	u32 gr_interface;
	sockaddr_storage gr_group;
};
static_assert(sizeof(group_req) == 132);

struct group_source_req {
	u32 gsr_interface;
	sockaddr_storage gsr_group;
	sockaddr_storage gsr_source;
};
static_assert(sizeof(group_source_req) == 260);

// MCAST_MSFILTER: a 140-byte head, then gf_numsrc socket-address fields.
struct group_filter {
	u32 gf_interface;
	sockaddr_storage gf_group;
	u32 gf_fmode;
	u32 gf_numsrc;
	sockaddr_storage gf_slist[1];
};
constexpr unsigned GROUP_FILTER_HEAD = 140;
static_assert(__builtin_offsetof(group_filter, gf_fmode) == 132);
static_assert(__builtin_offsetof(group_filter, gf_slist) == GROUP_FILTER_HEAD);

// The IPv6 packet-information record: address, then interface index.
struct in6_pktinfo {
	u8 ipi6_addr[16];
	s32 ipi6_ifindex;
};
static_assert(sizeof(in6_pktinfo) == 20);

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

// The IPv6 address, the fixed header (RFC 2460) and the extension headers that precede the
// upper layer, as they are on the wire. Multi-byte fields are in network order.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct in6_addr {
	union {
		u8 s6_addr[16];
		u16 s6_addr16[8];
		u32 s6_addr32[4];
	};
};
static_assert(sizeof(in6_addr) == 16);

constexpr unsigned IPV6_VERSION = 6;
constexpr unsigned IPV6_MIN_MTU = 1280;
constexpr unsigned IPV6_MAXPLEN = 65535;

// Socket options of level 41 (SOL_IPV6).
constexpr int IPV6_UNICAST_HOPS = 16;
constexpr int IPV6_MULTICAST_HOPS = 18;
constexpr int IPV6_JOIN_GROUP = 20;
constexpr int IPV6_LEAVE_GROUP = 21;
constexpr int IPV6_RECVERR = 25;
constexpr int IPV6_V6ONLY = 26;

// IPV6_JOIN_GROUP, IPV6_LEAVE_GROUP: a group and an interface index.
struct ipv6_mreq {
	u8 ipv6mr_multiaddr[16];
	u32 ipv6mr_interface;
};
static_assert(sizeof(ipv6_mreq) == 20);

// The fixed header. Version, traffic class and flow label share the first word: the
// version is the high nibble of byte 0, which on this little-endian processor is the second
// bit-field.
struct ipv6hdr {
	u8 priority : 4;	// the traffic class's high nibble
	u8 version : 4;
	u8 flow_lbl[3];		// the traffic class's low nibble, then the 20-bit label
	u16 payload_len;
	u8 nexthdr;
	u8 hop_limit;
	in6_addr saddr;
	in6_addr daddr;
};
static_assert(sizeof(ipv6hdr) == 40);
static_assert(__builtin_offsetof(ipv6hdr, payload_len) == 4);
static_assert(__builtin_offsetof(ipv6hdr, nexthdr) == 6);
static_assert(__builtin_offsetof(ipv6hdr, hop_limit) == 7);
static_assert(__builtin_offsetof(ipv6hdr, saddr) == 8);
static_assert(__builtin_offsetof(ipv6hdr, daddr) == 24);

// Next-header values.
enum : u8 {
	NEXTHDR_HOP = 0,
	NEXTHDR_TCP = 6,
	NEXTHDR_UDP = 17,
	NEXTHDR_IPV6 = 41,
	NEXTHDR_ROUTING = 43,
	NEXTHDR_FRAGMENT = 44,
	NEXTHDR_GRE = 47,
	NEXTHDR_ESP = 50,
	NEXTHDR_AUTH = 51,
	NEXTHDR_ICMP = 58,
	NEXTHDR_NONE = 59,
	NEXTHDR_DEST = 60,
	NEXTHDR_MOBILITY = 135,
	NEXTHDR_UDPLITE = 136,
};

// Hop-by-hop and destination options: next header, length in 8-byte units past the first
// 8, then the options.
struct ipv6_opt_hdr {
	u8 nexthdr;
	u8 hdrlen;
};
static_assert(sizeof(ipv6_opt_hdr) == 2);

// The bytes an option or routing header takes.
constexpr unsigned
ipv6_optlen(const ipv6_opt_hdr *h)
{
	return (h->hdrlen + 1u) << 3;
}

// The authentication header counts 4-byte units, less 2.
constexpr unsigned
ipv6_authlen(const ipv6_opt_hdr *h)
{
	return (h->hdrlen + 2u) << 2;
}

struct ipv6_rt_hdr {
	u8 nexthdr;
	u8 hdrlen;
	u8 type;
	u8 segments_left;
};
static_assert(sizeof(ipv6_rt_hdr) == 4);

// Routing type 0: four reserved bytes, then hdrlen / 2 addresses.
struct rt0_hdr {
	ipv6_rt_hdr rt_hdr;
	u32 reserved;
	in6_addr addr[];
};
static_assert(sizeof(rt0_hdr) == 8);

struct frag_hdr {
	u8 nexthdr;
	u8 reserved;
	u16 frag_off;		// offset in 8-byte units in the high 13 bits, M in bit 0
	u32 identification;
};
static_assert(sizeof(frag_hdr) == 8);

// frag_off, host order.
constexpr u16 IP6_MF = 0x0001;
constexpr u16 IP6_OFFSET = 0xfff8;

// Option types; the two high bits say what a receiver that does not know one does.
enum : u8 {
	IPV6_TLV_PAD1 = 0,
	IPV6_TLV_PADN = 1,
	IPV6_TLV_ROUTERALERT = 5,
	IPV6_TLV_JUMBO = 0xc2,
};

} // namespace kernel

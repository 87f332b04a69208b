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

// Socket options of level 41 (SOL_IPV6). IPV6_PKTINFO (50) is in in.h, the sticky header
// options (54, 55, 57, 59) in the option sets' header.
enum : int {
	IPV6_ADDRFORM = 1,
	IPV6_2292PKTINFO = 2,
	IPV6_2292HOPOPTS = 3,
	IPV6_2292DSTOPTS = 4,
	IPV6_2292RTHDR = 5,
	IPV6_2292PKTOPTIONS = 6,
	IPV6_CHECKSUM = 7,
	IPV6_2292HOPLIMIT = 8,
	IPV6_NEXTHOP = 9,
	IPV6_FLOWINFO = 11,
	IPV6_UNICAST_HOPS = 16,
	IPV6_MULTICAST_IF = 17,
	IPV6_MULTICAST_HOPS = 18,
	IPV6_MULTICAST_LOOP = 19,
	IPV6_JOIN_GROUP = 20,
	IPV6_LEAVE_GROUP = 21,
	IPV6_ROUTER_ALERT = 22,
	IPV6_MTU_DISCOVER = 23,
	IPV6_MTU = 24,
	IPV6_RECVERR = 25,
	IPV6_V6ONLY = 26,
	IPV6_JOIN_ANYCAST = 27,
	IPV6_LEAVE_ANYCAST = 28,
	IPV6_FLOWLABEL_MGR = 32,
	IPV6_FLOWINFO_SEND = 33,
	IPV6_IPSEC_POLICY = 34,
	IPV6_XFRM_POLICY = 35,
	IPV6_RECVPKTINFO = 49,
	IPV6_RECVHOPLIMIT = 51,
	IPV6_HOPLIMIT = 52,
	IPV6_RECVHOPOPTS = 53,
	IPV6_HOPOPTS = 54,
	IPV6_RTHDRDSTOPTS = 55,
	IPV6_RECVRTHDR = 56,
	IPV6_RTHDR = 57,
	IPV6_RECVDSTOPTS = 58,
	IPV6_DSTOPTS = 59,
	IPV6_RECVPATHMTU = 60,
	IPV6_PATHMTU = 61,
	IPV6_DONTFRAG = 62,
	IPV6_RECVTCLASS = 66,
	IPV6_TCLASS = 67,
	IPV6_AUTOFLOWLABEL = 70,
	IPV6_ADDR_PREFERENCES = 72,
	IPV6_MINHOPCOUNT = 73,
	IPV6_ORIGDSTADDR = 74,
	IPV6_TRANSPARENT = 75,
	IPV6_UNICAST_IF = 76,
};

// IPV6_MTU_DISCOVER's modes.
enum : u8 {
	IPV6_PMTUDISC_DONT = 0,
	IPV6_PMTUDISC_WANT = 1,
	IPV6_PMTUDISC_DO = 2,
	IPV6_PMTUDISC_PROBE = 3,
	IPV6_PMTUDISC_INTERFACE = 4,
	IPV6_PMTUDISC_OMIT = 5,
};

// The ICMPv6 level of raw ICMPv6 sockets: ICMP6_FILTER's 256 bits, bit (type & 31) of word
// (type >> 5) set keeping that type away.
constexpr int SOL_ICMPV6 = 58;
constexpr int ICMP6_FILTER = 1;

// The flow-label manager's request (IPV6_FLOWLABEL_MGR): a get may be followed by
// control messages holding the label's extension headers.
struct in6_flowlabel_req {
	u8 flr_dst[16];
	u32 flr_label;		// network order
	u8 flr_action;		// IPV6_FL_A_*
	u8 flr_share;		// IPV6_FL_S_*
	u16 flr_flags;		// IPV6_FL_F_*
	u16 flr_expires;	// seconds
	u16 flr_linger;		// seconds
	u32 flr_pad;
};
static_assert(sizeof(in6_flowlabel_req) == 32);
static_assert(__builtin_offsetof(in6_flowlabel_req, flr_action) == 20);
static_assert(__builtin_offsetof(in6_flowlabel_req, flr_expires) == 24);

constexpr u8 IPV6_FL_A_GET = 0;
constexpr u8 IPV6_FL_A_PUT = 1;
constexpr u8 IPV6_FL_A_RENEW = 2;
constexpr u8 IPV6_FL_S_NONE = 0;
constexpr u8 IPV6_FL_S_EXCL = 1;
constexpr u8 IPV6_FL_S_PROCESS = 2;
constexpr u8 IPV6_FL_S_USER = 3;
constexpr u8 IPV6_FL_S_ANY = 255;
constexpr u16 IPV6_FL_F_CREATE = 1;
constexpr u16 IPV6_FL_F_EXCL = 2;
constexpr u16 IPV6_FL_F_REFLECT = 4;
constexpr u16 IPV6_FL_F_REMOTE = 8;

// IPV6_ADDR_PREFERENCES bits.
constexpr u32 IPV6_PREFER_SRC_TMP = 0x1;
constexpr u32 IPV6_PREFER_SRC_PUBLIC = 0x2;
constexpr u32 IPV6_PREFER_SRC_COA = 0x4;
constexpr u32 IPV6_PREFER_SRC_CGA = 0x8;
constexpr u32 IPV6_PREFER_SRC_PUBTMP_DEFAULT = 0x100;
constexpr u32 IPV6_PREFER_SRC_HOME = 0x400;
constexpr u32 IPV6_PREFER_SRC_NONCGA = 0x800;

// The first header word's flow information (traffic class and label) and the label alone,
// network order.
constexpr u32 IPV6_FLOWINFO_MASK = 0xffffff0fu;
constexpr u32 IPV6_FLOWLABEL_MASK = 0xffff0f00u;

// The argument of the group and anycast joins: the address and the interface (0: any).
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

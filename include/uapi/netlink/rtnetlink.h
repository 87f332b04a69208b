// Routing netlink (netlink protocol 0) as user space speaks it: the message types, the
// multicast groups, the link message header that heads types 16 to 19, and the route
// message with its attributes, types, scopes, tables and nexthop records.
#pragma once

#include <kernel/types.h>

namespace kernel {

// Message types: from 16, four per object (new, delete, get, set).
constexpr u16 RTM_BASE = 16;
constexpr u16 RTM_NEWLINK = 16;
constexpr u16 RTM_DELLINK = 17;
constexpr u16 RTM_GETLINK = 18;
constexpr u16 RTM_SETLINK = 19;
constexpr u16 RTM_NEWADDR = 20;
constexpr u16 RTM_DELADDR = 21;
constexpr u16 RTM_GETADDR = 22;
constexpr u16 RTM_NEWROUTE = 24;
constexpr u16 RTM_DELROUTE = 25;
constexpr u16 RTM_GETROUTE = 26;
constexpr u16 RTM_NEWNEIGH = 28;
constexpr u16 RTM_DELNEIGH = 29;
constexpr u16 RTM_GETNEIGH = 30;
constexpr u16 RTM_NEWRULE = 32;
constexpr u16 RTM_DELRULE = 33;
constexpr u16 RTM_GETRULE = 34;
constexpr u16 RTM_NEWNDUSEROPT = 68;	// a router advertisement's options for user space
constexpr u16 RTM_NEWMDB = 84;
constexpr u16 RTM_DELMDB = 85;
constexpr u16 RTM_GETMDB = 86;
constexpr u16 RTM_MAX = 87;
constexpr unsigned RTM_NR_MSGTYPES = RTM_MAX + 1 - RTM_BASE;

// Multicast groups (numbered from 1).
constexpr unsigned RTNLGRP_NONE = 0;
constexpr unsigned RTNLGRP_LINK = 1;
constexpr unsigned RTNLGRP_NEIGH = 3;
constexpr unsigned RTNLGRP_IPV4_MROUTE = 6;
constexpr unsigned RTNLGRP_IPV4_ROUTE = 7;
constexpr unsigned RTNLGRP_IPV4_RULE = 8;
constexpr unsigned RTNLGRP_IPV6_MROUTE = 10;
constexpr unsigned RTNLGRP_IPV6_ROUTE = 11;
constexpr unsigned RTNLGRP_IPV6_RULE = 19;
constexpr unsigned RTNLGRP_ND_USEROPT = 20;
constexpr unsigned RTNLGRP_MDB = 26;
constexpr unsigned RTNLGRP_MAX = 26;

// The header of link messages.
struct ifinfomsg {
	u8 ifi_family;
	u8 __ifi_pad;
	u16 ifi_type;		// ARPHRD_*
	int ifi_index;
	unsigned ifi_flags;	// IFF_*
	unsigned ifi_change;	// requests: the flags to change (0: all); notifications: changed
};
static_assert(sizeof(ifinfomsg) == 16);
static_assert(__builtin_offsetof(ifinfomsg, ifi_type) == 2);
static_assert(__builtin_offsetof(ifinfomsg, ifi_index) == 4);
static_assert(__builtin_offsetof(ifinfomsg, ifi_flags) == 8);
static_assert(__builtin_offsetof(ifinfomsg, ifi_change) == 12);

// A request's extension mask (IFLA_EXT_MASK): include virtual-function information.
constexpr u32 RTEXT_FILTER_VF = 1;

// The header of route messages (types 24 to 26).
struct rtmsg {
	u8 rtm_family;
	u8 rtm_dst_len;		// prefix lengths, in bits
	u8 rtm_src_len;
	u8 rtm_tos;
	u8 rtm_table;		// low 8 bits; RTA_TABLE carries the whole id
	u8 rtm_protocol;	// RTPROT_*
	u8 rtm_scope;		// RT_SCOPE_*
	u8 rtm_type;		// RTN_*
	unsigned rtm_flags;	// RTNH_F_* and RTM_F_*
};
static_assert(sizeof(rtmsg) == 12);
static_assert(__builtin_offsetof(rtmsg, rtm_table) == 4);
static_assert(__builtin_offsetof(rtmsg, rtm_type) == 7);
static_assert(__builtin_offsetof(rtmsg, rtm_flags) == 8);

// Route attribute types.
constexpr u16 RTA_UNSPEC = 0;
constexpr u16 RTA_DST = 1;
constexpr u16 RTA_SRC = 2;
constexpr u16 RTA_IIF = 3;
constexpr u16 RTA_OIF = 4;
constexpr u16 RTA_GATEWAY = 5;
constexpr u16 RTA_PRIORITY = 6;
constexpr u16 RTA_PREFSRC = 7;
constexpr u16 RTA_METRICS = 8;		// nested RTAX_* u32 values
constexpr u16 RTA_MULTIPATH = 9;	// a run of rtnexthop records
constexpr u16 RTA_PROTOINFO = 10;
constexpr u16 RTA_FLOW = 11;
constexpr u16 RTA_CACHEINFO = 12;
constexpr u16 RTA_SESSION = 13;
constexpr u16 RTA_MP_ALGO = 14;
constexpr u16 RTA_TABLE = 15;
constexpr u16 RTA_MARK = 16;
constexpr u16 RTA_MFC_STATS = 17;
constexpr u16 RTA_MAX = 17;

// Route types.
constexpr u8 RTN_UNSPEC = 0;
constexpr u8 RTN_UNICAST = 1;		// a gateway or direct route
constexpr u8 RTN_LOCAL = 2;		// an address of this host
constexpr u8 RTN_BROADCAST = 3;
constexpr u8 RTN_ANYCAST = 4;
constexpr u8 RTN_MULTICAST = 5;
constexpr u8 RTN_BLACKHOLE = 6;		// dropped silently
constexpr u8 RTN_UNREACHABLE = 7;
constexpr u8 RTN_PROHIBIT = 8;
constexpr u8 RTN_THROW = 9;		// go on with the next rule
constexpr u8 RTN_NAT = 10;
constexpr u8 RTN_XRESOLVE = 11;
constexpr u8 RTN_POLICY_FAILED = 12;
constexpr u8 RTN_MAX = 12;

// Route scopes: how far a destination is.
constexpr u8 RT_SCOPE_UNIVERSE = 0;
constexpr u8 RT_SCOPE_SITE = 200;
constexpr u8 RT_SCOPE_LINK = 253;
constexpr u8 RT_SCOPE_HOST = 254;
constexpr u8 RT_SCOPE_NOWHERE = 255;

// Table ids.
constexpr u32 RT_TABLE_UNSPEC = 0;
constexpr u32 RT_TABLE_COMPAT = 252;	// in rtm_table when the id is above 255
constexpr u32 RT_TABLE_DEFAULT = 253;
constexpr u32 RT_TABLE_MAIN = 254;
constexpr u32 RT_TABLE_LOCAL = 255;

// Who installed a route.
constexpr u8 RTPROT_UNSPEC = 0;
constexpr u8 RTPROT_REDIRECT = 1;
constexpr u8 RTPROT_KERNEL = 2;		// the kernel, for an interface address
constexpr u8 RTPROT_BOOT = 3;		// the route ioctls
constexpr u8 RTPROT_STATIC = 4;
constexpr u8 RTPROT_RA = 9;		// a router advertisement
constexpr u8 RTPROT_MROUTED = 17;	// a multicast-routing daemon's entry

// The rtm_family of multicast routes and (IPv4's) their policy rules, beside the address
// families.
constexpr u8 RTNL_FAMILY_IPMR = 128;
constexpr u8 RTNL_FAMILY_IP6MR = 129;

// rtm_flags above the nexthop byte.
constexpr unsigned RTM_F_NOTIFY = 0x100;
constexpr unsigned RTM_F_CLONED = 0x200;	// asks for the route cache, which is not kept
constexpr unsigned RTM_F_EQUALIZE = 0x400;
constexpr unsigned RTM_F_PREFIX = 0x800;
// Set in a route query's answer when the packet would draw a redirect.
constexpr unsigned RTM_F_REDIRECT_ASKED = 0x01000000;

// One nexthop of RTA_MULTIPATH, followed by its own RTA_GATEWAY and RTA_FLOW attributes.
struct rtnexthop {
	u16 rtnh_len;		// the record with its attributes
	u8 rtnh_flags;		// RTNH_F_*
	u8 rtnh_hops;		// weight - 1
	int rtnh_ifindex;
};
static_assert(sizeof(rtnexthop) == 8);
static_assert(__builtin_offsetof(rtnexthop, rtnh_ifindex) == 4);

// The header of RTM_NEWNDUSEROPT, followed by the options (opts_len bytes) and attributes.
struct nduseroptmsg {
	u8 family;
	u8 pad1;
	u16 opts_len;
	s32 ifindex;
	u8 icmp_type;
	u8 icmp_code;
	u16 pad2;
	u32 pad3;
};
static_assert(sizeof(nduseroptmsg) == 16);
constexpr u16 NDUSEROPT_SRCADDR = 1;	// the advertising router's address

// RTA_MFC_STATS of a multicast route.
struct rta_mfc_stats {
	u64 mfcs_packets;
	u64 mfcs_bytes;
	u64 mfcs_wrong_if;
};
static_assert(sizeof(rta_mfc_stats) == 24);

constexpr u8 RTNH_F_DEAD = 0x1;
constexpr u8 RTNH_F_PERVASIVE = 0x2;
constexpr u8 RTNH_F_ONLINK = 0x4;

// Route metrics (RTA_METRICS members).
constexpr u16 RTAX_UNSPEC = 0;
constexpr u16 RTAX_LOCK = 1;
constexpr u16 RTAX_MTU = 2;
constexpr u16 RTAX_WINDOW = 3;
constexpr u16 RTAX_RTT = 4;
constexpr u16 RTAX_RTTVAR = 5;
constexpr u16 RTAX_SSTHRESH = 6;
constexpr u16 RTAX_CWND = 7;
constexpr u16 RTAX_ADVMSS = 8;
constexpr u16 RTAX_REORDERING = 9;
constexpr u16 RTAX_HOPLIMIT = 10;
constexpr u16 RTAX_INITCWND = 11;
constexpr u16 RTAX_FEATURES = 12;
constexpr u16 RTAX_RTO_MIN = 13;
constexpr u16 RTAX_INITRWND = 14;
constexpr u16 RTAX_QUICKACK = 15;
constexpr unsigned RTAX_MAX = RTAX_QUICKACK;

// An RTAX_FEATURES bit: every IPv6 packet of the route is fragmented.
constexpr u32 RTAX_FEATURE_ALLFRAG = 0x8;

// RTA_CACHEINFO of a route entry.
struct rta_cacheinfo {
	u32 rta_clntref;
	u32 rta_lastuse;	// clock ticks since the last use
	int rta_expires;	// clock ticks left, 0: none
	u32 rta_error;
	u32 rta_used;
	u32 rta_id;
	u32 rta_ts;
	u32 rta_tsage;
};
static_assert(sizeof(rta_cacheinfo) == 32);

} // namespace kernel

// The user-space layouts of IPv6 address configuration beyond the address messages: the
// prefix messages of router advertisements, the address-label messages and the address
// ioctls' argument.
#pragma once

#include <kernel/types.h>
#include <uapi/net/ipv6.h>

namespace kernel {

constexpr u16 RTM_GETMULTICAST = 58;
constexpr u16 RTM_GETANYCAST = 62;
constexpr u16 RTM_NEWPREFIX = 52;
constexpr u16 RTM_NEWADDRLABEL = 72;
constexpr u16 RTM_DELADDRLABEL = 73;
constexpr u16 RTM_GETADDRLABEL = 74;

constexpr unsigned SIOCDIFADDR = 0x8936;

constexpr unsigned RTNLGRP_IPV6_IFINFO = 12;
constexpr unsigned RTNLGRP_IPV6_PREFIX = 18;

// RTM_NEWPREFIX: the prefix of a received Prefix Information option.
struct prefixmsg {
	u8 prefix_family;
	u8 prefix_pad1;
	u16 prefix_pad2;
	s32 prefix_ifindex;
	u8 prefix_type;
	u8 prefix_len;
	u8 prefix_flags;
	u8 prefix_pad3;
};
static_assert(sizeof(prefixmsg) == 12);

enum : u16 {
	PREFIX_UNSPEC = 0,
	PREFIX_ADDRESS = 1,
	PREFIX_CACHEINFO = 2,
};
constexpr u16 PREFIX_MAX = PREFIX_CACHEINFO;

constexpr u8 IF_PREFIX_ONLINK = 0x01;
constexpr u8 IF_PREFIX_AUTOCONF = 0x02;

struct prefix_cacheinfo {
	u32 preferred_time;
	u32 valid_time;
};
static_assert(sizeof(prefix_cacheinfo) == 8);

// RTM_{NEW,DEL,GET}ADDRLABEL.
struct addrlabel_msg_header {
	u8 ifal_family;
	u8 __ifal_reserved;
	u8 ifal_prefixlen;
	u8 ifal_flags;
	u32 ifal_index;
	u32 ifal_seq;
};
static_assert(sizeof(addrlabel_msg_header) == 12);

enum : u16 {
	IFAL_ADDRESS = 1,
	IFAL_LABEL = 2,
};
constexpr u16 IFAL_MAX = IFAL_LABEL;

// The IPv6 part of link messages (nested in IFLA_PROTINFO and IFLA_AF_SPEC).
enum : u16 {
	IFLA_INET6_UNSPEC = 0,
	IFLA_INET6_FLAGS = 1,
	IFLA_INET6_CONF = 2,
	IFLA_INET6_STATS = 3,
	IFLA_INET6_MCAST = 4,
	IFLA_INET6_CACHEINFO = 5,
	IFLA_INET6_ICMP6STATS = 6,
	IFLA_INET6_TOKEN = 7,
	IFLA_INET6_ADDR_GEN_MODE = 8,
};
constexpr u16 IFLA_INET6_MAX = IFLA_INET6_ADDR_GEN_MODE;
constexpr unsigned DEVCONF_MAX = 34;

struct ifla_cacheinfo {
	u32 max_reasm_len;
	u32 tstamp;		// hundredths of a second since start-up
	u32 reachable_time;	// ms
	u32 retrans_time;	// ms
};
static_assert(sizeof(ifla_cacheinfo) == 16);

// SIOCSIFADDR / SIOCDIFADDR / SIOCSIFDSTADDR on an IPv6 socket.
struct in6_ifreq {
	in6_addr ifr6_addr;
	u32 ifr6_prefixlen;
	s32 ifr6_ifindex;
};
static_assert(sizeof(in6_ifreq) == 24);

} // namespace kernel

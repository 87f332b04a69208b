// Interface address messages of routing netlink (RTM_NEWADDR, RTM_DELADDR, RTM_GETADDR): the
// 8-byte header, the attribute numbers, the flag bits and the lifetime record, and the
// multicast group IPv4 address changes go to.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct ifaddrmsg {
	u8 ifa_family;
	u8 ifa_prefixlen;
	u8 ifa_flags;		// the low 8 bits of the address flags (IFA_FLAGS holds all)
	u8 ifa_scope;
	u32 ifa_index;
};
static_assert(sizeof(ifaddrmsg) == 8);
static_assert(__builtin_offsetof(ifaddrmsg, ifa_scope) == 3);
static_assert(__builtin_offsetof(ifaddrmsg, ifa_index) == 4);

// Attributes.
enum : u16 {
	IFA_UNSPEC = 0,
	IFA_ADDRESS = 1,	// the peer address (the local one where there is no peer)
	IFA_LOCAL = 2,
	IFA_LABEL = 3,		// string, at most 15 bytes
	IFA_BROADCAST = 4,
	IFA_ANYCAST = 5,
	IFA_CACHEINFO = 6,	// ifa_cacheinfo
	IFA_MULTICAST = 7,
	IFA_FLAGS = 8,		// all 32 flag bits
};
constexpr u16 IFA_MAX = IFA_FLAGS;

// Address flags (IFA_F_SECONDARY is IFA_F_TEMPORARY's bit, which IPv4 uses).
constexpr u32 IFA_F_SECONDARY = 0x01;
constexpr u32 IFA_F_TEMPORARY = 0x01;
constexpr u32 IFA_F_NODAD = 0x02;
constexpr u32 IFA_F_OPTIMISTIC = 0x04;
constexpr u32 IFA_F_DADFAILED = 0x08;
constexpr u32 IFA_F_HOMEADDRESS = 0x10;
constexpr u32 IFA_F_DEPRECATED = 0x20;
constexpr u32 IFA_F_TENTATIVE = 0x40;
constexpr u32 IFA_F_PERMANENT = 0x80;
constexpr u32 IFA_F_MANAGETEMPADDR = 0x100;
constexpr u32 IFA_F_NOPREFIXROUTE = 0x200;

// IFA_CACHEINFO: lifetimes in seconds (0xffffffff infinite), stamps in hundredths of a
// second since start-up.
struct ifa_cacheinfo {
	u32 ifa_prefered;
	u32 ifa_valid;
	u32 cstamp;
	u32 tstamp;
};
static_assert(sizeof(ifa_cacheinfo) == 16);
constexpr u32 INFINITY_LIFE_TIME = 0xFFFFFFFF;

// The multicast group of IPv4 address messages.
constexpr unsigned RTNLGRP_IPV4_IFADDR = 5;
// The multicast group of IPv6 address messages.
constexpr unsigned RTNLGRP_IPV6_IFADDR = 9;

} // namespace kernel

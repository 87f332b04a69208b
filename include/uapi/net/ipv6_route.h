// IPv6 routes as user space sees them: the route flags of /proc/net/ipv6_route and of the
// route ioctls (those shared with IPv4 come from route.h), and the ioctls' record.
#pragma once

#include <kernel/types.h>
#include <uapi/net/ipv6.h>
#include <uapi/net/route.h>

namespace kernel {

constexpr u32 RTF_DYNAMIC = 0x00000010;		// made by a redirect
constexpr u32 RTF_MODIFIED = 0x00000020;	// path MTU learned
constexpr u32 RTF_DEFAULT = 0x00010000;		// a default router (router discovery)
constexpr u32 RTF_ADDRCONF = 0x00040000;	// made by address configuration
constexpr u32 RTF_PREFIX_RT = 0x00080000;	// an on-link prefix
constexpr u32 RTF_ANYCAST = 0x00100000;
constexpr u32 RTF_NONEXTHOP = 0x00200000;
constexpr u32 RTF_EXPIRES = 0x00400000;
constexpr u32 RTF_ROUTEINFO = 0x00800000;
constexpr u32 RTF_CACHE = 0x01000000;		// a clone for one destination
constexpr u32 RTF_PREF_MASK = 0x18000000;	// the router preference
constexpr unsigned RTF_PREF_SHIFT = 27;
constexpr u32 RTF_LOCAL = 0x80000000;

// The record of the IPv6 route ioctls (SIOCADDRT, SIOCDELRT on a PF_INET6 socket).
struct in6_rtmsg {
	in6_addr rtmsg_dst;
	in6_addr rtmsg_src;
	in6_addr rtmsg_gateway;
	u32 rtmsg_type;		// ignored
	u16 rtmsg_dst_len;
	u16 rtmsg_src_len;
	u32 rtmsg_metric;
	u32 rtmsg_info;		// the expiry, in clock ticks
	u32 rtmsg_flags;
	int rtmsg_ifindex;
};
static_assert(sizeof(in6_rtmsg) == 72);
static_assert(__builtin_offsetof(in6_rtmsg, rtmsg_type) == 48);
static_assert(__builtin_offsetof(in6_rtmsg, rtmsg_dst_len) == 52);
static_assert(__builtin_offsetof(in6_rtmsg, rtmsg_metric) == 56);
static_assert(__builtin_offsetof(in6_rtmsg, rtmsg_flags) == 64);
static_assert(__builtin_offsetof(in6_rtmsg, rtmsg_ifindex) == 68);

} // namespace kernel

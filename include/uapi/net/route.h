// The record of the route ioctls (SIOCADDRT, SIOCDELRT) in the o32 layout: pointers and
// longs are 32 bits. Addresses are socket addresses; the flags are also the flags column of
// /proc/net/route.
#pragma once

#include <kernel/types.h>
#include <uapi/net/socket.h>

namespace kernel {

struct rtentry {
	u32 rt_pad1;
	sockaddr rt_dst;
	sockaddr rt_gateway;
	sockaddr rt_genmask;	// the netmask; family 0 with address 0 for a default route
	u16 rt_flags;		// RTF_*
	s16 rt_pad2;
	u32 rt_pad3;
	u32 rt_pad4;		// a user pointer, unused
	s16 rt_metric;		// priority + 1; 0 for priority 0
	u32 rt_dev;		// user pointer to the device name, or 0
	u32 rt_mtu;
	u32 rt_window;
	u16 rt_irtt;		// initial round-trip time
};
static_assert(sizeof(rtentry) == 84);
static_assert(__builtin_offsetof(rtentry, rt_dst) == 4);
static_assert(__builtin_offsetof(rtentry, rt_gateway) == 20);
static_assert(__builtin_offsetof(rtentry, rt_genmask) == 36);
static_assert(__builtin_offsetof(rtentry, rt_flags) == 52);
static_assert(__builtin_offsetof(rtentry, rt_metric) == 64);
static_assert(__builtin_offsetof(rtentry, rt_dev) == 68);
static_assert(__builtin_offsetof(rtentry, rt_mtu) == 72);
static_assert(__builtin_offsetof(rtentry, rt_irtt) == 80);

constexpr u16 RTF_UP = 0x0001;
constexpr u16 RTF_GATEWAY = 0x0002;
constexpr u16 RTF_HOST = 0x0004;	// a /32
constexpr u16 RTF_MTU = 0x0040;
constexpr u16 RTF_WINDOW = 0x0080;
constexpr u16 RTF_IRTT = 0x0100;
constexpr u16 RTF_REJECT = 0x0200;	// an unreachable route

} // namespace kernel

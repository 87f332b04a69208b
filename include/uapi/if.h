// Network interfaces as user space names and sees them: the name length, the interface
// flags of SIOCGIFFLAGS and link messages, and the operational states (RFC 2863).
#pragma once

#include <kernel/types.h>

namespace kernel {

constexpr unsigned IFNAMSIZ = 16;

constexpr unsigned IFF_UP = 0x1;
constexpr unsigned IFF_BROADCAST = 0x2;
constexpr unsigned IFF_DEBUG = 0x4;
constexpr unsigned IFF_LOOPBACK = 0x8;
constexpr unsigned IFF_POINTOPOINT = 0x10;
constexpr unsigned IFF_NOTRAILERS = 0x20;
constexpr unsigned IFF_RUNNING = 0x40;
constexpr unsigned IFF_NOARP = 0x80;
constexpr unsigned IFF_PROMISC = 0x100;
constexpr unsigned IFF_ALLMULTI = 0x200;
constexpr unsigned IFF_MASTER = 0x400;
constexpr unsigned IFF_SLAVE = 0x800;
constexpr unsigned IFF_MULTICAST = 0x1000;
constexpr unsigned IFF_PORTSEL = 0x2000;
constexpr unsigned IFF_AUTOMEDIA = 0x4000;
constexpr unsigned IFF_DYNAMIC = 0x8000;
constexpr unsigned IFF_LOWER_UP = 0x10000;
constexpr unsigned IFF_DORMANT = 0x20000;
constexpr unsigned IFF_ECHO = 0x40000;

enum : u8 {
	IF_OPER_UNKNOWN = 0,
	IF_OPER_NOTPRESENT = 1,
	IF_OPER_DOWN = 2,
	IF_OPER_LOWERLAYERDOWN = 3,
	IF_OPER_TESTING = 4,
	IF_OPER_DORMANT = 5,
	IF_OPER_UP = 6,
};

} // namespace kernel

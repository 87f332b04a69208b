// Network interfaces as user space names and sees them: the name length, the interface
// flags of SIOCGIFFLAGS and link messages, the operational states (RFC 2863), link modes,
// and the records of the interface ioctls (ifreq, ifmap, ifconf).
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

enum : u8 {
	IF_LINK_MODE_DEFAULT = 0,
	IF_LINK_MODE_DORMANT = 1,
};

// The device resources of SIOCGIFMAP and SIOCSIFMAP.
struct ifmap {
	u32 mem_start;
	u32 mem_end;
	u16 base_addr;
	u8 irq;
	u8 dma;
	u8 port;
	u8 pad[3];
};
static_assert(sizeof(ifmap) == 16 && __builtin_offsetof(ifmap, base_addr) == 8 &&
	      __builtin_offsetof(ifmap, port) == 12);

// One interface request: a name (NUL within 16 bytes) and a value read by command.
struct ifreq {
	char ifr_name[IFNAMSIZ];
	union {
		struct {
			u16 sa_family;
			char sa_data[14];
		} ifr_addr;		// hardware, broadcast or multicast address
		s16 ifr_flags;
		int ifr_ivalue;		// index, metric, MTU, queue length
		char ifr_newname[IFNAMSIZ];
		ifmap ifr_map;
		u32 ifr_data;		// a user pointer
	};
};
static_assert(sizeof(ifreq) == 32 && __builtin_offsetof(ifreq, ifr_flags) == 16);

// SIOCGIFCONF: the buffer's length and its user address.
struct ifconf {
	int ifc_len;
	u32 ifc_buf;
};
static_assert(sizeof(ifconf) == 8);

// SIOCSHWTSTAMP's record, addressed by ifr_data.
struct hwtstamp_config {
	int flags;
	int tx_type;
	int rx_filter;
};
static_assert(sizeof(hwtstamp_config) == 12);

} // namespace kernel

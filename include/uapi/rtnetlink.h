// Routing netlink (netlink protocol 0) as user space speaks it: the message types, the
// multicast groups, and the link message header that heads types 16 to 19.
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
constexpr u16 RTM_MAX = 87;
constexpr unsigned RTM_NR_MSGTYPES = RTM_MAX + 1 - RTM_BASE;

// Multicast groups (numbered from 1).
constexpr unsigned RTNLGRP_NONE = 0;
constexpr unsigned RTNLGRP_LINK = 1;
constexpr unsigned RTNLGRP_NEIGH = 3;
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

} // namespace kernel

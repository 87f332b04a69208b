// IGMP (RFC 1112, 2236, 3376) as it travels and as raw IGMP sockets see it: the message
// types, the record types of IGMPv3 reports and the groups the protocol itself uses.
#pragma once

#include <kernel/types.h>

namespace kernel {

// Message types.
enum : u8 {
	IGMP_HOST_MEMBERSHIP_QUERY = 0x11,
	IGMP_HOST_MEMBERSHIP_REPORT = 0x12,	// IGMPv1
	IGMPV2_HOST_MEMBERSHIP_REPORT = 0x16,
	IGMP_HOST_LEAVE_MESSAGE = 0x17,
	IGMPV3_HOST_MEMBERSHIP_REPORT = 0x22,
};

// The record types of an IGMPv3 report.
enum : u8 {
	IGMPV3_MODE_IS_INCLUDE = 1,
	IGMPV3_MODE_IS_EXCLUDE = 2,
	IGMPV3_CHANGE_TO_INCLUDE = 3,
	IGMPV3_CHANGE_TO_EXCLUDE = 4,
	IGMPV3_ALLOW_NEW_SOURCES = 5,
	IGMPV3_BLOCK_OLD_SOURCES = 6,
};

// The protocol's groups, as their addresses lie in memory (network order, read by the
// board's little-endian loads).
constexpr u32 IGMP_ALL_HOSTS = 0x010000e0;	// 224.0.0.1
constexpr u32 IGMP_ALL_ROUTERS = 0x020000e0;	// 224.0.0.2
constexpr u32 IGMPV3_ALL_ROUTERS = 0x160000e0;	// 224.0.0.22

} // namespace kernel

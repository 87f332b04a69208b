// ICMPv6 (RFC 4443) as it travels and as raw ICMPv6 sockets see it: the message header, the
// message types, the codes of the error types, and the record types of MLDv2 reports.
#pragma once

#include <kernel/types.h>

namespace kernel {

// The 8-byte header (network order); the last 4 bytes depend on the type.
struct icmp6hdr {
	u8 type;
	u8 code;
	u16 checksum;
	union {
		u32 word;		// MTU, pointer, or 0
		struct {
			u16 identifier;
			u16 sequence;
		} echo;
	} un;
};
static_assert(sizeof(icmp6hdr) == 8);
static_assert(__builtin_offsetof(icmp6hdr, un) == 4);

// Types.
constexpr u8 ICMPV6_DEST_UNREACH = 1;
constexpr u8 ICMPV6_PKT_TOOBIG = 2;
constexpr u8 ICMPV6_TIME_EXCEED = 3;
constexpr u8 ICMPV6_PARAMPROB = 4;
constexpr u8 ICMPV6_ECHO_REQUEST = 128;
constexpr u8 ICMPV6_ECHO_REPLY = 129;
constexpr u8 ICMPV6_MGM_QUERY = 130;		// MLD query
constexpr u8 ICMPV6_MGM_REPORT = 131;		// MLDv1 report
constexpr u8 ICMPV6_MGM_REDUCTION = 132;	// MLDv1 done
constexpr u8 ICMPV6_ROUTER_SOLICIT = 133;
constexpr u8 ICMPV6_ROUTER_ADVERT = 134;
constexpr u8 ICMPV6_NEIGH_SOLICIT = 135;
constexpr u8 ICMPV6_NEIGH_ADVERT = 136;
constexpr u8 ICMPV6_REDIRECT = 137;
constexpr u8 ICMPV6_NI_QUERY = 139;
constexpr u8 ICMPV6_NI_REPLY = 140;
constexpr u8 ICMPV6_MLD2_REPORT = 143;
constexpr u8 ICMPV6_DHAAD_REQUEST = 144;
constexpr u8 ICMPV6_MOBILE_PREFIX_ADV = 147;

// Types with this bit are informational, the others errors.
constexpr u8 ICMPV6_INFOMSG_MASK = 0x80;

// Destination Unreachable codes.
constexpr u8 ICMPV6_NOROUTE = 0;
constexpr u8 ICMPV6_ADM_PROHIBITED = 1;
constexpr u8 ICMPV6_NOT_NEIGHBOUR = 2;
constexpr u8 ICMPV6_ADDR_UNREACH = 3;
constexpr u8 ICMPV6_PORT_UNREACH = 4;
constexpr u8 ICMPV6_POLICY_FAIL = 5;
constexpr u8 ICMPV6_REJECT_ROUTE = 6;

// Time Exceeded codes.
constexpr u8 ICMPV6_EXC_HOPLIMIT = 0;
constexpr u8 ICMPV6_EXC_FRAGTIME = 1;

// Parameter Problem codes.
constexpr u8 ICMPV6_HDR_FIELD = 0;
constexpr u8 ICMPV6_UNK_NEXTHDR = 1;
constexpr u8 ICMPV6_UNK_OPTION = 2;

// The record types of an MLDv2 report (RFC 3810).
enum : u8 {
	MLD2_MODE_IS_INCLUDE = 1,
	MLD2_MODE_IS_EXCLUDE = 2,
	MLD2_CHANGE_TO_INCLUDE = 3,
	MLD2_CHANGE_TO_EXCLUDE = 4,
	MLD2_ALLOW_NEW_SOURCES = 5,
	MLD2_BLOCK_OLD_SOURCES = 6,
};

} // namespace kernel

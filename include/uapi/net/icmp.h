// ICMP for IPv4 (RFC 792) as it travels: the message header, the message types and the codes
// of the error types.
#pragma once

#include <kernel/types.h>

namespace kernel {

// The 8-byte header (network order); the last 4 bytes depend on the type.
struct icmphdr {
	u8 type;
	u8 code;
	u16 checksum;		// the Internet checksum over the whole message
	union {
		struct {
			u16 id;
			u16 sequence;
		} echo;		// Echo, Timestamp and their replies
		u32 gateway;	// Redirect
		struct {
			u16 unused;
			u16 mtu;
		} frag;		// Destination Unreachable, fragmentation needed
		u8 pointer;	// Parameter Problem
	} un;
};
static_assert(sizeof(icmphdr) == 8 && __builtin_offsetof(icmphdr, un) == 4);

// Types.
constexpr u8 ICMP_ECHOREPLY = 0;
constexpr u8 ICMP_DEST_UNREACH = 3;
constexpr u8 ICMP_SOURCE_QUENCH = 4;
constexpr u8 ICMP_REDIRECT = 5;
constexpr u8 ICMP_ECHO = 8;
constexpr u8 ICMP_TIME_EXCEEDED = 11;
constexpr u8 ICMP_PARAMETERPROB = 12;
constexpr u8 ICMP_TIMESTAMP = 13;
constexpr u8 ICMP_TIMESTAMPREPLY = 14;
constexpr u8 ICMP_INFO_REQUEST = 15;
constexpr u8 ICMP_INFO_REPLY = 16;
constexpr u8 ICMP_ADDRESS = 17;
constexpr u8 ICMP_ADDRESSREPLY = 18;
constexpr u8 NR_ICMP_TYPES = 18;	// the highest known type

// Destination Unreachable codes.
constexpr u8 ICMP_NET_UNREACH = 0;
constexpr u8 ICMP_HOST_UNREACH = 1;
constexpr u8 ICMP_PROT_UNREACH = 2;
constexpr u8 ICMP_PORT_UNREACH = 3;
constexpr u8 ICMP_FRAG_NEEDED = 4;
constexpr u8 ICMP_SR_FAILED = 5;
constexpr u8 ICMP_NET_UNKNOWN = 6;
constexpr u8 ICMP_HOST_UNKNOWN = 7;
constexpr u8 ICMP_HOST_ISOLATED = 8;
constexpr u8 ICMP_NET_ANO = 9;
constexpr u8 ICMP_HOST_ANO = 10;
constexpr u8 ICMP_NET_UNR_TOS = 11;
constexpr u8 ICMP_HOST_UNR_TOS = 12;
constexpr u8 ICMP_PKT_FILTERED = 13;
constexpr u8 ICMP_PREC_VIOLATION = 14;
constexpr u8 ICMP_PREC_CUTOFF = 15;
constexpr u8 NR_ICMP_UNREACH = 15;

// Redirect codes.
constexpr u8 ICMP_REDIR_NET = 0;
constexpr u8 ICMP_REDIR_HOST = 1;
constexpr u8 ICMP_REDIR_NETTOS = 2;
constexpr u8 ICMP_REDIR_HOSTTOS = 3;

// The SOL_RAW option of raw ICMP sockets: bit n of the filter set keeps type n (0-31) away.
constexpr int ICMP_FILTER = 1;
struct icmp_filter {
	u32 data;
};
static_assert(sizeof(icmp_filter) == 4);

// Time Exceeded codes.
constexpr u8 ICMP_EXC_TTL = 0;
constexpr u8 ICMP_EXC_FRAGTIME = 1;

} // namespace kernel

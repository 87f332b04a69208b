// The IPv4 header (RFC 791) and its option numbers, as they are on the wire.
#pragma once

#include <kernel/types.h>

namespace kernel {

constexpr unsigned IPVERSION = 4;
constexpr unsigned MAXTTL = 255;
constexpr unsigned IPDEFTTL = 64;

// The header; multi-byte fields are in network order. The version sits in the high nibble
// of the first byte, which on this little-endian processor is the second bit-field.
struct iphdr {
	u8 ihl : 4;		// header length in 32-bit words
	u8 version : 4;
	u8 tos;
	u16 tot_len;
	u16 id;
	u16 frag_off;		// flags and fragment offset in 8-byte units
	u8 ttl;
	u8 protocol;
	u16 check;
	u32 saddr;
	u32 daddr;
};
static_assert(sizeof(iphdr) == 20);
static_assert(__builtin_offsetof(iphdr, tot_len) == 2);
static_assert(__builtin_offsetof(iphdr, check) == 10);
static_assert(__builtin_offsetof(iphdr, daddr) == 16);

// frag_off, host order.
constexpr u16 IP_CE = 0x8000;		// the reserved bit, "congestion"
constexpr u16 IP_DF = 0x4000;
constexpr u16 IP_MF = 0x2000;
constexpr u16 IP_OFFSET = 0x1fff;

// The ECN field, the two low bits of tos.
constexpr u8 INET_ECN_MASK = 3;

// ---- Options ----

constexpr unsigned MAX_IPOPTLEN = 40;

// Bit 7 of the type: copied into every fragment.
constexpr u8 IPOPT_COPY = 0x80;

enum : u8 {
	IPOPT_END = 0,
	IPOPT_NOOP = 1,
	IPOPT_RR = 7,
	IPOPT_TIMESTAMP = 68,
	IPOPT_SEC = 130,
	IPOPT_LSRR = 131,
	IPOPT_CIPSO = 134,
	IPOPT_SID = 136,
	IPOPT_SSRR = 137,
	IPOPT_RA = 148,
};

// Byte positions inside an option.
constexpr unsigned IPOPT_OPTVAL = 0;
constexpr unsigned IPOPT_OLEN = 1;
constexpr unsigned IPOPT_OFFSET = 2;
constexpr unsigned IPOPT_MINOFF = 4;	// the first pointer of a route

// The timestamp flag nibble.
enum : u8 {
	IPOPT_TS_TSONLY = 0,
	IPOPT_TS_TSANDADDR = 1,
	IPOPT_TS_PRESPEC = 3,
};

} // namespace kernel

// The key of route and policy lookups: a common part, then the part of the family that
// fills it. Keys are compared and hashed as arrays of 32-bit words over those two parts, so
// callers clear them before filling them (flow_key_ipv4_clear for IPv4) and the fields
// leave no gaps.
#pragma once

#include <kernel/types.h>

namespace kernel {

// Source and destination port, ICMP type and code, a GRE key or a mobility-header type.
union flow_transport {
	struct {
		u16 sport;	// network order
		u16 dport;
	} ports;
	struct {
		u8 type;
		u8 code;
	} icmp;
	u32 gre_key;
	u8 mh_type;
};
static_assert(sizeof(flow_transport) == 4);

struct flow_common {
	int oif;	// output interface index, 0 for any
	int iif;	// input interface index
	u32 mark;
	u8 tos;
	u8 scope;
	u8 proto;	// transport protocol
	u8 flags;	// the families'
	u32 secid;
};
static_assert(sizeof(flow_common) == 5 * 4);

// IPv4: source and destination adjacent, in the order of the IPv4 header. The common
// part's flags are the FLOWI_FLAG_* of route.h, its tos may carry RTO_ONLINK.
struct flow_ipv4 {
	u32 saddr;	// network order
	u32 daddr;
	flow_transport transport;
};
static_assert(sizeof(flow_ipv4) == 3 * 4);

struct flow_ipv6 {
	u8 daddr[16];
	u8 saddr[16];
	u32 flowlabel;	// network order
	flow_transport transport;
};
static_assert(sizeof(flow_ipv6) == 10 * 4);

struct flow_key {
	flow_common common;
	union {
		flow_ipv4 ip4;
		flow_ipv6 ip6;
	} u;
};
static_assert(__builtin_offsetof(flow_key, u) == sizeof(flow_common));
static_assert(sizeof(flow_key) == 15 * 4);

// Clears what an IPv4 key is made of: the common part and the IPv4 member, eight words
// stored in line, where clearing the whole key (the IPv6 member's size) is a call.
inline void
flow_key_ipv4_clear(flow_key *fl)
{
	fl->common = {};
	fl->u.ip4 = {};
}

// Clears a whole key in fifteen word stores in line, where "= {}" is a library call.
inline void
flow_key_clear(flow_key *fl)
{
	u32 *w = reinterpret_cast<u32 *>(fl);
#pragma clang loop unroll(full)
	for (unsigned i = 0; i < sizeof(flow_key) / 4; i++)
		w[i] = 0;
}

} // namespace kernel

// IPv6's shared vocabulary: address helpers, the classifier of addresses into type bits
// and scope, the packet state IPv6 keeps in a buffer's control area, and the header of a
// buffer. Addresses are in network order throughout.
#pragma once

#include <kernel/net/core/skbuff.h>
#include <kernel/types.h>
#include <lib/byteorder.h>
#include <uapi/net/ipv6.h>

namespace kernel {

// ---- Address types and scopes ----

// The type bits of __ipv6_addr_type, in the result's low 16 bits.
constexpr unsigned IPV6_ADDR_ANY = 0x0000;
constexpr unsigned IPV6_ADDR_UNICAST = 0x0001;
constexpr unsigned IPV6_ADDR_MULTICAST = 0x0002;
constexpr unsigned IPV6_ADDR_LOOPBACK = 0x0010;
constexpr unsigned IPV6_ADDR_LINKLOCAL = 0x0020;
constexpr unsigned IPV6_ADDR_SITELOCAL = 0x0040;
constexpr unsigned IPV6_ADDR_COMPATv4 = 0x0080;
constexpr unsigned IPV6_ADDR_SCOPE_MASK = 0x00f0;
constexpr unsigned IPV6_ADDR_MAPPED = 0x1000;

// Scopes, as in a multicast address's scope nibble; in the result's high 16 bits.
constexpr unsigned IPV6_ADDR_SCOPE_NODELOCAL = 0x01;
constexpr unsigned IPV6_ADDR_SCOPE_LINKLOCAL = 0x02;
constexpr unsigned IPV6_ADDR_SCOPE_SITELOCAL = 0x05;
constexpr unsigned IPV6_ADDR_SCOPE_ORGLOCAL = 0x08;
constexpr unsigned IPV6_ADDR_SCOPE_GLOBAL = 0x0e;

// Type bits | scope << 16.
[[nodiscard]] unsigned __ipv6_addr_type(const in6_addr *addr);

inline unsigned
ipv6_addr_type(const in6_addr *addr)
{
	return __ipv6_addr_type(addr) & 0xffff;
}

inline unsigned
ipv6_addr_scope(const in6_addr *addr)
{
	return __ipv6_addr_type(addr) >> 16;
}

// The scope nibble of a multicast address.
inline unsigned
ipv6_addr_mc_scope(const in6_addr *addr)
{
	return addr->s6_addr[1] & 0x0f;
}

// ---- Address helpers ----

inline bool
ipv6_addr_equal(const in6_addr *a, const in6_addr *b)
{
	return ((a->s6_addr32[0] ^ b->s6_addr32[0]) | (a->s6_addr32[1] ^ b->s6_addr32[1]) |
		(a->s6_addr32[2] ^ b->s6_addr32[2]) | (a->s6_addr32[3] ^ b->s6_addr32[3])) == 0;
}

inline bool
ipv6_addr_any(const in6_addr *a)
{
	return (a->s6_addr32[0] | a->s6_addr32[1] | a->s6_addr32[2] | a->s6_addr32[3]) == 0;
}

inline bool
ipv6_addr_loopback(const in6_addr *a)
{
	return (a->s6_addr32[0] | a->s6_addr32[1] | a->s6_addr32[2] |
		(a->s6_addr32[3] ^ cpu_to_be32(1))) == 0;
}

inline bool
ipv6_addr_is_multicast(const in6_addr *a)
{
	return a->s6_addr[0] == 0xff;
}

inline bool
ipv6_addr_v4mapped(const in6_addr *a)
{
	return (a->s6_addr32[0] | a->s6_addr32[1] | (a->s6_addr32[2] ^ cpu_to_be32(0x0000ffff))) ==
	       0;
}

// fe80::/10
inline bool
ipv6_addr_is_linklocal(const in6_addr *a)
{
	return (a->s6_addr32[0] & cpu_to_be32(0xffc00000)) == cpu_to_be32(0xfe800000);
}

// ff02::1, ff02::2
inline bool
ipv6_addr_is_ll_all_nodes(const in6_addr *a)
{
	return ((a->s6_addr32[0] ^ cpu_to_be32(0xff020000)) | a->s6_addr32[1] | a->s6_addr32[2] |
		(a->s6_addr32[3] ^ cpu_to_be32(1))) == 0;
}

inline bool
ipv6_addr_is_ll_all_routers(const in6_addr *a)
{
	return ((a->s6_addr32[0] ^ cpu_to_be32(0xff020000)) | a->s6_addr32[1] | a->s6_addr32[2] |
		(a->s6_addr32[3] ^ cpu_to_be32(2))) == 0;
}

// ff02::1:ff00:0/104, the solicited-node groups.
inline bool
ipv6_addr_is_solict_mult(const in6_addr *a)
{
	return ((a->s6_addr32[0] ^ cpu_to_be32(0xff020000)) | a->s6_addr32[1] |
		(a->s6_addr32[2] ^ cpu_to_be32(1)) | (a->s6_addr[12] ^ 0xff)) == 0;
}

inline void
ipv6_addr_set(in6_addr *a, u32 w0, u32 w1, u32 w2, u32 w3)
{
	a->s6_addr32[0] = w0;
	a->s6_addr32[1] = w1;
	a->s6_addr32[2] = w2;
	a->s6_addr32[3] = w3;
}

// ::ffff:a.b.c.d of an IPv4 address in network order.
inline void
ipv6_addr_set_v4mapped(u32 addr, in6_addr *a)
{
	ipv6_addr_set(a, 0, 0, cpu_to_be32(0x0000ffff), addr);
}

// memcmp order: < 0, 0, > 0.
[[nodiscard]] int ipv6_addr_cmp(const in6_addr *a, const in6_addr *b);

// The first plen bits of a and b agree (plen 0 to 128).
[[nodiscard]] bool ipv6_prefix_equal(const in6_addr *a, const in6_addr *b, unsigned plen);

// to = the first plen bits of from, the rest cleared.
void ipv6_addr_prefix(in6_addr *to, const in6_addr *from, unsigned plen);

// The index of the first bit, counting from 0 at the top, where a and b differ within the
// first len bytes; len * 8 when they agree there.
[[nodiscard]] unsigned ipv6_addr_diff(const void *a, const void *b, unsigned len);

// ---- The buffer's header ----

inline ipv6hdr *
ipv6_hdr(const sk_buff *skb)
{
	return reinterpret_cast<ipv6hdr *>(skb->head + skb->l3_off);
}

// The traffic class of a header.
inline u8
ipv6_get_dsfield(const ipv6hdr *h)
{
	return static_cast<u8>((h->priority << 4) | (h->flow_lbl[0] >> 4));
}

// The traffic class and flow label as one word in network order, the version masked off.
inline u32
ip6_flowinfo(const ipv6hdr *h)
{
	u32 word;
	__builtin_memcpy(&word, h, 4);
	return word & cpu_to_be32(0x0fffffff);
}

// Extension headers walked on receive and skipped by header searches.
[[nodiscard]] bool ipv6_ext_hdr(u8 nexthdr);

// ---- The packet state in the control area ----

// ipv6_packet_state::flags
constexpr u16 IP6SKB_XFRM_TRANSFORMED = 0x01;	// IPsec transformed it on output
constexpr u16 IP6SKB_FORWARDED = 0x02;	// forwarded by multicast routing
constexpr u16 IP6SKB_REROUTED = 0x04;	// post-routing does not run again
constexpr u16 IP6SKB_ROUTERALERT = 0x08;
constexpr u16 IP6SKB_FRAGMENTED = 0x10;	// reassembled, or a fragment header was skipped

// Cleared when a packet enters receive. Offsets count from the IPv6 header, 0 = absent.
struct ipv6_packet_state {
	s32 iif;		// arrival interface index
	u16 ra;			// the router-alert value, network order
	u16 hop;		// hop-by-hop header
	u16 dst0;		// destination options before a routing header
	u16 srcrt;		// routing header
	u16 dst1;		// destination options after a routing header
	u16 lastopt;		// the last option header processed
	u16 nhoff;		// the Next Header byte naming the header being processed
	u16 flags;
	u16 frag_max_size;	// largest fragment while reassembling, 0 = not reassembled
	u16 addr_sum;		// the addresses' folded sum, kept by local delivery; 0 = not kept
};
static_assert(sizeof(ipv6_packet_state) == 24);
static_assert(sizeof(ipv6_packet_state) <= sizeof(sk_buff::control_block));

inline ipv6_packet_state *
IP6CB(sk_buff *skb)
{
	return reinterpret_cast<ipv6_packet_state *>(skb->control_block);
}

} // namespace kernel

// Traffic selectors: whether a flow's addresses, ports, protocol and interface fall in one.
#include <kernel/net/core/flow.h>
#include <kernel/net/xfrm/xfrm.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <uapi/net/in.h>
#include <uapi/net/sockaddr.h>

namespace kernel {

namespace {

// Decides whether a flow falls in a selector by comparing leading address bits, then ports under
// masks, then protocol and interface. Ports come from xfrm_flow_ports, which turns each protocol's
// transport fields into one pair of 16-bit values in network order, so a single masked comparison
// serves them all. Nothing here takes a lock or keeps state; the caller must keep the flow and
// selector stable.
constexpr u8 PROTO_ICMPV6 = 58;
constexpr u8 PROTO_MH = 135;

u32
load_be32(const u8 *p)
{
	return static_cast<u32>(p[0]) << 24 | static_cast<u32>(p[1]) << 16 |
	       static_cast<u32>(p[2]) << 8 | p[3];
}

// Host byte order does not matter here because the words are only tested for equality; memcpy
// allows any alignment.
u32
load_word(const u8 *p)
{
	u32 w;
	memcpy(&w, p, 4);
	return w;
}

// The first prefixlen bits of two addresses in network order.
bool
prefix_equal(const u8 *a, const u8 *b, unsigned prefixlen)
{
	const unsigned words = prefixlen / 32;
	for (unsigned i = 0; i < words; i++)
		if (load_word(a + i * 4) != load_word(b + i * 4))
			return false;
	const unsigned bits = prefixlen % 32;
	// Returning here avoids a shift by 32, which is undefined, and for a full-length prefix a read
	// past the address.
	if (!bits)
		return true;
	// A length of 68 leaves 4 bits and the mask 0xf0000000, so third words starting 0xab and 0xa0
	// agree while 0xbb differs.
	const u32 mask = 0xffffffffu << (32 - bits);
	return ((load_be32(a + words * 4) ^ load_be32(b + words * 4)) & mask) == 0;
}

} // namespace

void
xfrm_flow_ports(const flow_transport &t, u8 proto, u16 *sport, u16 *dport)
{
	switch (proto) {
	case IPPROTO_TCP:
	case IPPROTO_UDP:
	case IPPROTO_UDPLITE:
	case IPPROTO_SCTP:
		*sport = t.ports.sport;
		*dport = t.ports.dport;
		return;
	case IPPROTO_ICMP:
	case PROTO_ICMPV6:
		*sport = cpu_to_be16(t.icmp.type);
		*dport = cpu_to_be16(t.icmp.code);
		return;
	case PROTO_MH:
		*sport = cpu_to_be16(t.mh_type);
		*dport = 0;
		return;
	// Key 0x12345678 gives sport 0x1234 and dport 0x5678.
	case IPPROTO_GRE: {
		const u32 key = be32_to_cpu(t.gre_key);
		*sport = cpu_to_be16(static_cast<u16>(key >> 16));
		*dport = cpu_to_be16(static_cast<u16>(key));
		return;
	}
	default:
		*sport = 0;
		*dport = 0;
	}
}

namespace {

bool
ports_and_rest_match(const xfrm_traffic_selector *sel, const flow_key *fl,
		     const flow_transport &t)
{
	u16 sport, dport;
	xfrm_flow_ports(t, fl->common.proto, &sport, &dport);
	// XOR leaves the differing bits and the mask picks those that count, so a zero mask accepts
	// any port.
	return !((dport ^ sel->dport) & sel->dport_mask) &&
	       !((sport ^ sel->sport) & sel->sport_mask) &&
	       (sel->proto == fl->common.proto || !sel->proto) &&
	       (sel->ifindex == fl->common.oif || !sel->ifindex);
}

} // namespace

bool
xfrm_addr_match(const xfrm_ip_address *a, const xfrm_ip_address *b, u8 prefixlen, u16 family)
{
	// Longer prefix lengths are clamped to the address size, which keeps the comparison inside the
	// address.
	if (family == AF_INET)
		return prefix_equal(a->bytes, b->bytes, prefixlen > 32 ? 32 : prefixlen);
	if (family == AF_INET6)
		return prefix_equal(a->bytes, b->bytes, prefixlen > 128 ? 128 : prefixlen);
	return false;
}

bool
xfrm_selector_matches_flow(const xfrm_traffic_selector *sel, const flow_key *fl, u16 family)
{
	if (family == AF_INET) {
		const flow_ipv4 &f = fl->u.ip4;
		return prefix_equal(reinterpret_cast<const u8 *>(&f.daddr), sel->daddr.bytes,
				    sel->prefixlen_d > 32 ? 32 : sel->prefixlen_d) &&
		       prefix_equal(reinterpret_cast<const u8 *>(&f.saddr), sel->saddr.bytes,
				    sel->prefixlen_s > 32 ? 32 : sel->prefixlen_s) &&
		       ports_and_rest_match(sel, fl, f.transport);
	}
	if (family == AF_INET6) {
		const flow_ipv6 &f = fl->u.ip6;
		return prefix_equal(f.daddr, sel->daddr.bytes,
				    sel->prefixlen_d > 128 ? 128 : sel->prefixlen_d) &&
		       prefix_equal(f.saddr, sel->saddr.bytes,
				    sel->prefixlen_s > 128 ? 128 : sel->prefixlen_s) &&
		       ports_and_rest_match(sel, fl, f.transport);
	}
	return false;
}

} // namespace kernel

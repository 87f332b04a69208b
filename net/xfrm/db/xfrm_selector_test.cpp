// Selectors against flows: address prefixes of both families, ports under their masks by
// protocol (ICMP type and code, GRE key halves), protocol and interface wildcards.
#include <kernel/ktest.h>
#include <kernel/net/core/flow.h>
#include <kernel/net/xfrm/xfrm.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <uapi/net/in.h>

namespace kernel {

namespace {

// Builds IPv4 and IPv6 selectors and flows by hand and checks the matcher's answer for each pair.
// The helpers take addresses and ports in host order and store them in network order, as the
// matcher expects. Fields a test leaves at zero act as wildcards, so each selector constrains only
// what its cases are about.
xfrm_traffic_selector
v4_selector(u32 dst, u8 dlen, u32 src, u8 slen)
{
	xfrm_traffic_selector sel{};
	sel.family = 2;
	sel.daddr.a4 = cpu_to_be32(dst);
	sel.prefixlen_d = dlen;
	sel.saddr.a4 = cpu_to_be32(src);
	sel.prefixlen_s = slen;
	return sel;
}

// The transport word is copied in as raw bytes, so callers must pass it already in packet layout,
// as ports() and icmp() return it. The outgoing interface is left for the caller to set.
flow_key
v4_flow(u32 dst, u32 src, u8 proto, u32 transport)
{
	flow_key fl;
	flow_key_ipv4_clear(&fl);
	fl.u.ip4.daddr = cpu_to_be32(dst);
	fl.u.ip4.saddr = cpu_to_be32(src);
	fl.common.proto = proto;
	memcpy(&fl.u.ip4.transport, &transport, 4);
	return fl;
}

// The transport word of sport, dport as they lie in a packet.
u32
ports(u16 sport, u16 dport)
{
	flow_transport t{};
	t.ports.sport = cpu_to_be16(sport);
	t.ports.dport = cpu_to_be16(dport);
	u32 w;
	memcpy(&w, &t, 4);
	return w;
}

// Type and code are single bytes and need no swapping; clearing the union first gives the rest of
// the word a defined value.
u32
icmp(u8 type, u8 code)
{
	flow_transport t{};
	t.icmp.type = type;
	t.icmp.code = code;
	u32 w;
	memcpy(&w, &t, 4);
	return w;
}

} // namespace

KTEST(xfrm_selector, ipv4_prefixes_ports_and_wildcards)
{
	const u32 net24 = 0xc6336400, host = 0xc6336407, peer = 0xc0000201;
	xfrm_traffic_selector tcp_22 = v4_selector(net24, 24, peer, 32);
	tcp_22.proto = IPPROTO_TCP;
	tcp_22.dport = cpu_to_be16(22);
	tcp_22.dport_mask = 0xffff;
	// The destination mask stays zero, so the ICMP code is not compared; only type 8 is required.
	xfrm_traffic_selector echo = v4_selector(host, 32, 0, 0);
	echo.proto = IPPROTO_ICMP;
	echo.sport = cpu_to_be16(8);	// the type
	echo.sport_mask = 0xffff;
	// Zero prefix lengths accept any address pair, which leaves the protocol and the key's upper
	// half to decide.
	xfrm_traffic_selector gre = v4_selector(0, 0, 0, 0);
	gre.proto = IPPROTO_GRE;
	gre.sport = cpu_to_be16(0x1234);	// the key's upper half
	gre.sport_mask = 0xffff;
	// With 25 bits the last address byte must be below 128: 0x07 falls inside and 0xf0 outside.
	xfrm_traffic_selector on_if3 = v4_selector(net24, 25, 0, 0);
	on_if3.ifindex = 3;
	u32 key = cpu_to_be32(0x12345678);
	// The failing rows each depart from a matching one in a single respect, such as the port, the
	// protocol, one address or the interface, so a failure points to one check.
	struct {
		const xfrm_traffic_selector *sel;
		flow_key fl;
		int oif;
		bool match;
	} const cases[] = {
		{&tcp_22, v4_flow(host, peer, IPPROTO_TCP, ports(40000, 22)), 0, true},
		{&tcp_22, v4_flow(host, peer, IPPROTO_TCP, ports(40000, 23)), 0, false},
		{&tcp_22, v4_flow(host, peer, IPPROTO_UDP, ports(40000, 22)), 0, false},
		{&tcp_22, v4_flow(0xc6336507, peer, IPPROTO_TCP, ports(1, 22)), 0, false},
		{&tcp_22, v4_flow(host, peer + 1, IPPROTO_TCP, ports(1, 22)), 0, false},
		{&echo, v4_flow(host, peer, IPPROTO_ICMP, icmp(8, 0)), 0, true},
		{&echo, v4_flow(host, peer, IPPROTO_ICMP, icmp(0, 0)), 0, false},
		{&gre, v4_flow(host, peer, IPPROTO_GRE, key), 0, true},
		{&gre, v4_flow(host, peer, IPPROTO_GRE, cpu_to_be32(0x43210000)), 0, false},
		{&on_if3, v4_flow(host, peer, IPPROTO_UDP, ports(1, 2)), 3, true},
		{&on_if3, v4_flow(host, peer, IPPROTO_UDP, ports(1, 2)), 4, false},
		{&on_if3, v4_flow(0xc63364f0, peer, IPPROTO_UDP, ports(1, 2)), 3, false},
	};
	unsigned i = 0;
	// Each case is copied because the array is const and the flow still needs its interface filled
	// in.
	for (auto c : cases) {
		c.fl.common.oif = c.oif;
		if (xfrm_selector_matches_flow(c.sel, &c.fl, 2) != c.match)
			ktest_fail(ktest_self, __FILE__, __LINE__, "case %u", i);
		i++;
	}
	// A family other than the two never matches.
	flow_key fl = v4_flow(host, peer, IPPROTO_TCP, ports(1, 22));
	KTEST_EXPECT(!xfrm_selector_matches_flow(&tcp_22, &fl, 7));
}

KTEST(xfrm_selector, ipv6_prefixes_compare_whole_words_then_bits)
{
	// The source prefix length and port masks remain zero, so the destination alone decides every
	// case.
	xfrm_traffic_selector sel{};
	sel.family = 10;
	const u8 prefix[16] = {0x20, 0x01, 0x0d, 0xb8, 0x12, 0x34, 0x56, 0x78, 0xab};
	memcpy(sel.daddr.bytes, prefix, 16);
	// The 4 bits after the two words are the top half of byte 8: 0xab and 0xa0 share 1010, 0xbb
	// has 1011. Byte 15 lies beyond the prefix and may change freely.
	sel.prefixlen_d = 68;	// two words and four bits
	struct {
		u8 byte;	// changes byte at
		u8 at;
		bool match;
	} const cases[] = {
		{0x20, 0, true}, {0x21, 0, false}, {0x79, 7, false}, {0xa0, 8, true},
		{0xbb, 8, false}, {0xff, 15, true},
	};
	for (const auto &c : cases) {
		flow_key fl{};
		memcpy(fl.u.ip6.daddr, prefix, 16);
		fl.u.ip6.daddr[c.at] = c.byte;
		KTEST_EXPECT_EQ(xfrm_selector_matches_flow(&sel, &fl, 10), c.match);
	}
}

} // namespace kernel

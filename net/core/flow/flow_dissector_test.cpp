// The flow dissector, the flow hash and the address parsers on hand-made packets: each
// table row is one header layout or one text.
#include <kernel/ktest.h>
#include <kernel/net/core/flow_dissector.h>
#include <kernel/net/core/net_utils.h>
#include <kernel/net/core/skbuff.h>
#include <lib/byteorder.h>
#include <lib/string.h>

namespace kernel {

namespace {

// A packet whose data starts at the network header given by bytes.
sk_buff *
packet(const u8 *bytes, unsigned len, u16 proto)
{
	// The 64 extra bytes are headroom. They have to be reserved while the buffer is still empty,
	// before skb_put() appends the packet.
	sk_buff *skb = alloc_skb(len + 64, GFP_KERNEL);
	if (!skb)
		return nullptr;
	skb_reserve(skb, 64);
	memcpy(skb_put(skb, len), bytes, len);
	skb->protocol = cpu_to_be16(proto);
	// With the network header at the data start, __skb_flow_dissect() computes a starting offset
	// of 0, so the offsets expected in the tests count from the first byte given.
	skb_reset_network_header(skb);
	return skb;
}

// IPv4 + TCP ports: src 192.0.2.1:1000, dst 198.51.100.7:80, or the reverse.
void
ipv4_tcp(u8 *p, bool reverse, u16 frag = 0)
{
	memset(p, 0, 40);
	// Version 4 and a header length of 5 words, so the ports go at byte 20.
	p[0] = 0x45;
	put_be16(frag, p + 6);
	p[9] = 6;
	const u8 a[4] = {192, 0, 2, 1}, b[4] = {198, 51, 100, 7};
	memcpy(p + 12, reverse ? b : a, 4);
	memcpy(p + 16, reverse ? a : b, 4);
	put_be16(reverse ? 80 : 1000, p + 20);
	put_be16(reverse ? 1000 : 80, p + 22);
	// The TCP data offset is 5 words: (0x50 & 0xf0) >> 2 is 20, which puts the payload at 20 + 20
	// = 40.
	p[32] = 0x50;
}

} // namespace

KTEST(flow_dissector, both_directions_hash_alike)
{
	u8 there[40], back[40];
	ipv4_tcp(there, false);
	ipv4_tcp(back, true);
	sk_buff *a = packet(there, 40, 0x0800);
	sk_buff *b = packet(back, 40, 0x0800);
	const u32 ha = skb_flow_hash(a);
	KTEST_EXPECT(ha != 0);
	KTEST_EXPECT_EQ(ha, skb_flow_hash(b));
	KTEST_EXPECT(a->hash_is_l4 && a->hash_is_sw);
	// Another port is another flow.
	there[21] ^= 1;
	// packet() copies the bytes, so the edit after a was built leaves a alone. Port 1000 is
	// 0x03e8, and flipping the low bit of byte 21 makes it 1001.
	sk_buff *c = packet(there, 40, 0x0800);
	KTEST_EXPECT(skb_flow_hash(c) != ha);
	KTEST_EXPECT_EQ(skb_payload_offset(a), 40u);
	kfree_skb(a);
	kfree_skb(b);
	kfree_skb(c);
}

KTEST(flow_dissector, header_layouts)
{
	u8 ip[40];
	u8 frag[40];
	ipv4_tcp(ip, false);
	// Any bit under 0x3fff marks a fragment. Its protocol and ports read as 0, yet the offset
	// still moves past the IPv4 header to 20.
	ipv4_tcp(frag, false, 0x2000);	// more fragments follow
	u8 vlan2[48];
	// Each tag is four bytes, the second half naming what follows. The dissector is told 0x8100
	// for the outer tag, so the transport header is found at 4 + 4 + 20 = 28.
	put_be16(0, vlan2);
	put_be16(0x8100, vlan2 + 2);	// outer tag, then an inner one
	put_be16(0, vlan2 + 4);
	put_be16(0x0800, vlan2 + 6);
	memcpy(vlan2 + 8, ip, 40);
	// A nonzero flow label ends the dissection at once and takes the place of the ports in
	// port_word, so the zero bytes where the ports would be are not read.
	u8 v6[48] = {0x60, 0x01, 0x23, 0x45};	// flow label 0x12345
	v6[6] = 6;
	u8 gre[64];
	memcpy(gre, ip, 20);
	gre[9] = 47;
	// A nonzero version stops the walk at the GRE header itself: protocol 47 at offset 20, with no
	// ports, although the next field names IPv4.
	put_be16(0x0001, gre + 20);	// version 1: not entered
	put_be16(0x0800, gre + 22);
	static const struct {
		const u8 *bytes;
		unsigned len;
		u16 proto;
		u8 transport_proto;
		u16 transport_offset;
		u32 port_word;		// as stored (network order)
	} table[] = {
		{ip, 40, 0x0800, 6, 20, cpu_to_be32(1000u << 16 | 80)},
		{frag, 40, 0x0800, 0, 20, 0},
		{vlan2, 48, 0x8100, 6, 28, cpu_to_be32(1000u << 16 | 80)},
		{v6, 48, 0x86dd, 6, 40, cpu_to_be32(0x12345)},
		{gre, 64, 0x0800, 47, 20, 0},
	};
	for (const auto &row : table) {
		sk_buff *skb = packet(row.bytes, row.len, row.proto);
		dissected_flow flow;
		// With null data the dissector takes the protocol, offset and linear length from the
		// packet, and the three zeros are ignored.
		KTEST_EXPECT(__skb_flow_dissect(skb, &flow, nullptr, 0, 0, 0));
		KTEST_EXPECT_EQ(flow.transport_proto, row.transport_proto);
		KTEST_EXPECT_EQ(flow.transport_offset, row.transport_offset);
		KTEST_EXPECT_EQ(flow.port_word, row.port_word);
		kfree_skb(skb);
	}
	// A flow hash that would be 0 is 1, and the canonical order is written back.
	dissected_flow flow = {.src_word = 9, .dst_word = 3, .port_word = 0x00020001};
	KTEST_EXPECT(flow_hash_from_keys(&flow) != 0);
	KTEST_EXPECT_EQ(flow.src_word, 3u);
	// The port halves change places together with the addresses, so each port stays with its own
	// address.
	KTEST_EXPECT_EQ(flow.port_word, 0x00010002u);
}

KTEST(net_utils, address_texts)
{
	static const struct {
		const char *text;
		bool v6;
		int ok;
	} table[] = {
		{"192.168.1.1", false, 1}, {"256.1.1.1", false, 0}, {"1.2.3", false, 0},
		{"1..2.3", false, 0},      {"1.2.3.4.5", false, 0}, {"0.0.0.0", false, 1},
		{"::", true, 1},           {"::1", true, 1},        {"1::", true, 1},
		{"fe80::1:2", true, 1},    {"::ffff:192.0.2.1", true, 1},
		{":1", true, 0},           {"1:2:3:4:5:6:7", true, 0},
		{"12345::", true, 0},      {"1::2::3", true, 0},
		{"1:2:3:4:5:6:7:8", true, 1}, {"1:2:3:4:5:6:7:8:9", true, 0},
	};
	for (const auto &row : table) {
		u8 out[16];
		const char *end = nullptr;
		// No length and no delimiter are given, so a good text has to be consumed up to its
		// terminating zero; end is checked for that below.
		const int ok = row.v6 ? in6_pton(row.text, -1, out, -1, &end)
				      : in4_pton(row.text, -1, out, -1, &end);
		// Reported by hand so that the message names the failing text; all rows share this one
		// check.
		if (ok != row.ok)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: %d", row.text, ok);
		if (ok && *end != '\0')
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: stops early", row.text);
	}
	u8 a[16];
	KTEST_EXPECT_EQ(in6_pton("fe80::1:2", -1, a, -1, nullptr), 1);
	// The double colon fills the middle with zeros, so the groups 1 and 2 land in the last four
	// bytes.
	static const u8 fe80[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2};
	KTEST_EXPECT(!memcmp(a, fe80, 16));
	KTEST_EXPECT_EQ(in6_pton("::ffff:192.0.2.1", -1, a, -1, nullptr), 1);
	static const u8 mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 0, 2, 1};
	KTEST_EXPECT(!memcmp(a, mapped, 16));
	KTEST_EXPECT_EQ(in_aton("10.0.0.1"), cpu_to_be32(0x0a000001));
}

} // namespace kernel

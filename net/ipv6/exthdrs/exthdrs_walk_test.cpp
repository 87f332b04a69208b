// The header walks over one chain: hop-by-hop, destination options, a fragment header,
// then UDP; the same chain as a later fragment; and option searches in a header.
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/net/ipv6/ipv6.h>
#include <kernel/net/ipv6/ipv6_exthdrs.h>
#include <lib/string.h>

namespace kernel {

namespace {

// The fixed header, then the chain; frag_offset is the fragment header's offset field.
sk_buff *
chain(u16 frag_offset)
{
	static constexpr u8 exts[] = {
		NEXTHDR_DEST, 0, 5, 2, 0, 0, 1, 0,	// hop-by-hop: router alert, PadN
		NEXTHDR_FRAGMENT, 1, 1, 4, 0, 0, 0, 0,	// destination options, 16 bytes
		0x1e, 2, 0, 0, 0, 0, 0, 0,
		NEXTHDR_UDP, 0, 0, 0, 0, 0, 0, 7,	// fragment
		0, 0, 0, 0, 0, 0, 0, 0,			// UDP
	};
	sk_buff *skb = alloc_skb(128, GFP_KERNEL);
	if (!skb)
		return nullptr;
	u8 *p = skb_put(skb, 40 + sizeof(exts));
	memset(p, 0, 40);
	p[0] = 0x60;
	p[6] = NEXTHDR_HOP;
	memcpy(p + 40, exts, sizeof(exts));
	p[40 + 24 + 2] = static_cast<u8>(frag_offset >> 8);
	p[40 + 24 + 3] = static_cast<u8>(frag_offset);
	skb_reset_network_header(skb);
	return skb;
}

} // namespace

KTEST(ipv6_exthdrs, walks_stop_where_the_chain_says)
{
	sk_buff *skb = chain(0);
	KTEST_ASSERT(skb);
	u8 nexthdr = NEXTHDR_HOP;
	u16 frag_off = 1;
	KTEST_EXPECT_EQ(ipv6_skip_exthdr(skb, 40, &nexthdr, &frag_off), 72);
	KTEST_EXPECT_EQ(nexthdr, NEXTHDR_UDP);
	KTEST_EXPECT_EQ(frag_off, 0);

	unsigned offset = 0;
	int flags = 0;
	KTEST_EXPECT_EQ(ipv6_find_hdr(skb, &offset, -1, &frag_off, &flags), NEXTHDR_UDP);
	KTEST_EXPECT_EQ(offset, 72u);
	KTEST_EXPECT(flags & IP6_FH_F_FRAG);
	offset = 0;
	KTEST_EXPECT_EQ(ipv6_find_hdr(skb, &offset, NEXTHDR_DEST, nullptr, nullptr), NEXTHDR_DEST);
	KTEST_EXPECT_EQ(offset, 48u);
	offset = 0;
	KTEST_EXPECT_EQ(ipv6_find_hdr(skb, &offset, NEXTHDR_ROUTING, nullptr, nullptr), -ENOENT);

	KTEST_EXPECT_EQ(ipv6_find_tlv(skb, 40, IPV6_TLV_ROUTERALERT), 42);
	KTEST_EXPECT_EQ(ipv6_find_tlv(skb, 48, 0x1e), 56);
	KTEST_EXPECT_EQ(ipv6_find_tlv(skb, 48, IPV6_TLV_JUMBO), -1);
	kfree_skb(skb);

	// A later fragment: nothing behind its header can be read.
	skb = chain(0x0100);
	KTEST_ASSERT(skb);
	nexthdr = NEXTHDR_HOP;
	KTEST_EXPECT_EQ(ipv6_skip_exthdr(skb, 40, &nexthdr, &frag_off), 64);
	KTEST_EXPECT_EQ(nexthdr, NEXTHDR_FRAGMENT);
	KTEST_EXPECT_EQ(frag_off, 0x0100);
	offset = 0;
	KTEST_EXPECT_EQ(ipv6_find_hdr(skb, &offset, -1, &frag_off, nullptr), NEXTHDR_UDP);
	KTEST_EXPECT_EQ(frag_off, 0x0100);
	offset = 0;
	KTEST_EXPECT_EQ(ipv6_find_hdr(skb, &offset, NEXTHDR_FRAGMENT, &frag_off, nullptr),
			NEXTHDR_FRAGMENT);
	KTEST_EXPECT_EQ(offset, 64u);
	offset = 0;
	KTEST_EXPECT_EQ(ipv6_find_hdr(skb, &offset, NEXTHDR_AUTH, &frag_off, nullptr), -ENOENT);

	// A search from an offset that holds no IPv6 header.
	offset = 8;
	const u32 mark = ktest_log_mark();
	KTEST_EXPECT_EQ(ipv6_find_hdr(skb, &offset, -1, nullptr, nullptr), -EBADMSG);
	KTEST_EXPECT(ktest_logged_since(mark, "IPv6 header not found"));
	kfree_skb(skb);
}

} // namespace kernel

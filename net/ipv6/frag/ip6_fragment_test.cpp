// Fragmentation on a 1500-byte test link: the boundaries of both paths, where the fragment
// header goes among extension headers, the identifications, and the refusal of a packet
// that may not be cut here, each checked with the counters it moves.
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/mm/gfp.h>
#include <kernel/net/ipv6/ip6_fib.h>
#include "../ipv6_output.h"
#include <uapi/netlink/rtnetlink.h>

#include "../ipv6_test_frames.h"
#include "frag6_internal.h"

namespace kernel {

namespace {

using namespace ipv6_test;

struct piece {
	unsigned len;		// IPv6 packet length
	unsigned fh_at;		// offset of the fragment header
	u8 prev_nexthdr;	// the byte before it names it
	u8 nexthdr;
	u16 offset;
	bool more;
	u32 ident;
	u8 first_data;		// the first byte of fragment data
};

struct capture_state {
	unsigned count;
	piece pieces[8];
};
capture_state cap;
unsigned fh_expected_at;
unsigned prev_at;		// the byte that names the fragment header

int
capture(sk_buff *skb)
{
	if (cap.count < 8) {
		const u8 *p = skb->head + skb->l3_off;
		piece &c = cap.pieces[cap.count];
		c.len = skb->len;
		c.fh_at = fh_expected_at;
		c.prev_nexthdr = p[prev_at];
		const auto *fh = reinterpret_cast<const frag_hdr *>(p + fh_expected_at);
		c.nexthdr = fh->nexthdr;
		c.offset = static_cast<u16>(be16_to_cpu(fh->frag_off) & IP6_OFFSET);
		c.more = be16_to_cpu(fh->frag_off) & IP6_MF;
		c.ident = fh->identification;
		c.first_data = p[fh_expected_at + 8];
		if (get_be16(p + 4) + 40u != skb->len)
			c.len = 0;
	}
	cap.count++;
	kfree_skb(skb);
	return 0;
}

unsigned
device_mtu(const dst *route)
{
	return route->dev->mtu;
}

dst_operations frag_ops = {.family = 10, .mtu = device_mtu};
u32 metrics[RTAX_MAX];

struct frag_fixture {
	test_link link;
	ipv6_route rt{};
	bool ok;

	frag_fixture()
	{
		ok = test_link_open(&link);
		rt.base.dev = link.dev;
		rt.base.ops = &frag_ops;
		rt.base.metrics = reinterpret_cast<uintptr_t>(metrics);
		atomic_set(&rt.base.refs, 1);
		rt.dst_key.addr = peer_addr;
		rt.src_key.addr = own_addr;
		cap = {};
	}
	~frag_fixture()
	{
		if (ok)
			test_link_close(&link);
	}

	// An outgoing packet: the fixed header, ext (the fixed header's next header first),
	// then payload bytes counting up from 0; linear, or its payload cut into a fragment
	// list of pieces of chunk bytes.
	sk_buff *
	packet(const u8 *ext, unsigned ext_len, u8 first, unsigned payload, unsigned chunk = 0)
	{
		const unsigned head_payload = chunk ? chunk : payload;
		const unsigned len = 40 + ext_len + head_payload;
		sk_buff *skb = alloc_skb(len + 128, GFP_KERNEL);
		if (!skb)
			return nullptr;
		skb_reserve(skb, 128);
		u8 *p = skb_put(skb, len);
		memset(p, 0, 40);
		p[0] = 0x60;
		p[6] = first;
		p[7] = 64;
		memcpy(p + 8, &own_addr, 16);
		memcpy(p + 24, &peer_addr, 16);
		memcpy(p + 40, ext, ext_len);
		for (unsigned i = 0; i < head_payload; i++)
			p[40 + ext_len + i] = static_cast<u8>(i);
		skb_reset_network_header(skb);
		dst_hold(&rt.base);
		skb->dst_ref = reinterpret_cast<uintptr_t>(&rt.base);
		skb->ignore_dont_fragment = 1;
		sk_buff **link_at = &skb_shinfo(skb)->frag_chain;
		for (unsigned done = head_payload; chunk && done < payload; done += chunk) {
			const unsigned n = payload - done < chunk ? payload - done : chunk;
			sk_buff *c = alloc_skb(n + 160, GFP_KERNEL);
			if (!c)
				break;
			skb_reserve(c, 160);
			u8 *d = skb_put(c, n);
			for (unsigned i = 0; i < n; i++)
				d[i] = static_cast<u8>(done + i);
			*link_at = c;
			link_at = &c->next;
			skb->len += n;
			skb->data_len += n;
		}
		put_be16(static_cast<u16>(skb->len - 40), p + 4);
		return skb;
	}

	int
	send(sk_buff *skb, unsigned fh_at, unsigned prev = 6)
	{
		fh_expected_at = fh_at;
		prev_at = prev;
		local_bh_disable();
		const int ret = ip6_frag_output(nullptr, skb, capture);
		local_bh_enable();
		return ret;
	}
};

const counter_delta three_made[] = {{IPSTATS6_FRAGCREATES, 3}, {IPSTATS6_FRAGOKS, 1}};

// Three fragments at offsets 0, 1448 and 2896 with one identification; each fragment's
// data starts with the payload byte of its offset.
int
wrong_boundaries()
{
	int wrong = 0;
	const u16 offsets[] = {0, 1448, 2896};
	for (unsigned i = 0; i < 3; i++) {
		const piece &c = cap.pieces[i];
		const unsigned data = i < 2 ? 1448 : 3000 - 2896;
		wrong += c.offset != offsets[i] || c.more != (i < 2) || c.nexthdr != 17 ||
			 c.ident != cap.pieces[0].ident || c.len != 48 + data ||
			 c.first_data != static_cast<u8>(offsets[i]) || c.prev_nexthdr != NEXTHDR_FRAGMENT;
	}
	return wrong + (cap.count != 3);
}

} // namespace

KTEST(ipv6_fragment, both_paths_cut_at_the_same_boundaries)
{
	frag_fixture f;
	KTEST_ASSERT(f.ok);
	const unsigned chunks[] = {0, 1448};
	for (const unsigned chunk : chunks) {
		cap = {};
		counters before = snapshot(&f.link);
		KTEST_EXPECT_EQ(f.send(f.packet(nullptr, 0, 17, 3000, chunk), 40), 0);
		KTEST_EXPECT_EQ(wrong_boundaries(), 0);
		KTEST_EXPECT_EQ(unexpected_deltas(&f.link, before, three_made, 2), 0);
	}
	// The next datagram between the same addresses: another identification.
	const u32 first_ident = cap.pieces[0].ident;
	cap = {};
	KTEST_EXPECT_EQ(f.send(f.packet(nullptr, 0, 17, 3000), 40), 0);
	KTEST_EXPECT(cap.pieces[0].ident != first_ident);
	// Every fragment let its route go.
	KTEST_EXPECT_EQ(atomic_read(&f.rt.base.refs), 1);
}

KTEST(ipv6_fragment, the_header_goes_behind_the_unfragmentable_part)
{
	frag_fixture f;
	KTEST_ASSERT(f.ok);
	// Hop-by-hop (8), routing (24), destination options (8): the options behind the
	// routing header travel in the fragments.
	u8 after_routing[40] = {NEXTHDR_ROUTING, 0, 1, 4, 0, 0, 0, 0,
				NEXTHDR_DEST, 2, 0, 1, 0, 0, 0, 0};
	after_routing[32] = 17;
	struct row {
		const u8 *ext;
		u8 first;
		unsigned fh_at;
		u8 nexthdr;	// in the fragment header
		unsigned behind;	// fragmentable header bytes
	};
	// Destination options (8) before routing (24): both stay in front.
	u8 before_routing[32] = {NEXTHDR_ROUTING, 0, 1, 4, 0, 0, 0, 0, 17, 2, 0, 1};
	const row rows[] = {
		{after_routing, NEXTHDR_HOP, 32, NEXTHDR_DEST, 8},
		{before_routing, NEXTHDR_DEST, 32, 17, 0},
	};
	for (const row &r : rows) {
		cap = {};
		const unsigned ext_len = r.behind ? 40 : 32;
		sk_buff *skb = f.packet(r.ext, ext_len, r.first, 3000 - r.behind);
		KTEST_EXPECT_EQ(f.send(skb, 40 + r.fh_at, 48), 0);
		KTEST_EXPECT_EQ(cap.count, 3u);
		KTEST_EXPECT_EQ(cap.pieces[0].nexthdr, r.nexthdr);
		KTEST_EXPECT_EQ(cap.pieces[0].offset, 0);
		KTEST_EXPECT_EQ(cap.pieces[1].offset, 1416);
		KTEST_EXPECT_EQ(cap.pieces[0].len, 1496u);
		KTEST_EXPECT_EQ(cap.pieces[0].prev_nexthdr, NEXTHDR_FRAGMENT);
		KTEST_EXPECT_EQ(cap.pieces[2].ident, cap.pieces[0].ident);
	}
}

KTEST(ipv6_fragment, a_packet_that_may_not_be_cut_gets_packet_too_big)
{
	frag_fixture f;
	KTEST_ASSERT(f.ok);
	(void)inet6_unregister_icmp_sender(icmp6_error_xmit);
	KTEST_EXPECT_EQ(inet6_register_icmp_sender(record_icmp), 0);
	icmp_sent = {};
	counters before = snapshot(&f.link);
	sk_buff *skb = f.packet(nullptr, 0, 17, 3000);
	skb->ignore_dont_fragment = 0;
	KTEST_EXPECT_EQ(f.send(skb, 40), -EMSGSIZE);
	KTEST_EXPECT_EQ(cap.count, 0u);
	KTEST_EXPECT(icmp_sent.count == 1 && icmp_sent.type == ICMPV6_PKT_TOOBIG &&
		     icmp_sent.code == 0 && icmp_sent.info == 1500);
	const counter_delta failed[] = {{IPSTATS6_FRAGFAILS, 1}};
	KTEST_EXPECT_EQ(unexpected_deltas(&f.link, before, failed, 1), 0);
	KTEST_EXPECT_EQ(inet6_unregister_icmp_sender(record_icmp), 0);
	KTEST_EXPECT_EQ(inet6_register_icmp_sender(icmp6_error_xmit), 0);
	KTEST_EXPECT_EQ(atomic_read(&f.rt.base.refs), 1);
}

} // namespace kernel

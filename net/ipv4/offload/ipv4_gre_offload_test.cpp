// GRE under IPv4 (RFC 2784 with the checksum and key of RFC 2890) carrying IPv4 TCP:
// segmentation gives every segment its outer headers, its GRE checksum and key, and inner
// headers as plain TCP segmentation would; receive merging keeps a flow across GRE
// checksums that differ, never merges a header with the sequence flag, and a UDP
// datagram for a port no encapsulation claims is not merged.
#include <kernel/errno.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/ktest.h>
#include <kernel/locking/rcu_sync.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/dev/dev_rx.h>
#include <kernel/net/dev/dev_tx.h>
#include <kernel/net/dev/napi.h>
#include <kernel/net/core/offload.h>
#include <kernel/net/tcp/tcp.h>
#include <kernel/net/udp/udp_offload.h>
#include <ktest/net_test_device.h>
#include <lib/err.h>

#include "ipv4_offload_test_frames.h"

namespace kernel {

using namespace offload_test;

namespace {

constexpr unsigned OUTER = ETH_HLEN + 20;	// outer Ethernet and IPv4
constexpr unsigned GRE_LEN = 12;		// base, checksum and key words
constexpr u16 GRE_FLAGS_CSUM_KEY = 0xa000, GRE_FLAG_SEQ = 0x1000;

struct gre_spec {
	unsigned payload;
	u32 seq_off;
	u16 ip_id;
	u16 gre_flags;
	u32 key;
	u16 gre_protocol;
};

// Outer Ethernet + IPv4 (protocol 47) + GRE + the inner IPv4 TCP packet of build_frame.
sk_buff *
build_gre_frame(const gre_spec &g)
{
	frame_spec f = {g.payload, false, IPPROTO_TCP, TCPHDR_ACK, 1000 + g.seq_off, 40000,
			g.ip_id, 0, 0};
	sk_buff *inner = build_frame(f, g.seq_off);
	if (!inner)
		return nullptr;
	const unsigned inner_len = inner->len - ETH_HLEN;
	sk_buff *skb = alloc_skb(HEADROOM + OUTER + GRE_LEN + inner_len, GFP_KERNEL);
	if (!skb) {
		kfree_skb(inner);
		return nullptr;
	}
	skb_reserve(skb, HEADROOM);
	u8 *p = skb_put(skb, OUTER + GRE_LEN + inner_len);
	memcpy(p, inner->data, ETH_HLEN);	// same link header
	(void)skb_copy_bits(inner, ETH_HLEN, p + OUTER + GRE_LEN, static_cast<int>(inner_len));
	kfree_skb(inner);
	auto *iph = reinterpret_cast<iphdr *>(p + ETH_HLEN);
	memset(iph, 0, 20);
	iph->version = 4;
	iph->ihl = 5;
	iph->tot_len = cpu_to_be16(static_cast<u16>(20 + GRE_LEN + inner_len));
	iph->id = cpu_to_be16(static_cast<u16>(0x700 + g.ip_id));
	iph->ttl = 64;
	iph->protocol = IPPROTO_GRE;
	iph->saddr = cpu_to_be32(0xc6336401);	// 198.51.100.1
	iph->daddr = cpu_to_be32(0xc6336402);
	ip_send_check(iph);
	u8 *gre = p + OUTER;
	memset(gre, 0, GRE_LEN);
	put_be16(g.gre_flags, gre);
	put_be16(g.gre_protocol, gre + 2);
	const u32 key = cpu_to_be32(g.key);
	memcpy(gre + 8, &key, 4);
	const u16 check = csum_fold(csum_partial(gre, GRE_LEN + inner_len, 0));
	memcpy(gre + 4, &check, 2);
	skb->l2_off = static_cast<u16>(skb->data - skb->head);
	skb->l3_off = static_cast<u16>(skb->l2_off + ETH_HLEN);
	skb->l4_off = static_cast<u16>(skb->l3_off + 20);
	skb->inner_l2_off = skb->inner_l3_off = static_cast<u16>(skb->l4_off + GRE_LEN);
	skb->inner_l4_off = static_cast<u16>(skb->inner_l3_off + 20);
	skb->link_header_len = ETH_HLEN;
	skb->protocol = cpu_to_be16(ETH_P_IP);
	return skb;
}

struct gre_seen {
	unsigned len;
	u16 segments;
};
gre_seen gre_delivered[8];
unsigned gre_count;

int
gre_tap(sk_buff *skb, net_device *, packet_handler *, net_device *)
{
	if (gre_count < 8)
		gre_delivered[gre_count++] = {skb->len, skb_shinfo(skb)->gso_segment_count};
	kfree_skb(skb);
	return 0;
}

int
no_poll(napi *, int)
{
	return 0;
}

} // namespace

KTEST(gre_offload, segments_carry_outer_headers_checksum_and_key)
{
	net_device *dev = ether_sink_test_device_up("kgre%d");
	u8 *buf = static_cast<u8 *>(kmalloc(2048, GFP_KERNEL));
	KTEST_ASSERT(dev && buf);
	constexpr unsigned mss = 1000, payload = 2500;
	sk_buff *skb = build_gre_frame({payload, 0, 0x10, GRE_FLAGS_CSUM_KEY, 0xabcd, ETH_P_IP});
	KTEST_ASSERT(skb);
	skb->dev = dev;
	skb->encapsulated = 1;
	skb_shinfo(skb)->gso_size = mss;
	skb_shinfo(skb)->gso_type = GSO_TCP4 | GSO_GRE_CSUM;
	auto *ith = reinterpret_cast<tcphdr *>(skb->head + skb->inner_l4_off);
	const auto *iiph = reinterpret_cast<const iphdr *>(skb->head + skb->inner_l3_off);
	ith->check = static_cast<u16>(~csum_fold(inet_offload_pseudo_sum(
		iiph->saddr, iiph->daddr, 20 + payload, IPPROTO_TCP, 0)));
	skb->ip_summed = CSUM_PARTIAL;
	skb->partial.csum_from = skb->inner_l4_off;
	skb->partial.csum_at = 16;

	sk_buff *segs = __skb_gso_segment(skb, NETIF_F_SG, true);
	KTEST_ASSERT(!IS_ERR_OR_NULL(segs));
	unsigned n = 0, done = 0;
	for (sk_buff *s = segs; s; s = s->next, n++) {
		const unsigned seg = payload - done < mss ? payload - done : mss;
		const unsigned len = read_segment(s, buf);
		const auto *oiph = reinterpret_cast<const iphdr *>(buf + ETH_HLEN);
		const u8 *gre = buf + OUTER;
		const u8 *in = gre + GRE_LEN;
		const auto *th = reinterpret_cast<const tcphdr *>(in + 20);
		KTEST_EXPECT_EQ(len, OUTER + GRE_LEN + 40 + seg);
		KTEST_EXPECT_EQ(be16_to_cpu(oiph->tot_len), 20 + GRE_LEN + 40 + seg);
		KTEST_EXPECT_EQ(ip_fast_csum(oiph, 5), 0);
		KTEST_EXPECT_EQ(be16_to_cpu(oiph->id), 0x710 + n);
		KTEST_EXPECT_EQ(get_be16(gre), GRE_FLAGS_CSUM_KEY);
		KTEST_EXPECT_EQ(csum_fold(csum_partial(gre, GRE_LEN + 40 + seg, 0)), 0);
		u32 key;
		memcpy(&key, gre + 8, 4);
		KTEST_EXPECT_EQ(be32_to_cpu(key), 0xabcdu);
		KTEST_EXPECT_EQ(ip_fast_csum(in, 5), 0);
		KTEST_EXPECT_EQ(be16_to_cpu(reinterpret_cast<const iphdr *>(in)->id), 0x10 + n);
		KTEST_EXPECT_EQ(be32_to_cpu(th->seq), 1000 + done);
		KTEST_EXPECT(transport_checksum_ok(in, 40 + seg, IPPROTO_TCP));
		KTEST_EXPECT(payload_matches(in + 40, seg, done));
		KTEST_EXPECT(s->encapsulated);
		done += seg;
	}
	KTEST_EXPECT_EQ(n, 3u);
	kfree_skb_list(segs);
	kfree_skb(skb);
	kfree(buf);
	test_device_stop_free(dev);
}

KTEST(gre_offload, receive_merges_a_keyed_flow_and_never_a_sequenced_one)
{
	net_device *dev = ether_sink_test_device_up("kgre%d");
	KTEST_ASSERT(dev);
	dev->features |= NETIF_F_GRO;
	memset(dev->upper_addr_mask, 0xff, ETH_ALEN);
	napi context;
	netif_napi_add(dev, &context, no_poll, 64);
	packet_handler tap = {.type = ETH_P_ALL_NET, .dev = dev, .func = gre_tap};
	dev_add_pack(&tap);
	struct {
		const char *what;
		gre_spec second;
		unsigned packets;	// delivered in all
	} rows[] = {
		// The two GRE checksums differ (different payload), the key is the same.
		{"same key", {1000, 1000, 2, GRE_FLAGS_CSUM_KEY, 5, ETH_P_IP}, 1},
		{"another key", {1000, 1000, 2, GRE_FLAGS_CSUM_KEY, 6, ETH_P_IP}, 2},
		{"sequence flag", {1000, 1000, 2, GRE_FLAGS_CSUM_KEY | GRE_FLAG_SEQ, 5, ETH_P_IP}, 2},
	};
	for (const auto &row : rows) {
		gre_count = 0;
		const gre_spec specs[2] = {{1000, 0, 1, GRE_FLAGS_CSUM_KEY, 5, ETH_P_IP}, row.second};
		for (const gre_spec &g : specs) {
			sk_buff *skb = build_gre_frame(g);
			KTEST_ASSERT(skb);
			skb->protocol = eth_type_trans(skb, dev);
			local_bh_disable();
			(void)napi_gro_receive(&context, skb);
			local_bh_enable();
		}
		local_bh_disable();
		napi_gro_flush(&context, false);
		local_bh_enable();
		if (gre_count != row.packets)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: %u packets, wanted %u",
				   row.what, gre_count, row.packets);
		if (row.packets == 1 && gre_count == 1)
			KTEST_EXPECT(gre_delivered[0].len == 20 + GRE_LEN + 40 + 2000 &&
				     gre_delivered[0].segments == 2);
	}
	dev_remove_pack(&tap);
	netif_napi_del(&context);
	test_device_stop_free(dev);
}

KTEST(gre_offload, udp_for_an_unclaimed_port_is_not_merged)
{
	net_device *dev = ether_sink_test_device_up("kudp%d");
	KTEST_ASSERT(dev);
	dev->features |= NETIF_F_GRO;
	memset(dev->upper_addr_mask, 0xff, ETH_ALEN);
	napi context;
	netif_napi_add(dev, &context, no_poll, 64);
	for (unsigned i = 0; i < 2; i++) {
		frame_spec f = {1000, false, IPPROTO_UDP, 0, 0, 5000, static_cast<u16>(i), 0, 0};
		sk_buff *skb = build_frame(f);
		KTEST_ASSERT(skb);
		skb->protocol = eth_type_trans(skb, dev);
		skb->ip_summed = CSUM_UNNECESSARY;	// known good: the port decides
		local_bh_disable();
		const int ret = napi_gro_receive(&context, skb);
		local_bh_enable();
		KTEST_EXPECT(ret != GRO_HELD && ret != GRO_MERGED);
	}
	KTEST_EXPECT_EQ(context.gro_count, 0u);
	netif_napi_del(&context);
	test_device_stop_free(dev);
}

namespace {

// What a UDP encapsulation's callbacks saw: the receive offset (past the UDP header), how
// many held frames were still of the arriving frame's flow, and the completions.
struct claimed_port_log {
	unsigned receives;
	unsigned offset;
	unsigned same_flow[4];
	unsigned completes;
	int complete_offset;
	unsigned udp_len;
};
claimed_port_log claimed;

// Merges each datagram into the first held one of its flow, as an encapsulation whose
// inner packets always continue each other would.
sk_buff **
claimed_receive(sk_buff **head, sk_buff *skb)
{
	unsigned same = 0;
	sk_buff **held = nullptr;
	for (sk_buff **p = head; *p; p = &(*p)->next) {
		if (!gro_cb(*p)->same_flow)
			continue;
		same++;
		if (!held)
			held = p;
	}
	if (claimed.receives < 4)
		claimed.same_flow[claimed.receives] = same;
	claimed.receives++;
	claimed.offset = skb_gro_offset(skb);
	if (held)
		(void)skb_gro_merge(held, skb);
	return nullptr;
}

int
claimed_complete(sk_buff *skb, int nhoff)
{
	claimed.completes++;
	claimed.complete_offset = nhoff;
	claimed.udp_len = get_be16(skb->data + nhoff - 8 + 4);
	return 0;
}

} // namespace

// A port an encapsulation claims sends its datagrams to the claim's callbacks, past the
// UDP header: held frames of other ports are not of the flow, what the claim merges is
// completed with the UDP length of the whole, and the claim gets the inner offset.
KTEST(gre_offload, udp_for_a_claimed_port_reaches_its_callbacks)
{
	udp_port_offload claim = {cpu_to_be16(4789), IPPROTO_TCP, nullptr, claimed_receive,
				  claimed_complete};
	KTEST_ASSERT(udp_add_offload(&claim) == 0);
	claimed = {};
	net_device *dev = ether_sink_test_device_up("kudp%d");
	KTEST_ASSERT(dev);
	dev->features |= NETIF_F_GRO;
	memset(dev->upper_addr_mask, 0xff, ETH_ALEN);
	napi context;
	netif_napi_add(dev, &context, no_poll, 64);
	const u16 sources[] = {5000, 5000, 5001};
	for (unsigned i = 0; i < 3; i++) {
		frame_spec f = {1000, false, IPPROTO_UDP, 0, 0, sources[i], static_cast<u16>(i), 0, 0};
		sk_buff *skb = build_frame(f);
		KTEST_ASSERT(skb);
		skb->protocol = eth_type_trans(skb, dev);
		skb->ip_summed = CSUM_UNNECESSARY;
		local_bh_disable();
		const int ret = napi_gro_receive(&context, skb);
		local_bh_enable();
		KTEST_EXPECT_EQ(ret == GRO_MERGED || ret == GRO_MERGED_FREE, i == 1);
	}
	KTEST_EXPECT_EQ(context.gro_count, 2u);
	KTEST_EXPECT_EQ(claimed.receives, 3u);
	KTEST_EXPECT_EQ(claimed.offset, 28u);
	KTEST_EXPECT(claimed.same_flow[0] == 0 && claimed.same_flow[1] == 1 &&
		     claimed.same_flow[2] == 0);
	local_bh_disable();
	napi_gro_flush(&context, false);
	local_bh_enable();
	// Only the merged datagram is completed, with the length of both.
	KTEST_EXPECT_EQ(claimed.completes, 1u);
	KTEST_EXPECT_EQ(claimed.complete_offset, 28);
	KTEST_EXPECT_EQ(claimed.udp_len, 2008u);
	netif_napi_del(&context);
	test_device_stop_free(dev);
	udp_del_offload(&claim);
	synchronize_rcu();
}

} // namespace kernel

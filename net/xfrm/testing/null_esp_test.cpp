// The test image's transforms against the framework: the exact ESP bytes of transport and
// tunnel mode over IPv4 and IPv6, a round trip back through the input path, the bad
// trailers the type refuses, and the fixed-plan key manager answering an acquisition so
// that held packets leave.
#include <kernel/ktest.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/core/sock.h>
#include <kernel/scope_exit.h>
#include <uapi/net/ip.h>
#include <uapi/net/ipv6.h>

#include "../xfrm_test_family.h"
#include "test_transforms.h"

namespace kernel {

using namespace xfrm_test;
using namespace xfrm_testing;

namespace {

constexpr u32 local = 0x0a000001;
constexpr u32 peer = 0xc0000201;	// in the plan

// An IPv4 UDP packet of payload bytes 0xa0.., data at the IP header.
sk_buff *
udp4(u32 daddr, unsigned payload)
{
	sk_buff *skb = alloc_skb(256 + payload, GFP_KERNEL);
	if (!skb)
		return nullptr;
	skb_reserve(skb, 128);
	skb_reset_network_header(skb);
	auto *iph = reinterpret_cast<iphdr *>(skb_put(skb, 20));
	*iph = {};
	iph->version = 4;
	iph->ihl = 5;
	iph->ttl = 64;
	iph->protocol = IPPROTO_UDP;
	iph->saddr = cpu_to_be32(local);
	iph->daddr = cpu_to_be32(daddr);
	iph->tot_len = cpu_to_be16(static_cast<u16>(20 + 8 + payload));
	u8 *udp = skb_put(skb, 8 + payload);
	memset(udp, 0, 8);
	for (unsigned i = 0; i < payload; i++)
		udp[8 + i] = static_cast<u8>(0xa0 + i);
	skb->protocol = cpu_to_be16(0x0800);
	return skb;
}

// A null-ESP state of the registered type.
xfrm_state *
null_state(family &f, u32 spi, const xfrm_ip_address &daddr, u16 fam, u8 mode)
{
	xfrm_ip_address saddr{};
	if (fam == 2)
		saddr.a4 = cpu_to_be32(local);
	return null_sa_add(&f.net, {fam, spi, daddr, saddr, mode, 0, 0, {}, 0});
}

// Sends skb on a bundle of the policy's one template and returns what left.
bool
send_through(family &f, sk_buff *skb, const flow_key &fl)
{
	dst *b = xfrm_lookup(&f.net, plain_route(), &fl, nullptr, 0);
	if (IS_ERR(b) || !b->xfrm_state) {
		if (!IS_ERR(b))
			dst_release(b);
		kfree_skb(skb);
		return false;
	}
	skb->dst_ref = reinterpret_cast<uintptr_t>(b);
	return b->output(nullptr, skb) == 0;
}

} // namespace

KTEST(xfrm_null_esp, transport_bytes_and_round_trip_over_ipv4)
{
	family f(false);
	KTEST_ASSERT(f.ready);
	KTEST_ASSERT_EQ(xfrm_testing_register_family(inet), 0);
	scope_exit unregister([] { xfrm_testing_unregister_family(inet); });
	xfrm_state *x = null_state(f, 0x1201, ipv4_address(peer), inet, XFRM_MODE_TRANSPORT);
	KTEST_ASSERT(x);
	KTEST_EXPECT_EQ(x->header_len, 8u);
	xfrm_policy *p = f.policy(XFRM_POLICY_OUT, XFRM_POLICY_ALLOW, 1);
	KTEST_ASSERT(p);
	p->xfrm_vec[0].reqid = 0;
	const flow_key fl = flow(peer, local);
	KTEST_ASSERT(send_through(f, udp4(peer, 5), fl));
	// IP header (protocol 50), SPI, sequence 1, 13 bytes of UDP, one pad byte, pad
	// length 1, next header 17.
	const u8 esp[] = {0x00, 0x00, 0x12, 0x01, 0x00, 0x00, 0x00, 0x01};
	KTEST_ASSERT_EQ(seen.last_len, 20u + 8u + 13u + 3u);
	KTEST_EXPECT_EQ(seen.last[9], IPPROTO_ESP);
	KTEST_EXPECT(memcmp(seen.last + 20, esp, 8) == 0);
	KTEST_EXPECT_EQ(seen.last[28 + 8], 0xa0);
	const u8 trailer[] = {0x01, 0x01, IPPROTO_UDP};
	KTEST_EXPECT(memcmp(seen.last + 20 + 8 + 13, trailer, 3) == 0);
	u8 wire[64];
	const unsigned wire_len = seen.last_len;
	memcpy(wire, seen.last, wire_len);
	// The next packet counts on.
	KTEST_ASSERT(send_through(f, udp4(peer, 5), fl));
	KTEST_EXPECT_EQ(seen.last[27], 2);

	// Received back (as if the peer had sent it to us): the original UDP packet.
	xfrm_state *in = null_state(f, 0x1202, ipv4_address(local), inet, XFRM_MODE_TRANSPORT);
	xfrm_state_assume_unshared(in);
	KTEST_ASSERT(in);
	auto receive = [&](const u8 *bytes, unsigned len, bool summed = false, unsigned at = 64) {
		sk_buff *skb = alloc_skb(256, GFP_KERNEL);
		if (!skb)
			return;
		skb_reserve(skb, static_cast<int>(at));
		skb_reset_network_header(skb);
		memcpy(skb_put(skb, len), bytes, len);
		auto *iph = reinterpret_cast<iphdr *>(skb->data);
		iph->daddr = cpu_to_be32(local);
		iph->saddr = cpu_to_be32(peer);
		skb->data[22] = 0x12;
		skb->data[23] = 0x02;
		skb_pull(skb, 20);
		skb_reset_transport_header(skb);
		if (summed) {
			// As the driver sums a frame: from the network header.
			skb->ip_summed = CSUM_COMPLETE;
			skb->csum = csum_partial(skb->data - 20, skb->len + 20, 0);
		}
		XFRM_CB(skb)->spi = {nullptr, 16, inet};
		(void)xfrm_input(&f.net, skb, IPPROTO_ESP, 0, 0);
	};
	receive(wire, wire_len);
	KTEST_EXPECT_EQ(seen.finished, 1);
	KTEST_EXPECT(!seen.last_sum_complete);
	KTEST_ASSERT_EQ(seen.last_len, 20u + 13u);
	KTEST_EXPECT_EQ(seen.last[9], IPPROTO_UDP);
	KTEST_EXPECT_EQ(be16_to_cpu(*reinterpret_cast<u16 *>(seen.last + 2)), 33u);
	KTEST_EXPECT_EQ(seen.last[20 + 8 + 4], 0xa4);
	u8 delivered[64];
	memcpy(delivered, seen.last, seen.last_len);
	// The same sequence number again is a replay.
	receive(wire, wire_len);
	KTEST_EXPECT_EQ(seen.finished, 1);
	KTEST_EXPECT_EQ(in->stats.replay, 1u);
	// A header off a word boundary is moved byte by byte to the same packet.
	for (unsigned at = 65; at <= 67; at++) {
		u8 copy[64];
		memcpy(copy, wire, wire_len);
		copy[27] = static_cast<u8>(at - 61);	// fresh sequence numbers 4 to 6
		const int before = seen.finished;
		receive(copy, wire_len, false, at);
		KTEST_EXPECT_EQ(seen.finished, before + 1);
		KTEST_ASSERT_EQ(seen.last_len, 20u + 13u);
		KTEST_EXPECT(memcmp(seen.last, delivered, 20 + 13) == 0);
	}
	// A device's sum of the packet leaves as the datagram's: the header and the trailer
	// (at an odd offset here) are taken out of it, so the datagram need not be summed again.
	{
		u8 copy[64];
		memcpy(copy, wire, wire_len);
		copy[27] = 3;
		receive(copy, wire_len, true);
		KTEST_EXPECT_EQ(seen.finished, 5);
		KTEST_EXPECT(seen.last_sum_complete);
	}

	// Bad trailers: pad length past the payload, wrong pad bytes, a dummy packet, a
	// header alone. Each is dropped and counted, the state untouched.
	struct {
		unsigned at;
		u8 value;
		unsigned len;
	} const bad[] = {
		{wire_len - 2, 40, wire_len},		// pad length beyond the payload
		{wire_len - 3, 7, wire_len},		// padding not 1, 2, ...
		{wire_len - 1, 59, wire_len},		// no next header
		{27, 9, 20 + 9},			// nine bytes of ESP
	};
	const u32 errors = f.net.stats.in_state_proto_errors + f.net.stats.in_hdr_errors;
	u32 seq = 10;
	for (const auto &c : bad) {
		u8 copy[64];
		memcpy(copy, wire, wire_len);
		copy[27] = static_cast<u8>(seq++);
		copy[c.at] = c.value;
		receive(copy, c.len);
	}
	KTEST_EXPECT_EQ(seen.finished, 5);
	KTEST_EXPECT_EQ(f.net.stats.in_state_proto_errors + f.net.stats.in_hdr_errors,
			errors + 4);
	KTEST_EXPECT_EQ(atomic_read(&in->refcnt), 1);
	(void)xfrm_policy_flush(&f.net, XFRM_POLICY_TYPE_MAIN);
}

KTEST(xfrm_null_esp, tunnel_mode_carries_the_inner_packet_whole)
{
	family f(false);
	KTEST_ASSERT(f.ready);
	KTEST_ASSERT_EQ(xfrm_testing_register_family(inet), 0);
	scope_exit unregister([] { xfrm_testing_unregister_family(inet); });
	const u32 gateway = 0xc0000200;
	xfrm_state *x = null_state(f, 0x1300, ipv4_address(gateway), inet, XFRM_MODE_TUNNEL);
	KTEST_ASSERT(x);
	KTEST_EXPECT_EQ(x->header_len, 28u);
	xfrm_policy *p = f.policy(XFRM_POLICY_OUT, XFRM_POLICY_ALLOW, 1, XFRM_MODE_TUNNEL);
	KTEST_ASSERT(p);
	p->xfrm_vec[0].reqid = 0;
	p->xfrm_vec[0].saddr.a4 = cpu_to_be32(local);
	const flow_key fl = flow(peer, local);
	KTEST_ASSERT(send_through(f, udp4(peer, 6), fl));
	// Outer header to the gateway, ESP, the inner packet whole, next header 4.
	KTEST_ASSERT_EQ(seen.last_len, 20u + 8u + 34u + 2u);
	KTEST_EXPECT_EQ(seen.last[9], IPPROTO_ESP);
	KTEST_EXPECT_EQ(be32_to_cpu(*reinterpret_cast<u32 *>(seen.last + 16)), gateway);
	KTEST_EXPECT_EQ(be32_to_cpu(*reinterpret_cast<u32 *>(seen.last + 12)), local);
	KTEST_EXPECT_EQ(seen.last[28], 0x45);
	KTEST_EXPECT_EQ(be32_to_cpu(*reinterpret_cast<u32 *>(seen.last + 28 + 16)), peer);
	KTEST_EXPECT_EQ(seen.last[seen.last_len - 1], IPPROTO_IPIP);
	KTEST_EXPECT_EQ(seen.last[seen.last_len - 2], 0);	// 34 + 2 needs no padding
	// The input side: the type and the mode give back the inner packet.
	sk_buff *skb = alloc_skb(256, GFP_KERNEL);
	KTEST_ASSERT(skb);
	skb_reserve(skb, 64);
	skb_reset_network_header(skb);
	memcpy(skb_put(skb, seen.last_len), seen.last, seen.last_len);
	skb_pull(skb, 20);
	const int next = x->type->input(x, skb);
	KTEST_EXPECT_EQ(next, IPPROTO_IPIP);
	XFRM_CB(skb)->protocol = static_cast<u8>(next);
	KTEST_EXPECT_EQ(x->inner_mode->input(x, skb), 0);
	KTEST_EXPECT_EQ(skb->len, 34u);
	KTEST_EXPECT_EQ(skb->head + skb->l3_off, skb->data);
	KTEST_EXPECT(skb->protocol == cpu_to_be16(0x0800));
	kfree_skb(skb);
	(void)xfrm_policy_flush(&f.net, XFRM_POLICY_TYPE_MAIN);
}

KTEST(xfrm_null_esp, ipv6_transport_puts_esp_behind_the_fixed_header)
{
	static xfrm_state_afinfo v6 = {};
	v6.family = 10;
	xfrm_state_afinfo *saved = xfrm_state_ops_for_family(10);
	if (saved)
		(void)xfrm_state_unregister_afinfo(saved);
	KTEST_ASSERT_EQ(xfrm_state_register_afinfo(&v6), 0);
	scope_exit restore([&] {
		(void)xfrm_state_unregister_afinfo(&v6);
		if (saved)
			(void)xfrm_state_register_afinfo(saved);
	});
	KTEST_ASSERT_EQ(xfrm_testing_register_family(10), 0);
	scope_exit unregister([] { xfrm_testing_unregister_family(10); });
	xfrm_net net{};
	KTEST_ASSERT_EQ(xfrm_net_init(&net), 0);
	scope_exit fini([&] { xfrm_net_fini(&net); });
	xfrm_state *x = xfrm_state_alloc(&net);
	KTEST_ASSERT(x);
	x->family = 10;
	x->proto = IPPROTO_ESP;
	x->mode = XFRM_MODE_TRANSPORT;
	x->sel.family = 10;
	x->spi = cpu_to_be32(0x600);
	KTEST_ASSERT_EQ(xfrm_init_state(x), 0);
	sk_buff *skb = alloc_skb(256, GFP_KERNEL);
	KTEST_ASSERT(skb);
	skb_reserve(skb, 128);
	skb_reset_network_header(skb);
	auto *ip6 = reinterpret_cast<ipv6hdr *>(skb_put(skb, 40));
	*ip6 = {};
	ip6->version = 6;
	ip6->nexthdr = 58;
	ip6->hop_limit = 64;
	memset(skb_put(skb, 8), 0x80, 8);	// an echo request's header
	skb->protocol = cpu_to_be16(0x86DD);
	KTEST_EXPECT_EQ(x->outer_mode->output(x, skb), 0);
	xfrm_skb_output_seq(skb)->low = 3;
	KTEST_EXPECT_EQ(x->type->output(x, skb), 0);
	const u8 *n = skb->head + skb->l3_off;
	KTEST_EXPECT_EQ(n[6], IPPROTO_ESP);
	KTEST_EXPECT_EQ(be32_to_cpu(*reinterpret_cast<const u32 *>(n + 40)), 0x600u);
	KTEST_EXPECT_EQ(be32_to_cpu(*reinterpret_cast<const u32 *>(n + 44)), 3u);
	KTEST_EXPECT_EQ(n[48], 0x80);
	KTEST_EXPECT_EQ(skb->len, 40u + 8u + 8u + 4u);	// 8 + 2 padded by 2
	KTEST_EXPECT_EQ(skb->data[skb->len - 1], 58);
	kfree_skb(skb);
	x->km_state = XFRM_STATE_DEAD;
	xfrm_state_put(x);
}

KTEST(xfrm_null_esp, the_plan_key_manager_supplies_held_flows)
{
	family f(false);
	KTEST_ASSERT(f.ready);
	KTEST_ASSERT_EQ(xfrm_testing_register_family(inet), 0);
	scope_exit unregister([] { xfrm_testing_unregister_family(inet); });
	KTEST_ASSERT_EQ(xfrm_register_km(&plan_km), 0);
	scope_exit no_km([] { (void)xfrm_unregister_km(&plan_km); });
	km_seen = {};
	f.net.sysctl_larval_drop = 0;
	xfrm_policy *p = f.policy(XFRM_POLICY_OUT, XFRM_POLICY_ALLOW, 1);
	KTEST_ASSERT(p);
	p->xfrm_vec[0].reqid = 0;
	const flow_key fl = flow(peer, local);
	for (int i = 0; i < 3; i++) {
		dst *q = xfrm_lookup(&f.net, plain_route(), &fl, nullptr, XFRM_LOOKUP_QUEUE);
		KTEST_ASSERT(!IS_ERR(q));
		KTEST_EXPECT(q->flags & DST_XFRM_QUEUE);
		sk_buff *skb = udp4(peer, 4);
		KTEST_ASSERT(skb);
		skb->dst_ref = reinterpret_cast<uintptr_t>(q);
		KTEST_EXPECT_EQ(q->output(nullptr, skb), 0);
	}
	KTEST_EXPECT_EQ(km_seen.acquires, 1);	// the larval state stands for the others
	xfrm_state *larval = xfrm_find_acq_byseq(&f.net, 0, km_seen.last_seq);
	KTEST_EXPECT(larval && larval->km_state == XFRM_STATE_ACQ);
	plan_km_flush();
	KTEST_EXPECT_EQ(km_seen.installed, 1);
	// The answer replaced its acquisition.
	KTEST_EXPECT(!xfrm_find_acq_byseq(&f.net, 0, km_seen.last_seq));
	if (larval) {
		KTEST_EXPECT_EQ(larval->km_state, XFRM_STATE_DEAD);
		xfrm_state_put(larval);
	}
	atomic_add_return(1, &p->refcnt);
	if (del_timer(&p->hold_timer))
		xfrm_policy_put(p);
	xfrm_policy_release_held(p);
	KTEST_EXPECT_EQ(seen.plain_sent, 3);
	KTEST_EXPECT_EQ(be32_to_cpu(*reinterpret_cast<u32 *>(seen.last + 20)), 0x1001u);
	// An acquisition that has gone, or that a state installed since serves, is not
	// answered; a larval state left by the latter goes.
	const flow_key other_fl = flow(peer + 1, local);
	const bool kinds[] = {false, true};
	for (const bool served : kinds) {
		const int installed = km_seen.installed;
		dst *q = xfrm_lookup(&f.net, plain_route(), &other_fl, nullptr, XFRM_LOOKUP_QUEUE);
		KTEST_ASSERT(!IS_ERR(q));
		dst_release(q);
		const u32 seq = km_seen.last_seq;
		if (served) {
			const xfrm_ip_address d = ipv4_address(peer + 1), s = ipv4_address(local);
			KTEST_EXPECT(null_sa_add(&f.net, {inet, 0x2000, d, s, 0, 0, 0, {}, 0}));
		} else {
			xfrm_state *gone = xfrm_find_acq_byseq(&f.net, 0, seq);
			KTEST_ASSERT(gone);
			KTEST_EXPECT_EQ(xfrm_state_delete(gone), 0);
			xfrm_state_put(gone);
		}
		const int dropped = km_seen.dropped;
		plan_km_flush();
		KTEST_EXPECT_EQ(km_seen.installed, installed);
		KTEST_EXPECT_EQ(km_seen.dropped, dropped + 1);
		KTEST_EXPECT(!xfrm_find_acq_byseq(&f.net, 0, seq));
	}
	(void)xfrm_state_flush(&f.net, 0);
	// Outside the plan nothing is acquired.
	xfrm_ip_address other = ipv4_address(0x0b000001);
	KTEST_EXPECT(!plan_serves(&other, inet));
	// The option's compiler: two bytes, each 0 or 1.
	u8 good[2] = {1, 1}, bad[2] = {2, 0};
	auto *sk = static_cast<sock *>(kzalloc(sizeof(sock), GFP_KERNEL));
	KTEST_ASSERT(sk);
	sk->common.family = inet;
	int dir = 0;
	KTEST_EXPECT(!plan_km.compile_policy(sk, 16, bad, 2, &dir));
	KTEST_EXPECT_EQ(dir, -EINVAL);
	KTEST_EXPECT(!plan_km.compile_policy(sk, 16, good, 1, &dir));
	xfrm_policy *pol = plan_km.compile_policy(sk, 16, good, 2, &dir);
	KTEST_ASSERT(pol);
	KTEST_EXPECT_EQ(dir, 1);
	KTEST_EXPECT_EQ(pol->action, XFRM_POLICY_BLOCK);
	pol->dead = 1;
	xfrm_policy_put(pol);
	kfree(sk);
	(void)xfrm_policy_flush(&f.net, XFRM_POLICY_TYPE_MAIN);
}

} // namespace kernel

// The input and output engines through the stand-in type: nested transport headers up to
// the security path's depth, the drops of bad input with their counters, replays, a state
// expiring between two packets, and the output of a bundle with the family's local output
// between a state and a tunnel state.
#include <kernel/ktest.h>

#include "../xfrm_test_family.h"

namespace kernel {

using namespace xfrm_test;

namespace {

constexpr u32 local = 0x0a000001;
constexpr u32 remote = 0xc0000201;

// A received packet with one 8-byte header per SPI (the last followed by UDP payload), its
// control block filled as the family glue would.
template <unsigned N>
sk_buff *
received(const u32 (&spis)[N], u32 seq = 1, unsigned payload = 16)
{
	sk_buff *skb = packet(local, 0, remote);
	if (!skb)
		return nullptr;
	unsigned i = 0;
	for (u32 spi : spis) {
		u8 *h = skb_put(skb, 8);
		const u32 s = cpu_to_be32(spi);
		const u32 q = cpu_to_be32(seq);
		memcpy(h, &s, 4);
		memcpy(h + 4, &q, 4);
		// The header after this one, as the stand-in type reads it.
		h[4] = ++i < N ? IPPROTO_ESP : 0;
	}
	memset(skb_put(skb, payload), 0, payload);
	XFRM_CB(skb)->spi = {nullptr, 0, inet};
	return skb;
}

int
refs(xfrm_state *x)
{
	return atomic_read(&x->refcnt);
}

// A type that finishes later: its input keeps the packet for the case to resume.
sk_buff *waiting;

int
input_later(xfrm_state *, sk_buff *skb)
{
	seen.type_inputs++;
	waiting = skb;
	return -EINPROGRESS;
}

xfrm_type async_type = {"test async", nullptr, IPPROTO_ESP, XFRM_TYPE_ASYNC_INPUT, nullptr,
			nullptr, input_later, type_output, nullptr, nullptr};

} // namespace

KTEST(xfrm_io, nested_headers_up_to_the_security_path_depth)
{
	family f;
	KTEST_ASSERT(f.ready);
	xfrm_state *states[7];
	for (u32 i = 0; i < 7; i++) {
		states[i] = f.state(i + 1, local);
		KTEST_ASSERT(states[i]);
	}
	KTEST_EXPECT_EQ(xfrm_input(&f.net, received({1, 2, 3, 4, 5, 6}), IPPROTO_ESP, 0, 0), 0);
	KTEST_EXPECT_EQ(seen.finished, 1);
	KTEST_EXPECT_EQ(seen.type_inputs, 6);
	KTEST_EXPECT_EQ(seen.callbacks_ok, 1);
	KTEST_EXPECT_EQ(xfrm_input(&f.net, received({1, 2, 3, 4, 5, 6, 7}), IPPROTO_ESP, 0, 0), 0);
	KTEST_EXPECT_EQ(seen.finished, 1);
	KTEST_EXPECT_EQ(f.net.stats.in_buffer_errors, 1u);
	KTEST_EXPECT_EQ(seen.callbacks_drop, 1);
	// The security paths went with their packets: only the tables hold the states.
	for (xfrm_state *x : states)
		KTEST_EXPECT_EQ(refs(x), 1);
	xfrm_state_assume_unshared(states[0]);
	KTEST_EXPECT_EQ(states[0]->curlft.packets, 2u);
}

KTEST(xfrm_io, bad_input_is_dropped_and_counted)
{
	family f;
	KTEST_ASSERT(f.ready);
	xfrm_state *x = f.state(0x10, local);
	xfrm_state_assume_unshared(x);
	xfrm_state *udp = f.state(0x11, local);
	KTEST_ASSERT(x && udp);
	udp->encap_type = 2;	// received only through UDP encapsulation
	// Shorter than an ESP header.
	sk_buff *shortp = packet(local, 7, remote);
	KTEST_ASSERT(shortp);
	XFRM_CB(shortp)->spi = {nullptr, 0, inet};
	KTEST_EXPECT_EQ(xfrm_input(&f.net, shortp, IPPROTO_ESP, 0, 0), 0);
	KTEST_EXPECT_EQ(f.net.stats.in_hdr_errors, 1u);
	// Unknown SPI; a state for encapsulated packets seen plain.
	KTEST_EXPECT_EQ(xfrm_input(&f.net, received({0x99}), IPPROTO_ESP, 0, 0), 0);
	KTEST_EXPECT_EQ(f.net.stats.in_no_states, 1u);
	KTEST_EXPECT_EQ(xfrm_input(&f.net, received({0x11}), IPPROTO_ESP, 0, 0), 0);
	KTEST_EXPECT_EQ(f.net.stats.in_state_invalid, 1u);
	// A type that finds the integrity check failed.
	type_result = -77;
	KTEST_EXPECT_EQ(xfrm_input(&f.net, received({0x10}), IPPROTO_ESP, 0, 0), 0);
	KTEST_EXPECT_EQ(x->stats.integrity_failed, 1u);
	type_result = 0;
	KTEST_EXPECT_EQ(seen.finished, 0);
	KTEST_EXPECT_EQ(seen.callbacks_drop, 4);
	KTEST_EXPECT_EQ(x->curlft.packets, 0u);
	KTEST_EXPECT_EQ(refs(x), 1);
	KTEST_EXPECT_EQ(refs(udp), 1);
	// An IPcomp header names its state by the CPI in the SPI's low 16 bits.
	sk_buff *comp = packet(local, 4, remote);
	KTEST_ASSERT(comp);
	comp->data[2] = 0x12;
	comp->data[3] = 0x34;
	u32 spi = 0, seq = 7;
	KTEST_EXPECT_EQ(xfrm_read_spi_seq(comp, IPPROTO_COMP, &spi, &seq), 0);
	KTEST_EXPECT_EQ(spi, cpu_to_be32(0x1234));
	KTEST_EXPECT_EQ(seq, 0u);
	KTEST_EXPECT_EQ(xfrm_read_spi_seq(comp, IPPROTO_UDP, &spi, &seq), 1);
	kfree_skb(comp);
}

KTEST(xfrm_io, a_replayed_packet_is_dropped)
{
	family f;
	KTEST_ASSERT(f.ready);
	xfrm_state *x = f.state(0x20, local);
	xfrm_state_assume_unshared(x);
	KTEST_ASSERT(x);
	x->replay_window = 32;
	KTEST_ASSERT_EQ(xfrm_init_replay(x), 0);
	KTEST_EXPECT_EQ(xfrm_input(&f.net, received({0x20}, 5), IPPROTO_ESP, 0, 0), 0);
	KTEST_EXPECT_EQ(xfrm_input(&f.net, received({0x20}, 5), IPPROTO_ESP, 0, 0), 0);
	KTEST_EXPECT_EQ(xfrm_input(&f.net, received({0x20}, 6), IPPROTO_ESP, 0, 0), 0);
	KTEST_EXPECT_EQ(seen.finished, 2);
	KTEST_EXPECT_EQ(f.net.stats.in_replays, 1u);
	KTEST_EXPECT_EQ(x->stats.replay, 1u);
}

// Counts just under a limit past 32 bits: the packets far from it pass on the quick test,
// the last before it on the exact one, and the next finds the state expired.
KTEST(xfrm_io, a_state_reaching_its_limit_between_two_packets_takes_no_more)
{
	family f;
	KTEST_ASSERT(f.ready);
	xfrm_state *x = f.state(0x30, local);
	xfrm_state_assume_unshared(x);
	KTEST_ASSERT(x);
	xfrm_state_hold(x);	// its expiry may take it out of the table
	constexpr u64 limit = (1ull << 32) + 1;
	x->lft.hard_packet_limit = x->lft.soft_packet_limit = limit;
	x->curlft.packets = limit - 3;
	for (u32 seq = 1; seq <= 3; seq++)
		KTEST_EXPECT_EQ(xfrm_input(&f.net, received({0x30}, seq), IPPROTO_ESP, 0, 0), 0);
	KTEST_EXPECT_EQ(seen.finished, 3);
	KTEST_EXPECT_EQ(x->curlft.packets, limit);
	KTEST_EXPECT_EQ(f.net.stats.in_state_expired, 0u);
	KTEST_EXPECT_EQ(xfrm_input(&f.net, received({0x30}, 4), IPPROTO_ESP, 0, 0), 0);
	KTEST_EXPECT_EQ(seen.finished, 3);
	KTEST_EXPECT_EQ(f.net.stats.in_state_expired, 1u);
	KTEST_EXPECT_EQ(x->curlft.packets, limit);
	KTEST_EXPECT(x->km_state != XFRM_STATE_VALID);
	xfrm_state_put(x);
}

KTEST(xfrm_io, bundles_pass_local_output_before_a_tunnel_state)
{
	struct {
		u8 second_mode;
		int local_outs;
	} const cases[] = {
		{XFRM_MODE_TUNNEL, 2},		// local output and post-routing between the two
		{XFRM_MODE_TRANSPORT, 1},	// both in one pass
	};
	for (const auto &c : cases) {
		family f;
		KTEST_ASSERT(f.ready);
		KTEST_ASSERT(f.state(0x30, remote, XFRM_MODE_TRANSPORT, 0));
		KTEST_ASSERT(f.state(0x31, c.second_mode == XFRM_MODE_TUNNEL ? 0xc0000201 : remote,
				     c.second_mode, 1));
		xfrm_policy *p = f.policy(XFRM_POLICY_OUT, XFRM_POLICY_ALLOW, 2);
		KTEST_ASSERT(p);
		p->xfrm_vec[1].mode = c.second_mode;
		p->xfrm_vec[1].daddr.a4 = cpu_to_be32(0xc0000201);
		const flow_key fl = flow(remote);
		dst *b = xfrm_lookup(&f.net, plain_route(), &fl, nullptr, 0);
		KTEST_ASSERT(!IS_ERR(b));
		sk_buff *skb = packet(remote, 32);
		KTEST_ASSERT(skb);
		skb->dst_ref = reinterpret_cast<uintptr_t>(b);
		KTEST_EXPECT_EQ(b->output(nullptr, skb), 0);
		KTEST_EXPECT_EQ(seen.type_outputs, 2);
		KTEST_EXPECT_EQ(seen.local_outs, c.local_outs);
		KTEST_EXPECT_EQ(seen.plain_sent, 1);
		(void)xfrm_policy_flush(&f.net, XFRM_POLICY_TYPE_MAIN);
	}
}

// The receiving device and the route lent to the packet stay while an asynchronous type
// holds it, and are let go when it resumes, delivered or dropped; a synchronous type's
// packet keeps the lent route and leaves the device's count as it was.
KTEST(xfrm_io, an_asynchronous_input_holds_the_device_and_route_until_it_resumes)
{
	family f;
	KTEST_ASSERT(f.ready);
	dst *route = plain_route();
	KTEST_ASSERT(route);
	const int dev_refs = test_dev->refcnt;
	auto lent = [&](sk_buff *skb) {
		skb->dev = test_dev;
		skb->dst_ref = reinterpret_cast<uintptr_t>(route) | 1;
		return skb;
	};
	xfrm_state *sync = f.state(0x50, local);
	KTEST_ASSERT(sync);
	KTEST_EXPECT_EQ(xfrm_input(&f.net, lent(received({0x50})), IPPROTO_ESP, 0, 0), 0);
	KTEST_EXPECT_EQ(seen.finished, 1);
	KTEST_EXPECT_EQ(atomic_read(&route->refs), 1);
	KTEST_EXPECT_EQ(test_dev->refcnt, dev_refs);

	xfrm_state *x = f.state(0x51, local);
	xfrm_state_assume_unshared(x);
	KTEST_ASSERT(x);
	x->type = &async_type;
	struct {
		int result;	// what the type resumes with
		int finished;
		u32 proto_errors;
	} const cases[] = {
		{IPPROTO_UDP, 2, 0},
		{-EINVAL, 2, 1},
	};
	for (const auto &c : cases) {
		waiting = nullptr;
		KTEST_EXPECT_EQ(xfrm_input(&f.net, lent(received({0x51})), IPPROTO_ESP, 0, 0), 0);
		KTEST_ASSERT(waiting);
		KTEST_EXPECT_EQ(waiting->dst_ref, reinterpret_cast<uintptr_t>(route));
		KTEST_EXPECT_EQ(atomic_read(&route->refs), 2);
		KTEST_EXPECT_EQ(test_dev->refcnt, dev_refs + 1);
		KTEST_EXPECT_EQ(xfrm_input_resume(&f.net, waiting, c.result), 0);
		KTEST_EXPECT_EQ(seen.finished, c.finished);
		KTEST_EXPECT_EQ(f.net.stats.in_state_proto_errors, c.proto_errors);
		KTEST_EXPECT_EQ(atomic_read(&route->refs), 1);
		KTEST_EXPECT_EQ(test_dev->refcnt, dev_refs);
	}
	KTEST_EXPECT_EQ(x->curlft.packets, 1u);
	KTEST_EXPECT_EQ(refs(x), 1);
	dst_release(route);
}

} // namespace kernel

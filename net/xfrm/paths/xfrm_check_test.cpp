// The inbound check against the states a packet came through: no policy, tunnel states
// without a policy, optional and required templates, selectors of the states, blocking,
// and a socket's own inbound policy where the namespace has none.
#include <kernel/ktest.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/core/sock.h>

#include "../xfrm_test_family.h"

namespace kernel {

using namespace xfrm_test;

namespace {

constexpr u32 local = 0x0a000001;
constexpr u32 remote = 0xc0000201;

// A received packet (remote to local) whose security path holds states.
template <typename... States>
sk_buff *
received(States... list)
{
	xfrm_state *states[] = {nullptr, list...};
	sk_buff *skb = packet(local, 16, remote);
	if (!skb || sizeof...(list) == 0)
		return skb;
	secpath *sp = secpath_dup(nullptr);
	if (!sp) {
		kfree_skb(skb);
		return nullptr;
	}
	for (unsigned i = 1; i <= sizeof...(list); i++) {
		xfrm_state *x = states[i];
		xfrm_state_hold(x);
		sp->xvec[sp->len++] = x;
	}
	skb->ipsec_path = reinterpret_cast<skb_counted *>(sp);
	return skb;
}

int
check(family &f, sk_buff *skb, sock *sk = nullptr)
{
	const int ok = __xfrm_policy_check(&f.net, sk, XFRM_POLICY_IN, skb, inet);
	kfree_skb(skb);
	return ok;
}

} // namespace

KTEST(xfrm_check, templates_against_the_security_path)
{
	family f;
	KTEST_ASSERT(f.ready);
	xfrm_state *esp = f.state(0x10, local);
	xfrm_state *tun = f.state(0x11, local, XFRM_MODE_TUNNEL);
	KTEST_ASSERT(esp && tun);
	// No policy.
	KTEST_EXPECT_EQ(check(f, received()), 1);
	KTEST_EXPECT_EQ(check(f, received(esp)), 1);
	KTEST_EXPECT_EQ(check(f, received(tun)), 0);	// a tunnel nobody asked for
	// Without any policy a state's selector still decides: one naming another
	// destination, port or protocol refuses the packet, one naming its own takes it.
	struct {
		u32 daddr;
		u8 prefixlen_d;
		u16 dport_mask;
		u8 proto;
		int ok;
	} selectors[] = {
		{0x0b000001, 32, 0, 0, 0},
		{0, 0, 0xffff, 0, 0},
		{0, 0, 0, IPPROTO_TCP, 0},
		{local, 32, 0, IPPROTO_UDP, 1},
	};
	for (const auto &c : selectors) {
		esp->sel.daddr.a4 = cpu_to_be32(c.daddr);
		esp->sel.prefixlen_d = c.prefixlen_d;
		esp->sel.dport = cpu_to_be16(9);
		esp->sel.dport_mask = c.dport_mask;
		esp->sel.proto = c.proto;
		KTEST_EXPECT_EQ(check(f, received(esp)), c.ok);
	}
	esp->sel = {};
	esp->sel.family = inet;
	// An optional transport template lets plain packets pass.
	KTEST_ASSERT(f.policy(XFRM_POLICY_IN, XFRM_POLICY_ALLOW, 1, XFRM_MODE_TRANSPORT, 1));
	KTEST_EXPECT_EQ(check(f, received()), 1);
	KTEST_EXPECT_EQ(check(f, received(tun)), 0);
	(void)xfrm_policy_flush(&f.net, XFRM_POLICY_TYPE_MAIN);
	// A required one drops them and accepts what came through a fitting state.
	KTEST_ASSERT(f.policy(XFRM_POLICY_IN, XFRM_POLICY_ALLOW, 1));
	KTEST_EXPECT_EQ(check(f, received()), 0);
	KTEST_EXPECT_EQ(check(f, received(esp)), 1);
	KTEST_EXPECT_EQ(check(f, received(tun)), 0);
	// A state whose selector does not match the packet fails before any policy.
	esp->sel.daddr.a4 = cpu_to_be32(0x0b000001);
	esp->sel.prefixlen_d = 32;
	KTEST_EXPECT_EQ(check(f, received(esp)), 0);
	esp->sel.prefixlen_d = 0;
	(void)xfrm_policy_flush(&f.net, XFRM_POLICY_TYPE_MAIN);
	// Blocking, and more templates than a path can satisfy.
	KTEST_ASSERT(f.policy(XFRM_POLICY_IN, XFRM_POLICY_BLOCK, 0));
	KTEST_EXPECT_EQ(check(f, received(esp)), 0);
	(void)xfrm_policy_flush(&f.net, XFRM_POLICY_TYPE_MAIN);
	// A tunnel-mode template matched by a tunnel state, a transport one inside it.
	xfrm_policy *p = f.policy(XFRM_POLICY_IN, XFRM_POLICY_ALLOW, 2);
	KTEST_ASSERT(p);
	p->xfrm_vec[1].mode = XFRM_MODE_TUNNEL;
	p->xfrm_vec[0].reqid = p->xfrm_vec[1].reqid = 0;
	const u32 mismatches = f.net.stats.in_tmpl_mismatch;
	KTEST_EXPECT_EQ(check(f, received(tun, esp)), 1);
	KTEST_EXPECT_EQ(check(f, received(esp, tun)), 0);
	KTEST_EXPECT_EQ(f.net.stats.in_tmpl_mismatch, mismatches + 1);
	(void)xfrm_policy_flush(&f.net, XFRM_POLICY_TYPE_MAIN);
}

KTEST(xfrm_check, a_socket_policy_applies_to_its_socket_only)
{
	family f;
	KTEST_ASSERT(f.ready);
	auto *sk = static_cast<sock *>(kzalloc(sizeof(sock), GFP_KERNEL));
	KTEST_ASSERT(sk);
	sk->common.family = inet;
	xfrm_policy *pol = xfrm_policy_alloc(&f.net);
	KTEST_ASSERT(pol);
	pol->family = inet;
	pol->selector.family = inet;
	pol->action = XFRM_POLICY_BLOCK;
	KTEST_EXPECT_EQ(xfrm_socket_policy_set(&f.net, sk, XFRM_POLICY_IN, pol), 0);
	xfrm_policy_put(pol);
	KTEST_EXPECT_EQ(pol->index & 7, 3u);
	KTEST_EXPECT_EQ(xfrm_policy_count_unlocked(&f.net, XFRM_POLICY_IN), 0u);
	KTEST_EXPECT_EQ(check(f, received(), sk), 0);
	KTEST_EXPECT_EQ(check(f, received()), 1);
	// A flush of the namespace's policies leaves the socket's alone.
	(void)xfrm_policy_flush(&f.net, XFRM_POLICY_TYPE_MAIN);
	KTEST_EXPECT(!pol->dead);
	// A socket made from this one gets its own copy.
	auto *child = static_cast<sock *>(kzalloc(sizeof(sock), GFP_KERNEL));
	KTEST_ASSERT(child);
	child->common.family = inet;
	child->policy[0] = sk->policy[0];
	KTEST_EXPECT_EQ(xfrm_sk_policy_dup(&f.net, child), 0);
	KTEST_EXPECT(child->policy[0] && child->policy[0] != pol);
	KTEST_EXPECT_EQ(check(f, received(), child), 0);
	xfrm_sk_policy_free(&f.net, child);
	xfrm_sk_policy_free(&f.net, sk);
	KTEST_EXPECT(!sk->policy[0] && !child->policy[0]);
	xfrm_spd_counts counts;
	xfrm_spd_getinfo(&f.net, &counts);
	KTEST_EXPECT_EQ(counts.inscnt, 0u);
	kfree(child);
	kfree(sk);
}

} // namespace kernel

namespace kernel {

using namespace xfrm_test;

KTEST(xfrm_check, forwarded_packets_take_the_output_lookup)
{
	family f;
	KTEST_ASSERT(f.ready);
	KTEST_ASSERT(f.state(0x40, 0xc0000201));
	struct {
		u8 action;
		int templates;
		int result;
		bool bundled;
	} const cases[] = {
		{XFRM_POLICY_BLOCK, 0, 0, false},
		{XFRM_POLICY_ALLOW, 0, 1, false},
		{XFRM_POLICY_ALLOW, 1, 1, true},
	};
	for (const auto &c : cases) {
		KTEST_ASSERT(f.policy(XFRM_POLICY_OUT, c.action, c.templates));
		sk_buff *skb = packet(0xc0000201, 16);
		KTEST_ASSERT(skb);
		dst *r = plain_route();
		skb->dst_ref = reinterpret_cast<uintptr_t>(r);
		KTEST_EXPECT_EQ(__xfrm_route_forward(&f.net, skb, inet), c.result);
		dst *now = skb_dst(skb);
		KTEST_EXPECT_EQ(now != nullptr, c.result == 1);
		if (now)
			KTEST_EXPECT_EQ(now->xfrm_state != nullptr, c.bundled);
		kfree_skb(skb);
		(void)xfrm_policy_flush(&f.net, XFRM_POLICY_TYPE_MAIN);
	}
	xfrm_garbage_collect(&f.net);
	rcu_barrier();
	KTEST_EXPECT_EQ(seen.plain_freed, 2);	// the third is the bundle's child
}

} // namespace kernel

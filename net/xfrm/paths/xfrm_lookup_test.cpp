// The output lookup through a stand-in family: no policy, block, pass, bundles cached per
// flow and rebuilt when a state changes, larval drop against the hold queue and its retry
// interval, the template limit and ICMP lookups; every route and entry is let go at the end.
#include <kernel/ktest.h>
#include <kernel/scope_exit.h>
#include <kernel/time/jiffies.h>

#include "xfrm_bundle.h"
#include "../xfrm_test_family.h"

namespace kernel {

using namespace xfrm_test;

namespace {

constexpr u32 peer = 0xc0000201;

int
err_of(dst *d)
{
	return IS_ERR(d) ? static_cast<int>(PTR_ERR(d)) : 0;
}

} // namespace

KTEST(xfrm_lookup, decisions_without_states)
{
	family f;
	KTEST_ASSERT(f.ready);
	const flow_key fl = flow(peer);
	{
		// No outbound policy: the plain route comes back and the flow cache stays empty.
		dst *r = plain_route();
		KTEST_EXPECT(xfrm_lookup(&f.net, r, &fl, nullptr, 0) == r);
		KTEST_EXPECT_EQ(f.net.flow_cache.entry_count, 0u);
		dst_release(r);
	}
	struct {
		u8 action;
		int templates;
		int flags;
		int larval_drop;
		int result;
	} const cases[] = {
		{XFRM_POLICY_BLOCK, 0, 0, 1, -EPERM},
		{XFRM_POLICY_ALLOW, 0, 0, 1, 0},		// passes on the plain route
		{XFRM_POLICY_ALLOW, 0, XFRM_LOOKUP_ICMP, 1, -ENOENT},	// not serving ICMP
		{XFRM_POLICY_ALLOW, 1, 0, 1, -EREMOTE},	// no key manager, larval drop
		{XFRM_POLICY_ALLOW, 1, 0, 0, -EAGAIN},	// no holding allowed
		{XFRM_POLICY_ALLOW, 6, 0, 1, -ENOBUFS},	// more templates than a bundle takes
	};
	for (const auto &c : cases) {
		xfrm_policy *p = f.policy(XFRM_POLICY_OUT, c.action, c.templates);
		KTEST_ASSERT(p);
		f.net.sysctl_larval_drop = c.larval_drop;
		dst *r = plain_route();
		p->curlft.use_time = ~0ull;
		dst *got = xfrm_lookup(&f.net, r, &fl, nullptr, c.flags | XFRM_LOOKUP_KEEP_DST_REF);
		KTEST_EXPECT_EQ(err_of(got), c.result);
		if (!c.result) {
			KTEST_EXPECT(got == r);
			KTEST_EXPECT(p->curlft.use_time != ~0ull);
		}
		dst_release(r);
		KTEST_EXPECT_EQ(xfrm_policy_flush(&f.net, XFRM_POLICY_TYPE_MAIN), 0);
	}
	KTEST_EXPECT_EQ(f.net.stats.out_pol_block, 1u);
	KTEST_EXPECT_EQ(f.net.stats.out_no_states, 2u);	// dropped while larval, or refused
	// Larval drop through the route variant: the family's blackhole route.
	KTEST_ASSERT(f.policy(XFRM_POLICY_OUT, XFRM_POLICY_ALLOW, 1));
	f.net.sysctl_larval_drop = 1;
	dst *bh = xfrm_lookup_route(&f.net, plain_route(), &fl, nullptr, 0);
	KTEST_EXPECT(!IS_ERR(bh));
	KTEST_EXPECT_EQ(seen.blackholes, 1);
	if (!IS_ERR(bh))
		dst_release(bh);
	(void)xfrm_policy_flush(&f.net, XFRM_POLICY_TYPE_MAIN);
	xfrm_garbage_collect(&f.net);
	rcu_barrier();
	KTEST_EXPECT_EQ(seen.plain_freed, 9);	// every plain route made, the blackhole's too
}

KTEST(xfrm_lookup, bundles_are_cached_and_rebuilt)
{
	family f;
	KTEST_ASSERT(f.ready);
	const flow_key fl = flow(peer);
	xfrm_state *x = f.state(0x100, peer);
	KTEST_ASSERT(x);
	xfrm_policy *p = f.policy(XFRM_POLICY_OUT, XFRM_POLICY_ALLOW, 1);
	KTEST_ASSERT(p);
	dst *r = plain_route();
	dst_hold(r);
	dst *b = xfrm_lookup(&f.net, r, &fl, nullptr, 0);
	KTEST_ASSERT(!IS_ERR(b));
	KTEST_EXPECT(b != r);
	KTEST_EXPECT(dst_xfrm(b) == x);
	KTEST_EXPECT(b->child == r && b->path == r);
	KTEST_EXPECT_EQ(xfrm_mtu(b), 1500u - 8u);	// the state's header comes off the route's
	KTEST_EXPECT(b->dev == test_dev);
	// The same flow again: the cached bundle, its policy's use time renewed.
	p->curlft.use_time = ~0ull;
	dst_hold(r);
	dst *again = xfrm_lookup(&f.net, r, &fl, nullptr, 0);
	KTEST_EXPECT(again == b);
	KTEST_EXPECT(p->curlft.use_time != ~0ull);
	if (!IS_ERR(again))
		dst_release(again);
	// A new state for the same addresses bumps the old one's generation: a new bundle.
	xfrm_state *y = f.state(0x101, peer);
	KTEST_ASSERT(y);
	KTEST_EXPECT(!b->ops->check(b, 0));
	dst_hold(r);
	dst *fresh = xfrm_lookup(&f.net, r, &fl, nullptr, 0);
	KTEST_EXPECT(!IS_ERR(fresh) && fresh != b);
	if (!IS_ERR(fresh))
		dst_release(fresh);
	dst_release(b);
	(void)xfrm_policy_flush(&f.net, XFRM_POLICY_TYPE_MAIN);
	xfrm_garbage_collect(&f.net);
	(void)xfrm_state_flush(&f.net, IPSEC_PROTO_ANY);
	rcu_barrier();
	KTEST_EXPECT_EQ(seen.entries_freed, 2);
	// Both bundles let go of the plain route: only the case's reference is left.
	KTEST_EXPECT_EQ(atomic_read(&r->refs), 1);
	dst_release(r);
	rcu_barrier();
	KTEST_EXPECT_EQ(seen.plain_freed, 1);
}

// A bundle is stale once any route under it is: the plain route (the path of a transport
// bundle, an entry's route under a tunnel), or the route of a tunnel's outer header.
KTEST(xfrm_lookup, a_stale_route_makes_its_bundle_stale)
{
	enum class which { plain, outer };
	const struct {
		u8 mode;
		which route;
		int checks;	// while nothing is stale
	} cases[] = {
		{XFRM_MODE_TRANSPORT, which::plain, 1},	// the path, once
		{XFRM_MODE_TUNNEL, which::plain, 2},	// the path and the entry's route
		{XFRM_MODE_TUNNEL, which::outer, 2},
	};
	for (const auto &c : cases) {
		family f;
		KTEST_ASSERT(f.ready);
		const flow_key fl = flow(peer);
		KTEST_ASSERT(f.state(0x300, c.mode == XFRM_MODE_TUNNEL ? 0xc0000200 : peer, c.mode, 0));
		KTEST_ASSERT(f.policy(XFRM_POLICY_OUT, XFRM_POLICY_ALLOW, 1, c.mode));
		dst *r = plain_route();
		KTEST_ASSERT(r);
		dst *b = xfrm_lookup(&f.net, r, &fl, nullptr, 0);
		KTEST_ASSERT(!IS_ERR(b));
		dst *route = c.route == which::plain ? r : b->path;
		KTEST_EXPECT(c.mode == XFRM_MODE_TUNNEL || b->path == r);
		r->obsolete = DST_OBSOLETE_FORCE_CHK;
		b->path->obsolete = DST_OBSOLETE_FORCE_CHK;
		KTEST_EXPECT(b->ops->check(b, 0) == b);
		KTEST_EXPECT_EQ(seen.route_checks, c.checks);
		seen.stale = route;
		KTEST_EXPECT(!b->ops->check(b, 0));
		dst_release(b);
		(void)xfrm_policy_flush(&f.net, XFRM_POLICY_TYPE_MAIN);
		xfrm_garbage_collect(&f.net);
		rcu_barrier();
	}
}

// A cached bundle follows its routes' MTU: the check that keeps it finds the change and
// sets the entries' MTU again, whether the bundle is one transport entry straight on its
// route or a tunnel entry over an outer route.
KTEST(xfrm_lookup, a_bundle_follows_its_route_mtu)
{
	const u8 modes[] = {XFRM_MODE_TRANSPORT, XFRM_MODE_TUNNEL};
	for (const u8 mode : modes) {
		family f;
		KTEST_ASSERT(f.ready);
		const flow_key fl = flow(peer);
		KTEST_ASSERT(f.state(0x310, mode == XFRM_MODE_TUNNEL ? 0xc0000200 : peer, mode, 0));
		KTEST_ASSERT(f.policy(XFRM_POLICY_OUT, XFRM_POLICY_ALLOW, 1, mode));
		dst *r = plain_route();
		KTEST_ASSERT(r);
		dst_hold(r);
		dst *b = xfrm_lookup(&f.net, r, &fl, nullptr, 0);
		KTEST_ASSERT(!IS_ERR(b));
		const unsigned overhead = 1500 - xfrm_mtu(b);
		KTEST_EXPECT(overhead > 0 && overhead < 100);
		seen.route_mtu = 1400;
		dst_hold(r);
		dst *again = xfrm_lookup(&f.net, r, &fl, nullptr, 0);
		KTEST_EXPECT(again == b);
		KTEST_EXPECT_EQ(xfrm_mtu(b), 1400 - overhead);
		if (!IS_ERR(again))
			dst_release(again);
		seen.route_mtu = 0;
		KTEST_EXPECT(b->ops->check(b, 0) == b);
		KTEST_EXPECT_EQ(xfrm_mtu(b), 1500 - overhead);
		dst_release(b);
		dst_release(r);
		(void)xfrm_policy_flush(&f.net, XFRM_POLICY_TYPE_MAIN);
		xfrm_garbage_collect(&f.net);
		rcu_barrier();
	}
}

KTEST(xfrm_lookup, tunnel_bundles_route_their_outer_header)
{
	family f;
	KTEST_ASSERT(f.ready);
	const flow_key fl = flow(peer);
	xfrm_state *x = f.state(0x200, 0xc0000200, XFRM_MODE_TUNNEL, 0);
	KTEST_ASSERT(x);
	KTEST_ASSERT(f.policy(XFRM_POLICY_OUT, XFRM_POLICY_ALLOW, 1, XFRM_MODE_TUNNEL));
	dst *r = plain_route();
	dst *b = xfrm_lookup(&f.net, r, &fl, nullptr, 0);
	KTEST_ASSERT(!IS_ERR(b));
	KTEST_EXPECT(dst_xfrm(b) == x);
	KTEST_EXPECT(b->flags & DST_XFRM_TUNNEL);
	KTEST_EXPECT_EQ(seen.tunnel_routes, 1);
	KTEST_EXPECT(b->child == last_outer);	// the outer header's own route
	dst_release(b);
	(void)xfrm_policy_flush(&f.net, XFRM_POLICY_TYPE_MAIN);
	xfrm_garbage_collect(&f.net);
	rcu_barrier();
	KTEST_EXPECT_EQ(seen.plain_freed, 1);
	// A child route is its family's to free once nobody holds it.
	KTEST_ASSERT(last_outer);
	KTEST_EXPECT_EQ(atomic_read(&last_outer->refs), 0);
	dst_hold(last_outer);
	dst_release(last_outer);
}

KTEST(xfrm_lookup, hold_queue_takes_101_packets_and_releases_them)
{
	family f;
	KTEST_ASSERT(f.ready);
	f.net.sysctl_larval_drop = 0;
	const flow_key fl = flow(peer);
	xfrm_policy *p = f.policy(XFRM_POLICY_OUT, XFRM_POLICY_ALLOW, 1);
	KTEST_ASSERT(p);
	int queued = 0, refused = 0;
	for (int i = 0; i < 102; i++) {
		dst *q = xfrm_lookup(&f.net, plain_route(), &fl, nullptr, XFRM_LOOKUP_QUEUE);
		KTEST_ASSERT(!IS_ERR(q));
		KTEST_ASSERT(q->flags & DST_XFRM_QUEUE);
		sk_buff *skb = packet(peer, 16);
		KTEST_ASSERT(skb);
		skb->dst_ref = reinterpret_cast<uintptr_t>(q);
		(q->output(nullptr, skb) ? refused : queued)++;
	}
	KTEST_EXPECT_EQ(queued, 101);
	KTEST_EXPECT_EQ(refused, 1);
	KTEST_EXPECT_EQ(f.net.stats.out_hold_drops, 1u);
	KTEST_EXPECT_EQ(skb_queue_len(&p->hold_queue), 101u);
	KTEST_EXPECT_EQ(read_unlocked(&p->hold_timeout), 10ul);
	KTEST_EXPECT(timer_pending(&p->hold_timer));
	// A retry that still finds no state doubles the interval.
	atomic_add_return(1, &p->refcnt);	// the timer's reference, as when it fires
	if (del_timer(&p->hold_timer))
		xfrm_policy_put(p);
	xfrm_policy_release_held(p);
	KTEST_EXPECT_EQ(read_unlocked(&p->hold_timeout), 20ul);
	KTEST_EXPECT_EQ(skb_queue_len(&p->hold_queue), 101u);
	// The state arrives: every held packet leaves on the bundle.
	KTEST_ASSERT(f.state(0x300, peer));
	atomic_add_return(1, &p->refcnt);
	if (del_timer(&p->hold_timer))
		xfrm_policy_put(p);
	xfrm_policy_release_held(p);
	KTEST_EXPECT_EQ(skb_queue_len(&p->hold_queue), 0u);
	KTEST_EXPECT_EQ(seen.type_outputs, 101);
	KTEST_EXPECT_EQ(seen.plain_sent, 101);
	(void)xfrm_policy_flush(&f.net, XFRM_POLICY_TYPE_MAIN);
}

KTEST(xfrm_lookup, hold_queue_gives_up_after_a_minute)
{
	family f;
	KTEST_ASSERT(f.ready);
	f.net.sysctl_larval_drop = 0;
	const flow_key fl = flow(peer);
	xfrm_policy *p = f.policy(XFRM_POLICY_OUT, XFRM_POLICY_ALLOW, 1);
	KTEST_ASSERT(p);
	dst *q = xfrm_lookup(&f.net, plain_route(), &fl, nullptr, XFRM_LOOKUP_QUEUE);
	KTEST_ASSERT(!IS_ERR(q));
	sk_buff *skb = packet(peer, 16);
	KTEST_ASSERT(skb);
	skb->dst_ref = reinterpret_cast<uintptr_t>(q);
	KTEST_EXPECT_EQ(q->output(nullptr, skb), 0);
	unsigned long intervals[16];
	int n = 0;
	while (skb_queue_len(&p->hold_queue) && n < 16) {
		intervals[n++] = read_unlocked(&p->hold_timeout);
		atomic_add_return(1, &p->refcnt);
		if (del_timer(&p->hold_timer))
			xfrm_policy_put(p);
		xfrm_policy_release_held(p);
	}
	// 10, 20, ..., 5120 and 10240; the retry at 10240 drops the queue.
	KTEST_EXPECT_EQ(n, 11);
	KTEST_EXPECT_EQ(intervals[0], 10ul);
	KTEST_EXPECT_EQ(intervals[10], 10240ul);
	KTEST_EXPECT_EQ(skb_queue_len(&p->hold_queue), 0u);
	KTEST_EXPECT(!timer_pending(&p->hold_timer));
	(void)xfrm_policy_flush(&f.net, XFRM_POLICY_TYPE_MAIN);
}

} // namespace kernel

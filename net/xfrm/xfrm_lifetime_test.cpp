// Lifetimes: soft expiries reach the key managers before hard ones remove the entry, for
// byte, packet and time limits, and a clock jump past both keeps that order.
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/net/xfrm/xfrm.h>
#include <kernel/net/xfrm/xfrm_km.h>
#include <kernel/net/xfrm/xfrm_lifetime.h>
#include <kernel/scope_exit.h>
#include <lib/byteorder.h>
#include <uapi/net/in.h>

#include "testing/recording_km.h"

namespace kernel {

namespace {

using xfrm_testing::km_heard;

// A key manager registered for the case's scope, hearing the expiries.
struct registered {
	// Cases declare this before the namespace, so it is destroyed last and the recorder is still
	// registered while xfrm_net_fini runs.
	xfrm_testing::recording_km km;
};

// A valid ESP state linked into net, held once more by the caller.
xfrm_state *
linked_state(xfrm_net *net, u32 spi)
{
	xfrm_state *x = xfrm_state_alloc(net);
	xfrm_state_assume_unshared(x);
	if (!x)
		return nullptr;
	x->daddr.a4 = cpu_to_be32(0xc0000201);
	x->family = 2;
	x->proto = IPPROTO_ESP;
	x->spi = cpu_to_be32(spi);
	x->km_state = XFRM_STATE_VALID;
	// Seconds on the clock the cases pass to the ticks; the add-expiry limits count from here.
	x->curlft.add_time = 1000;
	if (xfrm_state_add(x)) {
		x->km_state = XFRM_STATE_DEAD;
		xfrm_state_put(x);
		return nullptr;
	}
	// The table has its own reference. This second one lets a case read the state after a tick has
	// deleted it, and the case must put it.
	xfrm_state_hold(x);
	return x;
}

} // namespace

KTEST(xfrm_lifetime, byte_and_packet_limits_warn_then_expire)
{
	registered km;
	xfrm_net net{};
	KTEST_ASSERT_EQ(xfrm_net_init(&net), 0);
	scope_exit fini([&] { xfrm_net_fini(&net); });
	// Member pointers run the same steps once on the byte fields and once on the packet fields.
	struct {
		u64 xfrm_lifetime_usage::*counter;
		u64 xfrm_lifetime_limits::*soft, xfrm_lifetime_limits::*hard;
	} const kinds[] = {
		{&xfrm_lifetime_usage::bytes, &xfrm_lifetime_limits::soft_byte_limit,
		 &xfrm_lifetime_limits::hard_byte_limit},
		{&xfrm_lifetime_usage::packets, &xfrm_lifetime_limits::soft_packet_limit,
		 &xfrm_lifetime_limits::hard_packet_limit},
	};
	u32 spi = 0x100;
	for (const auto &k : kinds) {
		km_heard = {};
		xfrm_state *x = linked_state(&net, spi++);
		xfrm_state_assume_unshared(x);
		KTEST_ASSERT(x);
		x->lft.*k.soft = 10;
		x->lft.*k.hard = 20;
		// 5 is below both limits. 10 reaches the soft one, which reports 'S' and sets dying; 15 is
		// past it too, but dying keeps it from being reported again. 20 reaches the hard limit and
		// fails.
		const u64 counts[] = {5, 10, 15, 20};
		const int results[] = {0, 0, 0, -EINVAL};
		for (unsigned i = 0; i < 4; i++) {
			x->curlft.*k.counter = counts[i];
			KTEST_EXPECT_EQ(xfrm_state_check_expire(x, 2000), results[i]);
		}
		// The first check found use_time 0 and stored its own time.
		KTEST_EXPECT_EQ(x->curlft.use_time, 2000u);
		KTEST_EXPECT_EQ(x->km_state, XFRM_STATE_EXPIRED);
		// The tick that the expiry makes due removes it.
		KTEST_EXPECT_EQ(xfrm_state_lifetime_tick(x, 2000), xfrm_lifetime_none);
		// The failing check only marks the state and arms the timer; the 'H' comes from the tick,
		// once the deletion has succeeded.
		KTEST_EXPECT_STREQ(km_heard.events, "SH");
		KTEST_EXPECT_EQ(km_heard.last_type, XFRM_MSG_EXPIRE);
		KTEST_EXPECT_EQ(x->km_state, XFRM_STATE_DEAD);
		xfrm_state_put(x);
	}
	xfrm_sad_counts si;
	xfrm_sad_getinfo(&net, &si);
	KTEST_EXPECT_EQ(si.sadcnt, 0u);
}

KTEST(xfrm_lifetime, limits_past_32_bits_are_compared_in_full)
{
	registered km;
	xfrm_net net{};
	KTEST_ASSERT_EQ(xfrm_net_init(&net), 0);
	scope_exit fini([&] { xfrm_net_fini(&net); });
	constexpr u64 g = 1ull << 32;
	// Most pairs would come out wrong if only the low 32 bits were compared. For g against g - 1
	// these are 0 and 0xffffffff, which looks below the limit though it is past it; for 2g + 9
	// against 3g + 7 they are 9 and 7, which looks expired though it is not.
	struct {
		u64 count, limit;
		int result;
	} const cases[] = {
		{g + 2, g + 3, 0},	    {g + 3, g + 3, -EINVAL},	{g, g - 1, -EINVAL},
		{g - 1, g, 0},		    {3 * g + 7, 2 * g + 9, -EINVAL}, {2 * g + 9, 3 * g + 7, 0},
		{0xffffffffu, 0xffffffffu, -EINVAL},
	};
	// Index k must name the same kind in both arrays, since counters[k] is checked against
	// limits[k].
	u64 xfrm_lifetime_usage::*const counters[] = {&xfrm_lifetime_usage::bytes,
						       &xfrm_lifetime_usage::packets};
	u64 xfrm_lifetime_limits::*const limits[] = {&xfrm_lifetime_limits::hard_byte_limit,
						     &xfrm_lifetime_limits::hard_packet_limit};
	u32 spi = 0x200;
	for (const auto &c : cases) {
		for (unsigned k = 0; k < 2; k++) {
			xfrm_state *x = linked_state(&net, spi++);
			xfrm_state_assume_unshared(x);
			KTEST_ASSERT(x);
			x->curlft.use_time = 1000;
			// The results of 0 also need the other kind's hard limit, left as linked_state
			// returned it, to be above 0: a count of 0 already reaches a limit of 0.
			x->lft.*limits[k] = c.limit;
			x->curlft.*counters[k] = c.count;
			KTEST_EXPECT_EQ(xfrm_state_check_expire(x, 2000), c.result);
			(void)xfrm_state_delete(x);
			xfrm_state_put(x);
		}
	}
}

// Soft add-expiry 30 s, hard 60 s after the add at 1000: ticks as the timer would run them,
// and a clock that jumps from the first tick straight past both limits.
KTEST(xfrm_lifetime, time_limits_keep_soft_before_hard_across_a_clock_jump)
{
	registered km;
	xfrm_net net{};
	KTEST_ASSERT_EQ(xfrm_net_init(&net), 0);
	scope_exit fini([&] { xfrm_net_fini(&net); });
	for (int jump = 0; jump < 2; jump++) {
		km_heard = {};
		xfrm_state *x = linked_state(&net, jump ? 0x201 : 0x200);
		KTEST_ASSERT(x);
		x->lft.soft_add_expires_seconds = 30;
		x->lft.hard_add_expires_seconds = 60;
		u64 now = 1001;
		s32 next = xfrm_state_lifetime_tick(x, now);
		// 30 + 1000 - 1001 = 29, sooner than the hard limit's 59. The tick also sets
		// XFRM_SOFT_EXPIRE and saves the 29, which the jump round depends on.
		KTEST_EXPECT_EQ(next, 29);
		KTEST_EXPECT_STREQ(km_heard.events, "");
		// The steady round goes on to 1030, exactly the soft expiry; the other lands far past the
		// hard one at 1060.
		now = jump ? 5000 : now + static_cast<u64>(next);
		next = xfrm_state_lifetime_tick(x, now);
		// At 5000 the hard limit has passed, but XFRM_SOFT_EXPIRE is still set, so the tick moves
		// add_time to 5000 - 29 - 1 = 4970 instead of expiring. The soft limit then has 30 + 4970
		// - 5000 = 0 seconds left and is reported, and the hard one follows in 60 - 29 = 31.
		KTEST_EXPECT_STREQ(km_heard.events, "S");
		KTEST_EXPECT(x->km_state == XFRM_STATE_VALID);
		// The hard expiry keeps its distance from the soft one.
		KTEST_EXPECT_EQ(next, jump ? 31 : 30);
		now += static_cast<u64>(next);
		// Now 1060 or 5031, with 0 or -1 seconds left. The soft report cleared XFRM_SOFT_EXPIRE,
		// so the hard limit is not put off again.
		KTEST_EXPECT_EQ(xfrm_state_lifetime_tick(x, now), xfrm_lifetime_none);
		KTEST_EXPECT_STREQ(km_heard.events, "SH");
		KTEST_EXPECT_EQ(x->km_state, XFRM_STATE_DEAD);
		xfrm_state_put(x);
	}
	// A larval state goes at its acquisition expiry, as expired.
	km_heard = {};
	xfrm_state *larval = linked_state(&net, 0);
	KTEST_ASSERT(larval);
	// Set after the add, as linked_state links the state as valid. Together with SPI 0 this is
	// what state_expire turns into an expired state before deleting it.
	larval->km_state = XFRM_STATE_ACQ;
	larval->lft.hard_add_expires_seconds = 30;
	KTEST_EXPECT_EQ(xfrm_state_lifetime_tick(larval, 1010), 20);
	KTEST_EXPECT_EQ(xfrm_state_lifetime_tick(larval, 1030), xfrm_lifetime_none);
	// No soft limit is set, so the hard expiry is reported alone.
	KTEST_EXPECT_STREQ(km_heard.events, "H");
	KTEST_EXPECT_EQ(larval->km_state, XFRM_STATE_DEAD);
	xfrm_state_put(larval);
}

KTEST(xfrm_lifetime, a_policy_lifetime_expires_it_with_event_27)
{
	registered km;
	xfrm_net net{};
	KTEST_ASSERT_EQ(xfrm_net_init(&net), 0);
	scope_exit fini([&] { xfrm_net_fini(&net); });
	xfrm_policy *pol = xfrm_policy_alloc(&net);
	KTEST_ASSERT(pol);
	pol->family = 2;
	pol->selector.family = 2;
	pol->lft.soft_use_expires_seconds = 10;
	pol->lft.hard_add_expires_seconds = 100;
	KTEST_ASSERT_EQ(xfrm_policy_insert(&net, XFRM_POLICY_OUT, pol, false), 0);
	// Written after the insert, so that the ticks count from 1000 whatever the insert stored.
	pol->curlft.add_time = 1000;
	// A policy not yet used counts its use limits from add_time: 10 + 1000 - 1005 = 5. An unused
	// state would count them from now.
	KTEST_EXPECT_EQ(xfrm_policy_lifetime_tick(&net, pol, XFRM_POLICY_OUT, 1005), 5);
	// The soft limit is due, so it is reported and stands in with 30 seconds, less than the hard
	// limit's 90. A policy has no dying mark: a tick at 1040 would report it again.
	KTEST_EXPECT_EQ(xfrm_policy_lifetime_tick(&net, pol, XFRM_POLICY_OUT, 1010), 30);
	KTEST_EXPECT_STREQ(km_heard.events, "s");
	KTEST_EXPECT_EQ(km_heard.last_type, XFRM_MSG_POLEXPIRE);
	// Hard limits are read first, and the tick returns on the deletion, so the overdue soft limit
	// adds no second 's'.
	KTEST_EXPECT_EQ(xfrm_policy_lifetime_tick(&net, pol, XFRM_POLICY_OUT, 1100),
			xfrm_lifetime_none);
	KTEST_EXPECT_STREQ(km_heard.events, "sh");
	KTEST_EXPECT(pol->dead);
	xfrm_spd_counts si;
	xfrm_spd_getinfo(&net, &si);
	KTEST_EXPECT_EQ(si.outcnt, 0u);
	// Reading pol->dead after the deletion relies on the reference given up here.
	xfrm_policy_put(pol);
}

} // namespace kernel

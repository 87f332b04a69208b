// The timers at work in virtual time: a state's soft expiry reaches the key managers before
// its hard expiry removes it, by bytes, packets and time, also when the wall clock jumps; a
// larval state goes after xfrm_acq_expires; a policy's lifetime timer expires it with event
// 27; the replay timer defers a notification. Times are the boot-time clock's, stamped
// when the key manager hears of an event.
#include <kernel/errno.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/ktest.h>
#include <kernel/net/xfrm/xfrm.h>
#include <kernel/net/xfrm/xfrm_km.h>
#include <kernel/net/xfrm/xfrm_lifetime.h>
#include <kernel/net/xfrm/xfrm_type.h>
#include <kernel/scope_exit.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/timekeeping.h>
#include <kernel/time/timer.h>
#include <lib/byteorder.h>
#include <lib/div64.h>
#include <uapi/net/in.h>

#include "testing/recording_km.h"

namespace kernel {

namespace {

using xfrm_testing::km_heard;

s64
boot_ms()
{
	return div_s64(ktime_get_boottime(), 1000000);
}

// A key manager registered and a namespace of the test's own for the case's scope.
struct fixture {
	xfrm_testing::recording_km km;
	xfrm_net net{};
	int err;
	fixture() { err = xfrm_net_init(&net); }
	~fixture()
	{
		if (!err)
			xfrm_net_fini(&net);
	}
};

// A valid ESP state added to net, held once more by the caller.
xfrm_state *
added_state(xfrm_net *net, u32 spi, const xfrm_lifetime_limits &lft)
{
	xfrm_state *x = xfrm_state_alloc(net);
	if (!x)
		return nullptr;
	x->daddr.a4 = cpu_to_be32(0xc0000201);
	x->family = 2;
	x->proto = IPPROTO_ESP;
	x->spi = cpu_to_be32(spi);
	x->km_state = XFRM_STATE_VALID;
	x->lft = lft;
	if (xfrm_state_add(x)) {
		x->km_state = XFRM_STATE_DEAD;
		xfrm_state_put(x);
		return nullptr;
	}
	xfrm_state_hold(x);
	return x;
}

xfrm_lifetime_limits
unlimited()
{
	xfrm_lifetime_limits l{};
	l.soft_byte_limit = l.hard_byte_limit = ~0ull;
	l.soft_packet_limit = l.hard_packet_limit = ~0ull;
	return l;
}

// Sleeps in steps of 100 ms until the state is dead or limit_ms passed.
void
wait_dead(const xfrm_state *x, unsigned limit_ms)
{
	for (unsigned t = 0; t < limit_ms && x->km_state != XFRM_STATE_DEAD; t += 100)
		msleep(100);
}

u32
state_count(xfrm_net *net)
{
	xfrm_sad_counts si;
	xfrm_sad_getinfo(net, &si);
	return si.sadcnt;
}

} // namespace

// Bytes and packets as the packet path counts them: the soft limit is reported at once,
// the hard one makes the packet fail and the timer, due at once, removes the state.
KTEST(xfrm_timer, byte_and_packet_limits_report_soft_then_the_timer_removes_the_state)
{
	fixture f;
	KTEST_ASSERT_EQ(f.err, 0);
	struct {
		u64 xfrm_lifetime_usage::*counter;
		u64 xfrm_lifetime_limits::*soft, xfrm_lifetime_limits::*hard;
	} const kinds[] = {
		{&xfrm_lifetime_usage::bytes, &xfrm_lifetime_limits::soft_byte_limit,
		 &xfrm_lifetime_limits::hard_byte_limit},
		{&xfrm_lifetime_usage::packets, &xfrm_lifetime_limits::soft_packet_limit,
		 &xfrm_lifetime_limits::hard_packet_limit},
	};
	u32 spi = 0x300;
	for (const auto &k : kinds) {
		km_heard = {};
		xfrm_lifetime_limits lft = unlimited();
		lft.*k.soft = 1000;
		lft.*k.hard = 2000;
		xfrm_state *x = added_state(&f.net, spi++, lft);
		KTEST_ASSERT(x);
		const u64 counts[] = {999, 1000, 1999, 2000};
		const int results[] = {0, 0, 0, -EINVAL};
		const char *heard_after[] = {"", "S", "S", "S"};
		// The tick due at once runs from a tasklet: kept off until the state has been
		// seen expired and still installed, whenever the next timer interrupt comes.
		local_bh_disable();
		for (unsigned i = 0; i < 4; i++) {
			int err;
			{
				spin_bh_guard own(&x->lock);
				x->curlft.*k.counter = counts[i];
				err = xfrm_state_check_expire(x, get_seconds());
			}
			KTEST_EXPECT_EQ(err, results[i]);
			KTEST_EXPECT_STREQ(km_heard.events, heard_after[i]);
		}
		// Expired but still installed until its timer runs.
		KTEST_EXPECT_EQ(x->km_state, XFRM_STATE_EXPIRED);
		KTEST_EXPECT_EQ(state_count(&f.net), 1u);
		local_bh_enable();
		const s64 hard_at = boot_ms();
		wait_dead(x, 1000);
		KTEST_EXPECT_EQ(x->km_state, XFRM_STATE_DEAD);
		KTEST_EXPECT_STREQ(km_heard.events, "SH");
		KTEST_EXPECT(km_heard.n == 2 && km_heard.at_ms[1] - hard_at < 100);
		KTEST_EXPECT_EQ(state_count(&f.net), 0u);
		xfrm_state_put(x);
	}
}

// Soft add-expiry 2 s and hard 4 s: the timer reports the soft expiry about 2 s after the
// add and removes the state about 2 s later. With the wall clock set 1000 s ahead between
// the first tick and the soft expiry, the soft expiry still comes first and the hard one
// follows by the interval the limits leave.
KTEST(xfrm_timer, time_limits_report_soft_before_hard_even_across_a_wall_clock_jump)
{
	fixture f;
	KTEST_ASSERT_EQ(f.err, 0);
	for (int jump = 0; jump < 2; jump++) {
		km_heard = {};
		xfrm_lifetime_limits lft = unlimited();
		lft.soft_add_expires_seconds = 2;
		lft.hard_add_expires_seconds = 4;
		const s64 added = boot_ms();
		xfrm_state *x = added_state(&f.net, 0x400 + jump, lft);
		xfrm_state_assume_unshared(x);
		KTEST_ASSERT(x);
		bool jumped = false;
		if (jump) {
			msleep(1500);	// the first tick ran and the soft expiry is pending
			KTEST_EXPECT(x->xflags & XFRM_SOFT_EXPIRE);
			timespec64 now;
			getnstimeofday64(&now);
			now.tv_sec += 1000;
			jumped = do_settimeofday(&now) == 0;
			KTEST_EXPECT(jumped);
		}
		wait_dead(x, 8000);
		if (jumped) {
			timespec64 now;
			getnstimeofday64(&now);
			now.tv_sec -= 1000;
			KTEST_EXPECT_EQ(do_settimeofday(&now), 0);
		}
		KTEST_EXPECT_STREQ(km_heard.events, "SH");
		KTEST_EXPECT_EQ(km_heard.last_type, XFRM_MSG_EXPIRE);
		if (km_heard.n == 2) {
			const s64 soft = km_heard.at_ms[0] - added;
			const s64 hard = km_heard.at_ms[1] - added;
			KTEST_EXPECT(soft >= 1000 && soft <= 3100);
			KTEST_EXPECT(hard - soft >= 1500 && hard - soft <= (jump ? 4100 : 3100));
		}
		KTEST_EXPECT_EQ(state_count(&f.net), 0u);
		xfrm_state_put(x);
	}
}

KTEST(xfrm_timer, a_larval_state_goes_after_xfrm_acq_expires)
{
	fixture f;
	KTEST_ASSERT_EQ(f.err, 0);
	KTEST_EXPECT_EQ(f.net.sysctl_acq_expires, 30u);
	const xfrm_mark_pair mark = {0, 0};
	xfrm_ip_address d{}, s{};
	d.a4 = cpu_to_be32(0xc0000202);
	s.a4 = cpu_to_be32(0xc0000203);
	xfrm_state *x = xfrm_find_acq(&f.net, &mark, XFRM_MODE_TRANSPORT, 7, IPPROTO_ESP, &d, &s,
				      true, 2);
	KTEST_ASSERT(x);
	scope_exit put([&] { xfrm_state_put(x); });
	msleep(29000);
	KTEST_EXPECT_EQ(x->km_state, XFRM_STATE_ACQ);
	KTEST_EXPECT_STREQ(km_heard.events, "");
	wait_dead(x, 3000);
	KTEST_EXPECT_EQ(x->km_state, XFRM_STATE_DEAD);
	KTEST_EXPECT_STREQ(km_heard.events, "H");
	KTEST_EXPECT_EQ(state_count(&f.net), 0u);
}

// Soft add-expiry 1 s and hard 3 s: event 27 soft after about 1 s, hard after about 3 s,
// and the policy is gone. One deleted by its key manager first is never reported.
KTEST(xfrm_timer, a_policy_lifetime_expires_it_with_event_27)
{
	fixture f;
	KTEST_ASSERT_EQ(f.err, 0);
	xfrm_policy *pol = xfrm_policy_alloc(&f.net);
	xfrm_policy *gone = xfrm_policy_alloc(&f.net);
	KTEST_ASSERT(pol && gone);
	scope_exit put([&] {
		xfrm_policy_put(pol);
		xfrm_policy_put(gone);
	});
	pol->family = gone->family = 2;
	pol->selector.family = gone->selector.family = 2;
	gone->selector.proto = IPPROTO_UDP;
	pol->lft.soft_add_expires_seconds = 1;
	pol->lft.hard_add_expires_seconds = 3;
	gone->lft.hard_add_expires_seconds = 2;
	const s64 inserted = boot_ms();
	KTEST_ASSERT_EQ(xfrm_policy_insert(&f.net, XFRM_POLICY_OUT, pol, false), 0);
	KTEST_ASSERT_EQ(xfrm_policy_insert(&f.net, XFRM_POLICY_OUT, gone, false), 0);
	KTEST_EXPECT(timer_pending(&pol->timer));
	KTEST_EXPECT_EQ(xfrm_policy_delete(&f.net, gone, XFRM_POLICY_OUT), 0);
	KTEST_EXPECT(!timer_pending(&gone->timer));
	for (unsigned t = 0; t < 6000 && !pol->dead; t += 100)
		msleep(100);
	KTEST_EXPECT(pol->dead);
	KTEST_EXPECT_STREQ(km_heard.events, "sh");
	KTEST_EXPECT_EQ(km_heard.last_type, XFRM_MSG_POLEXPIRE);
	if (km_heard.n == 2) {
		const s64 soft = km_heard.at_ms[0] - inserted, hard = km_heard.at_ms[1] - inserted;
		KTEST_EXPECT(soft >= 900 && soft <= 2100);
		KTEST_EXPECT(hard >= 2900 && hard <= 4100);
	}
	KTEST_EXPECT(!timer_pending(&pol->timer));
	xfrm_spd_counts si;
	xfrm_spd_getinfo(&f.net, &si);
	KTEST_EXPECT_EQ(si.outcnt, 0u);
	// The timers held no reference past their end: ours are the last ones.
	KTEST_EXPECT_EQ(atomic_read(&pol->refcnt), 1);
	KTEST_EXPECT_EQ(atomic_read(&gone->refcnt), 1);
}

// Without asynchronous-event listeners the replay timer, armed at insertion for the
// state's maximum age, only marks the notification deferred.
KTEST(xfrm_timer, the_replay_timer_defers_the_notification_at_its_age)
{
	fixture f;
	KTEST_ASSERT_EQ(f.err, 0);
	xfrm_state *x = xfrm_state_alloc(&f.net);
	xfrm_state_assume_unshared(x);
	KTEST_ASSERT(x);
	x->daddr.a4 = cpu_to_be32(0xc0000201);
	x->family = 2;
	x->proto = IPPROTO_ESP;
	x->spi = cpu_to_be32(0x500);
	x->km_state = XFRM_STATE_VALID;
	x->replay_window = 32;
	x->replay_maxage = 5;
	KTEST_ASSERT_EQ(xfrm_init_replay(x), 0);
	KTEST_ASSERT_EQ(xfrm_state_add(x), 0);
	KTEST_EXPECT(timer_pending(&x->rtimer));
	KTEST_EXPECT(!(x->xflags & XFRM_TIME_DEFER));
	msleep(100);
	KTEST_EXPECT(!timer_pending(&x->rtimer));
	KTEST_EXPECT(x->xflags & XFRM_TIME_DEFER);
}

} // namespace kernel

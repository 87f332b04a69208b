// The timers of states and policies. A state's lifetime timer is a boot-time-clock timer
// whose function runs from a tasklet: the ticks read the wall clock for the limits, while
// the timer's own clock never jumps, so a clock change cannot make a tick come early or
// never. The replay timer lets a deferred replay notification go out after its maximum
// age; a policy's timer runs the policy's lifetime tick, holding a reference while pending.
#include <kernel/time/jiffies.h>
#include <kernel/time/timekeeping.h>
#include <lib/container_of.h>
#include <kernel/net/xfrm/xfrm_lifetime.h>
#include <kernel/net/xfrm/xfrm_namespace.h>

#include "xfrm_private.h"

namespace kernel {

namespace {

hrtimer_restart
state_timer_fire(hrtimer *timer)
{
	xfrm_state *x = container_of(container_of(timer, tasklet_hrtimer, timer), xfrm_state,
				     mtimer);
	const s32 next = xfrm_state_lifetime_tick(x, get_seconds());
	if (next != xfrm_lifetime_none && x->km_state != XFRM_STATE_DEAD)
		xfrm_state_timer_arm(x, next);
	return HRTIMER_NORESTART;
}

void
replay_timer_fire(unsigned long data)
{
	xfrm_replay_timer_fire(reinterpret_cast<xfrm_state *>(data));
}

} // namespace

void
xfrm_state_timers_init(xfrm_state *x)
{
	tasklet_hrtimer_init(&x->mtimer, state_timer_fire, CLOCK_BOOTTIME, HRTIMER_MODE_ABS);
	setup_timer(&x->rtimer, replay_timer_fire, reinterpret_cast<unsigned long>(x));
}

void
xfrm_state_timers_stop(xfrm_state *x)
{
	tasklet_hrtimer_cancel(&x->mtimer);
	(void)del_timer(&x->rtimer);
}

void
xfrm_state_timer_arm(xfrm_state *x, s64 seconds)
{
	(void)tasklet_hrtimer_start(&x->mtimer, seconds * NSEC_PER_SEC, HRTIMER_MODE_REL);
}

void
xfrm_replay_timer_arm(xfrm_state *x) REQUIRES(x->lock)
{
	if (x->replay_maxage)
		(void)mod_timer(&x->rtimer, jiffies + x->replay_maxage);
}

void
xfrm_state_timers_linked(xfrm_state *x) REQUIRES(x->lock)
{
	xfrm_state_timer_arm(x, 1);
	xfrm_replay_timer_arm(x);
}

void
xfrm_policy_timer_arm(xfrm_policy *pol, unsigned long ticks)
{
	if (!mod_timer(&pol->timer, jiffies + ticks))
		atomic_add_return(1, &pol->refcnt);
}

void
xfrm_policy_timer_stop(xfrm_policy *pol)
{
	if (del_timer(&pol->timer))
		xfrm_policy_put(pol);
}

// The tick in seconds; the timer comes back after the next limit, at most 2147483646
// jiffies away.
void
xfrm_policy_timer_fire(unsigned long data)
{
	auto *pol = reinterpret_cast<xfrm_policy *>(data);
	if (!pol->dead) {
		const s32 next = xfrm_policy_lifetime_tick(pol->net, pol,
							   static_cast<int>(pol->index & 7),
							   get_seconds());
		if (next != xfrm_lifetime_none && !pol->dead)
			xfrm_policy_timer_arm(pol, next >= 21474836 ? 2147483646ul
								     : static_cast<unsigned long>(next) * HZ);
	}
	xfrm_policy_put(pol);
}

} // namespace kernel

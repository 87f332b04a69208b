// Soft and hard lifetimes of states and policies: byte and packet limits checked per
// packet, time limits by the lifetime ticks. A soft expiry is always reported before the
// hard one, even when the clock jumps past both.
#include <kernel/errno.h>

#include <kernel/net/xfrm/xfrm.h>
#include <kernel/net/xfrm/xfrm_km.h>
#include <kernel/net/xfrm/xfrm_lifetime.h>
#include <kernel/net/xfrm/xfrm_namespace.h>
#include <kernel/time/timekeeping.h>

namespace kernel {

namespace {

s32
remaining(u64 limit, u64 since, u64 now)
{
	return static_cast<s32>(static_cast<u32>(limit + since - now));
}

void
earliest(s32 *next, s32 t)
{
	if (t < *next)
		*next = t;
}

s32
state_expire(xfrm_state *x)
{
	if (x->km_state == XFRM_STATE_ACQ && !x->spi)
		x->km_state = XFRM_STATE_EXPIRED;
	if (xfrm_state_delete(x) == 0)
		km_state_expired(x, 1, 0);
	return xfrm_lifetime_none;
}

} // namespace

int
xfrm_state_check_expire_limits(xfrm_state *x, u64 now) REQUIRES(x->lock)
{
	if (!x->curlft.use_time)
		x->curlft.use_time = now;
	if (x->curlft.bytes >= x->lft.hard_byte_limit ||
	    x->curlft.packets >= x->lft.hard_packet_limit) {
		x->km_state = XFRM_STATE_EXPIRED;
		xfrm_state_timer_arm(x, 0);
		return -EINVAL;
	}
	if (!x->dying && (x->curlft.bytes >= x->lft.soft_byte_limit ||
			  x->curlft.packets >= x->lft.soft_packet_limit)) {
		x->dying = 1;
		km_state_expired(x, 0, 0);
	}
	return 0;
}

int
xfrm_state_check_expire_limits_now(xfrm_state *x) REQUIRES(x->lock)
{
	return xfrm_state_check_expire_limits(x, get_seconds());
}

namespace {

// What the tick's reading of the limits found.
struct lifetime_verdict {
	s32 next = xfrm_lifetime_none;	// seconds until the next tick
	bool expired = false;		// a hard limit passed: the state goes
	bool warn = false;		// a soft limit passed just now
};

// The tick's reading of the limits, under the state's lock.
lifetime_verdict
lifetime_step(xfrm_state *x, u64 now) REQUIRES(x->lock)
{
	lifetime_verdict v;
	if (x->km_state == XFRM_STATE_DEAD)
		return v;
	if (x->km_state == XFRM_STATE_EXPIRED) {
		v.expired = true;
		return v;
	}
	const xfrm_lifetime_limits &l = x->lft;
	s32 &next = v.next;
	if (l.hard_add_expires_seconds) {
		s32 t = remaining(l.hard_add_expires_seconds, x->curlft.add_time, now);
		if (t <= 0) {
			if (!(x->xflags & XFRM_SOFT_EXPIRE)) {
				v.expired = true;
				return v;
			}
			// The soft expiry is still to be reported: the hard one follows it by the
			// interval the limits meant, whatever the clock did.
			x->curlft.add_time = now - static_cast<u64>(x->saved_tmo) - 1;
			t = static_cast<s32>(l.hard_add_expires_seconds - static_cast<u64>(x->saved_tmo));
		}
		earliest(&next, t);
	}
	if (l.hard_use_expires_seconds) {
		const s32 t = remaining(l.hard_use_expires_seconds,
					x->curlft.use_time ? x->curlft.use_time : now, now);
		if (t <= 0) {
			v.expired = true;
			return v;
		}
		earliest(&next, t);
	}
	if (!x->dying) {
		if (l.soft_add_expires_seconds) {
			const s32 t = remaining(l.soft_add_expires_seconds, x->curlft.add_time, now);
			if (t <= 0) {
				v.warn = true;
				x->xflags &= ~XFRM_SOFT_EXPIRE;
			} else if (t < next) {
				next = t;
				x->xflags |= XFRM_SOFT_EXPIRE;
				x->saved_tmo = t;
			}
		}
		if (l.soft_use_expires_seconds) {
			const s32 t = remaining(l.soft_use_expires_seconds,
						x->curlft.use_time ? x->curlft.use_time : now, now);
			if (t <= 0)
				v.warn = true;
			else
				earliest(&next, t);
		}
		x->dying = v.warn;
	}
	return v;
}

} // namespace

// The caller holds a reference: an expiry deletes the state and then reports it. The
// limits are read and the marks set under the state's lock, as the packet paths count
// under it; the deletion and the reports take their own locks.
s32
xfrm_state_lifetime_tick(xfrm_state *x, u64 now)
{
	lifetime_verdict v;
	{
		spin_bh_guard own(&x->lock);
		v = lifetime_step(x, now);
	}
	if (v.expired)
		return state_expire(x);
	if (v.warn)
		km_state_expired(x, 0, 0);
	return v.next;
}

s32
xfrm_policy_lifetime_tick(xfrm_net *net, xfrm_policy *pol, int dir, u64 now)
{
	if (pol->dead)
		return xfrm_lifetime_none;
	const xfrm_lifetime_limits &l = pol->lft;
	const u64 used = pol->curlft.use_time ? pol->curlft.use_time : pol->curlft.add_time;
	s32 next = xfrm_lifetime_none;
	bool warn = false;
	const struct {
		u64 limit, since;
		bool hard;
	} limits[] = {
		{l.hard_add_expires_seconds, pol->curlft.add_time, true},
		{l.hard_use_expires_seconds, used, true},
		{l.soft_add_expires_seconds, pol->curlft.add_time, false},
		{l.soft_use_expires_seconds, used, false},
	};
	for (const auto &lim : limits) {
		if (!lim.limit)
			continue;
		s32 t = remaining(lim.limit, lim.since, now);
		if (t <= 0 && lim.hard) {
			if (xfrm_policy_delete(net, pol, dir) == 0)
				km_policy_expired(pol, dir, 1, 0);
			return xfrm_lifetime_none;
		}
		if (t <= 0) {
			warn = true;
			t = 30;
		}
		earliest(&next, t);
	}
	if (warn)
		km_policy_expired(pol, dir, 0, 0);
	return next;
}

} // namespace kernel

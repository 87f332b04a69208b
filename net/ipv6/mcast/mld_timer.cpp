// The MLD listener's clocks: which version is in force, the querier's variables, the
// per-group report timer and the device's general-query, state-change and initial-report
// timers. Every pending timer holds a reference on its record.
#include <kernel/net/ipv6/ipv6_device.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/time/jiffies.h>
#include <lib/prandom.h>

#include "mld_internal.h"

namespace kernel {

// Builds listener reports into a local queue under mld.lock and sends them after the lock is
// released, either from a timer handler or directly when address detection completes. Arming an
// idle timer takes a reference, which is given back by stopping the timer while it is pending or
// by its handler as the last step. The version check picks the report format and the unsolicited
// interval, so the querier's state shapes both what is sent and when. The init functions must run
// before the timers they set up are armed.
extern int sysctl_mld_qrv;

namespace {

constexpr unsigned long MLD_QI_DEFAULT = 12500;
constexpr unsigned long MLD_QRI_DEFAULT = 1000;

unsigned long
random_below(unsigned long max)
{
	// The result lies in 0 to max - 1; the test keeps a zero max out of the modulo.
	return max ? prandom_u32() % max : 0;
}

// Arms a device timer at expires, taking a reference when it was idle.
void
device_timer_arm(inet6_device *idev, wheel_timer *t, unsigned long expires)
{
	if (!mod_timer(t, expires))
		in6_dev_hold(idev);
}

// Gives the reference back only if the timer was still pending. A handler that has already started
// drops that reference itself, so putting it here too would release it twice.
void
device_timer_stop(inet6_device *idev, wheel_timer *t)
{
	if (del_timer(t))
		in6_dev_put(idev);
}

void
mld_group_timer(unsigned long data)
{
	auto *g = reinterpret_cast<mc6_group *>(data);
	inet6_device *idev = g->idev;
	skb_queue q;
	skb_queue_init(&q);
	{
		spin_bh_guard guard(&idev->mld.lock);
		if (mld_v1_compat_active(idev))
			mld_v1_build(idev, &g->addr, ICMPV6_MGM_REPORT, &q);
		else
			mld2_report_current_state(idev, g, &q);
		g->flags |= MC6_LAST_REPORTER;
		g->flags &= ~MC6_TIMER_RUNNING;
	}
	mld_send_queue(&q);
	// The fired timer's reference goes last, because both the group and the lock reached through
	// its idev are used above.
	mc6_group_put(g);
}

void
mld_general_query_timer(unsigned long data)
{
	auto *idev = reinterpret_cast<inet6_device *>(data);
	skb_queue q;
	skb_queue_init(&q);
	{
		spin_bh_guard guard(&idev->mld.lock);
		idev->mld.gq_running = 0;
		mld2_report_current_state(idev, nullptr, &q);
	}
	mld_send_queue(&q);
	in6_dev_put(idev);
}

// Sends what build makes and repeats it while *count says so.
template <typename Build>
void
repeat_timer_fire(inet6_device *idev, wheel_timer *t, u8 *count, Build build)
{
	skb_queue q;
	skb_queue_init(&q);
	{
		spin_bh_guard guard(&idev->mld.lock);
		build(&q);
		// The count includes the sending just built: at 2 it drops to 1 and rearms, and the next
		// firing takes it to 0 and stops. Testing for zero first keeps the u8 from wrapping to 255
		// after a stop. The timer is idle while its handler runs, so rearming takes a fresh
		// reference and the put below releases only the old one.
		if (*count && --*count)
			device_timer_arm(idev, t,
					 jiffies + 2 + random_below(idev->mld.max_delay));
	}
	mld_send_queue(&q);
	in6_dev_put(idev);
}

void
mld_change_timer(unsigned long data)
{
	auto *idev = reinterpret_cast<inet6_device *>(data);
	repeat_timer_fire(idev, &idev->mld.ifc_timer, &idev->mld.ifc_count,
			  [idev](skb_queue *q) { mld2_report_changes(idev, q); });
}

void
mld_initial_report_timer(unsigned long data)
{
	auto *idev = reinterpret_cast<inet6_device *>(data);
	repeat_timer_fire(idev, &idev->mld.dad_timer, &idev->mld.dad_count, [idev](skb_queue *q) {
		// In v1 mode nothing is queued, yet the count still runs down.
		if (!mld_v1_compat_active(idev))
			mld2_report_initial(idev, q);
	});
}

} // namespace

// A nonzero setting for all devices overrides the device's own; 0 in both forces no version.
int
mld_forced_version(const inet6_device *idev)
{
	const int all = dev_net(idev->dev)->ipv6.devconf_all->force_mld_version;
	return all ? all : idev->cnf.force_mld_version;
}

bool
mld_v1_compat_active(const inet6_device *idev)
{
	switch (mld_forced_version(idev)) {
	case 2:
		return false;
	case 1:
		return true;
	default:
		// v1_seen is a deadline in jiffies, with 0 meaning none; once it passes, the device
		// returns to v2 without further action.
		return idev->mld.v1_seen && time_before(jiffies, idev->mld.v1_seen);
	}
}

unsigned long
mld_unsolicited_interval(const inet6_device *idev)
{
	const long iv = mld_v1_compat_active(idev) ? idev->cnf.mldv1_unsolicited_report_interval
						   : idev->cnf.mldv2_unsolicited_report_interval;
	// A zero or negative setting becomes 1, so the cast cannot turn it into a huge delay.
	return iv > 0 ? static_cast<unsigned long>(iv) : 1;
}

void
mld_reset_querier_state(inet6_device *idev)
{
	idev->mld.qrv = static_cast<u8>(sysctl_mld_qrv);
	idev->mld.qi = MLD_QI_DEFAULT;
	idev->mld.qri = MLD_QRI_DEFAULT;
	idev->mld.v1_seen = 0;
	// Comes after v1_seen is cleared, since the interval depends on the compatibility check, which
	// would otherwise still see the old querier.
	idev->mld.max_delay = mld_unsolicited_interval(idev);
}

void
mld_group_timer_init(mc6_group *g)
{
	setup_timer(&g->timer, mld_group_timer, reinterpret_cast<unsigned long>(g), 0);
}

// The caller needs a reference of its own, as the flags are written after the timer's is dropped.
void
mld_group_stop_timer(mc6_group *g)
{
	if (del_timer(&g->timer))
		mc6_group_put(g);
	g->flags &= ~MC6_TIMER_RUNNING;
}

// Restarts the report timer after delay, keeping a pending one that ends sooner.
void
restart_group_timer(mc6_group *g, unsigned long delay, unsigned long max)
{
	// The max argument decides whether an old deadline survives: 0 always takes the new delay,
	// while ~0ul keeps whatever time is left on a deadline that has not passed.
	if (del_timer(&g->timer)) {
		(void)atomic_sub_return(1, &g->refcnt);	// the timer's, taken again below
		const long left = static_cast<long>(g->timer.expires - jiffies);
		if (left >= 0 && static_cast<unsigned long>(left) < max)
			delay = static_cast<unsigned long>(left);
	}
	if (!mod_timer(&g->timer, jiffies + delay))
		atomic_inc(&g->refcnt);
	g->flags |= MC6_TIMER_RUNNING;
}

void
mld_group_schedule_report(mc6_group *g, unsigned long max_delay)
{
	if (g->flags & MC6_NOREPORT)
		return;
	const unsigned long pick = random_below(max_delay);
	// With max_delay 1000, a report due in 300 ticks stays as it is, while one due in 1500 is
	// moved to a random delay below 1000.
	if (timer_pending(&g->timer)) {
		const long left = static_cast<long>(g->timer.expires - jiffies);
		if (left >= 0 && static_cast<unsigned long>(left) < max_delay)
			return;
	}
	restart_group_timer(g, pick, 0);
}

void
mld_group_start_unsolicited(mc6_group *g)
{
	const unsigned long iv = mld_unsolicited_interval(g->idev);
	restart_group_timer(g, random_below(iv), ~0ul);
	g->flags |= MC6_LAST_REPORTER;
}

// Restarts the full series of qrv reports, even if an earlier one is still running; v1 mode has no
// state-change reports.
void
mld_change_event(inet6_device *idev)
{
	if (mld_v1_compat_active(idev))
		return;
	idev->mld.ifc_count = idev->mld.qrv;
	device_timer_arm(idev, &idev->mld.ifc_timer, jiffies + 2);
}

void
mld_gq_timer_start(inet6_device *idev)
{
	idev->mld.gq_running = 1;
	device_timer_arm(idev, &idev->mld.gq_timer,
			 jiffies + 2 + random_below(idev->mld.max_delay));
}

void
mld_stop_query_timers(inet6_device *idev)
{
	// Cleared before the timer is stopped, so a handler already past del_timer that then reads the
	// count does not rearm.
	idev->mld.ifc_count = 0;
	device_timer_stop(idev, &idev->mld.ifc_timer);
	idev->mld.gq_running = 0;
	device_timer_stop(idev, &idev->mld.gq_timer);
}

void
mld_stop_device_timers(inet6_device *idev)
{
	mld_stop_query_timers(idev);
	idev->mld.dad_count = 0;
	device_timer_stop(idev, &idev->mld.dad_timer);
}

// Only binds handlers and their argument; no reference is taken until a timer is armed.
void
mld_device_timers_init(inet6_device *idev)
{
	const auto data = reinterpret_cast<unsigned long>(idev);
	setup_timer(&idev->mld.gq_timer, mld_general_query_timer, data, 0);
	setup_timer(&idev->mld.ifc_timer, mld_change_timer, data, 0);
	setup_timer(&idev->mld.dad_timer, mld_initial_report_timer, data, 0);
}

void
mld_dad_complete(inet6_device *idev)
{
	skb_queue q;
	skb_queue_init(&q);
	{
		spin_bh_guard guard(&idev->mld.lock);
		idev->mld.dad_count = idev->mld.qrv;
		if (idev->mld.dad_count) {
			if (!mld_v1_compat_active(idev))
				mld2_report_initial(idev, &q);
			// The report built above counts as the first: with qrv 2, one goes out now and the
			// timer sends one more.
			if (--idev->mld.dad_count)
				device_timer_arm(idev, &idev->mld.dad_timer,
						 jiffies + 2 + random_below(idev->mld.max_delay));
		}
	}
	mld_send_queue(&q);
}

} // namespace kernel

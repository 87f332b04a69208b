// The IGMP host's clocks: which querier version is in force on a device, the per-group
// report timer, the device's general-query and state-change timers, and what a group's
// arrival or departure sets going. Every pending timer holds a reference on its record.
#include <kernel/mm/slab/slab.h>
#include <kernel/net/ipv4/arp.h>
#include <kernel/net/dev/dev_addr_lists.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/time.h>
#include <lib/prandom.h>
#include <uapi/net/in.h>

#include "igmp_internal.h"

namespace kernel {

namespace {

// Runs the host side of IGMP reporting on timers with randomized delays. A group that arrives goes
// through mc_group_added, which loads its link-layer address and then, by the version in force,
// arms the group's own report timer or the device's state-change timer; mc_group_dropped undoes
// this and sends or records the departure. The start helpers take a reference when the timer was
// idle, and the handler or the stop helper gives it back. Handlers that owe repeats re-arm before
// dropping theirs.
bool
querier_present(u32 until)
{
	return until && time_before(jiffies, until);
}

unsigned long
random_delay(unsigned long max_delay)
{
	// The result lies between 2 and max_delay + 1 ticks, so a max_delay of 1 gives exactly 2.
	// max_delay must not be zero, since it is the divisor.
	return prandom_u32() % max_delay + 2;
}

void
mc_group_report_timer(unsigned long data)
{
	auto *im = reinterpret_cast<in_mc_group *>(data);
	in_device *in_dev = im->interface;
	{
		spin_bh_guard guard(&im->lock);
		im->timer_running = 0;
		// With unsolicited_left at 2 the timer fires three times: two firings count down and
		// re-arm, and the third finds zero and stops. The put at the end drops the reference this
		// firing held, not the one for the next.
		if (im->unsolicited_left) {
			im->unsolicited_left--;
			mc_group_start_timer(im, igmp_unsolicited_interval(in_dev));
		}
		// mc_group_dropped reads this to decide whether a version 2 leave message is due.
		im->reporter = 1;
	}
	switch (igmp_version_in_force(in_dev)) {
	case 1:
		(void)igmp_send_message(in_dev, im, IGMP_HOST_MEMBERSHIP_REPORT);
		break;
	case 2:
		(void)igmp_send_message(in_dev, im, IGMPV2_HOST_MEMBERSHIP_REPORT);
		break;
	default:
		igmpv3_send_current_state(in_dev, im);
		break;
	}
	mc_group_put(im);
}

void
igmp_general_query_timer(unsigned long data)
{
	auto *in_dev = reinterpret_cast<in_device *>(data);
	in_dev->mc.gq_timer_running = 0;
	igmpv3_send_current_state(in_dev, nullptr);
	in_dev_put(in_dev);
}

void
igmp_change_timer(unsigned long data)
{
	auto *in_dev = reinterpret_cast<in_device *>(data);
	igmpv3_send_state_change(in_dev);
	if (in_dev->mc.change_reports_left) {
		in_dev->mc.change_reports_left--;
		igmp_change_timer_start(in_dev, igmp_unsolicited_interval(in_dev));
	}
	in_dev_put(in_dev);
}

// The group's link-layer address in or out of the device's filter.
void
update_link_filter(in_mc_group *im, bool add)
{
	net_device *dev = im->interface->dev;
	u8 haddr[MAX_ADDR_LEN];
	if (arp_mc_hwaddr_map(im->group, haddr, dev, 0))
		return;
	if (add)
		(void)dev_mc_add(dev, haddr);
	else
		(void)dev_mc_del(dev, haddr);
}

// A left group's record for the reports of its departure; the group's include-mode sources
// move with it.
void
remember_deleted(in_mc_group *im)
{
	in_device *in_dev = im->interface;
	// This allocation may sleep, so it comes before any spinlock is taken. On failure the sources
	// stay with the group and its departure is not recorded.
	auto *d = static_cast<in_mc_group *>(kzalloc(sizeof(in_mc_group), GFP_KERNEL));
	if (!d)
		return;
	in_dev_hold(in_dev);
	d->interface = in_dev;
	d->group = im->group;
	d->change_reports_left = mc_robustness(in_dev);
	{
		spin_bh_guard guard(&im->lock);
		d->filter_mode = im->filter_mode;
		if (im->filter_mode == MCAST_INCLUDE) {
			d->sources = im->sources;
			d->deleted_sources = im->deleted_sources;
			// Clearing both pointers hands the lists over, so clear_sources cannot free them a
			// second time.
			im->sources = im->deleted_sources = nullptr;
			for (in_mc_source *s = d->sources; s; s = s->next)
				s->change_reports_left = d->change_reports_left;
		}
	}
	spin_bh_guard guard(&in_dev->mc.deleted_lock);
	d->next = in_dev->mc.mc_deleted;
	in_dev->mc.mc_deleted = d;
}

} // namespace

bool
igmp_v1_in_force(const in_device *in_dev)
{
	return in_dev_conf_all(in_dev, IPV4_DEVCONF_FORCE_IGMP_VERSION) == 1 ||
	       in_dev_conf_get(in_dev, IPV4_DEVCONF_FORCE_IGMP_VERSION) == 1 ||
	       querier_present(in_dev->mc.v1_querier_until);
}

bool
igmp_v2_in_force(const in_device *in_dev)
{
	return in_dev_conf_all(in_dev, IPV4_DEVCONF_FORCE_IGMP_VERSION) == 2 ||
	       in_dev_conf_get(in_dev, IPV4_DEVCONF_FORCE_IGMP_VERSION) == 2 ||
	       querier_present(in_dev->mc.v2_querier_until);
}

int
igmp_version_in_force(const in_device *in_dev)
{
	// Version 1 is tested first: a device forced to 2 while a version 1 querier has not yet
	// expired gives 1.
	if (igmp_v1_in_force(in_dev))
		return 1;
	return igmp_v2_in_force(in_dev) ? 2 : 3;
}

unsigned long
igmp_unsolicited_interval(const in_device *in_dev)
{
	const int id = igmp_version_in_force(in_dev) < 3
			       ? IPV4_DEVCONF_IGMPV2_UNSOLICITED_REPORT_INTERVAL
			       : IPV4_DEVCONF_IGMPV3_UNSOLICITED_REPORT_INTERVAL;
	const unsigned long ticks =
		msecs_to_jiffies(static_cast<unsigned>(in_dev_conf_get(in_dev, id)));
	// random_delay divides by this value, so an interval that comes to zero ticks is raised to 1.
	return ticks ? ticks : 1;
}

void
mc_group_timer_init(in_mc_group *im)
{
	setup_timer(&im->report_timer, mc_group_report_timer, reinterpret_cast<unsigned long>(im));
}

void
igmp_device_timers_init(in_device *in_dev)
{
	const auto data = reinterpret_cast<unsigned long>(in_dev);
	setup_timer(&in_dev->mc.gq_timer, igmp_general_query_timer, data);
	setup_timer(&in_dev->mc.change_timer, igmp_change_timer, data);
}

void
mc_group_start_timer(in_mc_group *im, unsigned long max_delay)
{
	im->timer_running = 1;
	// mod_timer returns 0 when the timer was idle, and just then a reference is added; moving a
	// pending timer keeps the one it has. Callers hold im->lock.
	if (!mod_timer(&im->report_timer, jiffies + random_delay(max_delay)))
		atomic_inc(&im->refcount);
}

void
mc_group_stop_timer(in_mc_group *im)
{
	spin_bh_guard guard(&im->lock);
	// A pending timer deleted here will not run its handler, so its reference is dropped in its
	// place. The count stays above zero because ip_mc_dec_group puts the list's own reference
	// after mc_group_dropped returns.
	if (del_timer(&im->report_timer))
		(void)atomic_sub_return(1, &im->refcount);
	im->timer_running = 0;
	im->reporter = 0;
	im->unsolicited_left = 0;
}

void
igmp_change_timer_start(in_device *in_dev, unsigned long max_delay)
{
	if (!mod_timer(&in_dev->mc.change_timer, jiffies + random_delay(max_delay)))
		in_dev_hold(in_dev);
}

void
igmp_gq_timer_start(in_device *in_dev, unsigned long max_delay)
{
	in_dev->mc.gq_timer_running = 1;
	if (!mod_timer(&in_dev->mc.gq_timer, jiffies + random_delay(max_delay)))
		in_dev_hold(in_dev);
}

void
igmp_stop_device_timers(in_device *in_dev)
{
	// Zeroed before the delete, so a handler that tests the count from here on does not re-arm the
	// timer.
	in_dev->mc.change_reports_left = 0;
	if (del_timer(&in_dev->mc.change_timer))
		in_dev_put(in_dev);
	in_dev->mc.gq_timer_running = 0;
	if (del_timer(&in_dev->mc.gq_timer))
		in_dev_put(in_dev);
}

void
igmp_change_event(in_device *in_dev)
{
	if (igmp_v1_in_force(in_dev) || igmp_v2_in_force(in_dev))
		return;
	in_dev->mc.change_reports_left = mc_robustness(in_dev);
	igmp_change_timer_start(in_dev, 1);
}

void
mc_group_added(in_mc_group *im)
{
	in_device *in_dev = im->interface;
	// in_dev_mc_up and in_dev_mc_remap call this for groups already present; the flag keeps a
	// loaded group from adding its address twice.
	if (!im->loaded) {
		im->loaded = 1;
		update_link_filter(im, true);
	}
	if (im->group == IGMP_ALL_HOSTS || in_dev->dead)
		return;
	if (igmp_v1_in_force(in_dev) || igmp_v2_in_force(in_dev)) {
		spin_bh_guard guard(&im->lock);
		mc_group_start_timer(im, 1);
		return;
	}
	im->change_reports_left = mc_robustness(in_dev);
	igmp_change_event(in_dev);
}

void
mc_group_dropped(in_mc_group *im)
{
	in_device *in_dev = im->interface;
	if (im->loaded) {
		im->loaded = 0;
		update_link_filter(im, false);
	}
	if (im->group == IGMP_ALL_HOSTS)
		return;
	// Read before mc_group_stop_timer clears it.
	const bool reporter = im->reporter;
	mc_group_stop_timer(im);
	if (in_dev->dead || igmp_v1_in_force(in_dev))
		return;
	if (igmp_v2_in_force(in_dev)) {
		if (reporter)
			(void)igmp_send_message(in_dev, im, IGMP_HOST_LEAVE_MESSAGE);
		return;
	}
	remember_deleted(im);
	igmp_change_event(in_dev);
}

} // namespace kernel

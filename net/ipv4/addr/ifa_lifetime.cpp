// The periodic check of address lifetimes: addresses past their valid lifetime are deleted,
// those past their preferred lifetime become deprecated. Each bucket of the address hash is
// read under RCU first and RTNL is taken only for a bucket that has something to change.
#include <kernel/locking/rcupdate.h>
#include <kernel/net/ipv4/inetdevice.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/timer.h>
#include <kernel/workqueue/work_queue.h>
#include <uapi/netlink/rtnetlink.h>
#include <lib/compiler.h>

#include "addr_internal.h"

namespace kernel {

namespace {

delayed_work ifa_lifetime_work;

// Run at least this often, and never sooner than a second from now.
constexpr unsigned long check_period = 120 * HZ;
constexpr unsigned long min_delay = HZ;
// A next run this close after a whole second is moved to that second.
constexpr unsigned long round_slack = HZ / 4;

bool
lifetime_finite(u32 lft)
{
	return lft != INFINITY_LIFE_TIME;
}

// Whole seconds since the last lifetime change (rounded as the stamps were taken).
unsigned long
ifa_age(const in_address *ifa, unsigned long now)
{
	return (now - ifa->ifa_tstamp + 2) / HZ;
}

bool
ifa_expired(const in_address *ifa, unsigned long age)
{
	return lifetime_finite(ifa->ifa_valid_lft) && age >= ifa->ifa_valid_lft;
}

bool
ifa_becomes_deprecated(const in_address *ifa, unsigned long age)
{
	return !(ifa->ifa_flags & IFA_F_DEPRECATED) && lifetime_finite(ifa->ifa_preferred_lft) &&
	       age >= ifa->ifa_preferred_lft;
}

// Whether the bucket needs RTNL; moves *next_run to the earliest event in it.
bool
bucket_scan(hlist_head *bucket, unsigned long now, unsigned long *next_run)
{
	bool change = false;
	in_address *ifa;
	hlist_for_each_entry(ifa, bucket, hash) {
		if (ifa->ifa_flags & IFA_F_PERMANENT)
			continue;
		unsigned long age = ifa_age(ifa, now);
		if (ifa_expired(ifa, age) || ifa_becomes_deprecated(ifa, age))
			change = true;
		if (!lifetime_finite(ifa->ifa_preferred_lft))
			continue;
		unsigned long event = age < ifa->ifa_preferred_lft
					      ? ifa->ifa_tstamp + ifa->ifa_preferred_lft * HZ
					      : ifa->ifa_tstamp + ifa->ifa_valid_lft * HZ;
		if (time_before(event, *next_run))
			*next_run = event;
	}
	return change;
}

// Deletes the address from its device's list.
void
ifa_expire(in_address *ifa)
{
	in_device *in_dev = ifa->ifa_dev;
	for (in_address **ifap = &in_dev->ifa_list; *ifap; ifap = &(*ifap)->ifa_next)
		if (*ifap == ifa) {
			ifa_delete(in_dev, ifap, true, nullptr, 0);
			return;
		}
}

void
bucket_apply(hlist_head *bucket, unsigned long now)
{
	rtnl_guard guard;
	in_address *ifa;
	hlist_node *tmp;
	hlist_for_each_entry_safe(ifa, tmp, bucket, hash) {
		if (ifa->ifa_flags & IFA_F_PERMANENT)
			continue;
		unsigned long age = ifa_age(ifa, now);
		if (ifa_expired(ifa, age)) {
			ifa_expire(ifa);
		} else if (ifa_becomes_deprecated(ifa, age)) {
			ifa->ifa_flags |= IFA_F_DEPRECATED;
			ifa_notify(RTM_NEWADDR, ifa, nullptr, 0);
		}
	}
}

unsigned long
next_delay(unsigned long next_run)
{
	unsigned long rounded = round_jiffies_up(next_run);
	unsigned long when = time_before(rounded, next_run + round_slack) ? rounded : next_run;
	unsigned long now = jiffies;
	if (time_before(when, now + min_delay))
		when = now + min_delay;
	return when - now;
}

void
ifa_lifetime_check(work_struct *)
{
	unsigned long now = jiffies;
	unsigned long next_run = round_jiffies_up(now + check_period);
	for (hlist_head &bucket : ifa_address_hash) {
		rcu_read_lock();
		bool change = bucket_scan(&bucket, now, &next_run);
		rcu_read_unlock();
		if (change)
			bucket_apply(&bucket, now);
	}
	queue_delayed_work(system_power_efficient_wq, &ifa_lifetime_work, next_delay(next_run));
}

} // namespace

__init void
ifa_lifetime_start()
{
	INIT_DELAYED_WORK(&ifa_lifetime_work, ifa_lifetime_check);
	queue_delayed_work(system_power_efficient_wq, &ifa_lifetime_work, 0);
}

void
ifa_lifetime_kick()
{
	cancel_delayed_work(&ifa_lifetime_work);
	queue_delayed_work(system_power_efficient_wq, &ifa_lifetime_work, 0);
}

} // namespace kernel

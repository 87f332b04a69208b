// The address lifetime check: one delayed work that walks every address, deprecates those
// whose preferred lifetime ran out, deletes those whose valid lifetime did, asks for a new
// temporary address shortly before one is deprecated, and queues itself for the next of
// these moments (at least every two minutes).
#include <kernel/irq/bottom_half.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/net/ipv6/addrconf.h>
#include <kernel/net/core/neighbour.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/timer.h>
#include <kernel/workqueue/work_queue.h>

#include "../addrconf_internal.h"
#include "lifetime.h"

namespace kernel {

namespace {

constexpr unsigned long check_interval = 120 * HZ;
constexpr unsigned long age_rounding = 2;
constexpr unsigned long acceptable_rounding = HZ / 4;
constexpr unsigned long minimum_interval = HZ;

workqueue_struct *lifetime_wq;
delayed_work lifetime_work;

void
lifetime_work_fn(work_struct *)
{
	rtnl_lock();
	addrconf_lifetime_check();
	rtnl_unlock();
}

void
keep_earliest(unsigned long *next, unsigned long when)
{
	if (time_before(when, *next))
		*next = when;
}

enum class step { next, restart };

// One address of the walk; restart when the bucket changed. Bottom halves off, RCU held;
// both are left and retaken around a change.
step
check_address(inet6_address *ifp, unsigned long now, unsigned long *next) REQUIRES(bh_off)
{
	if ((ifp->flags & IFA_F_PERMANENT) && ifp->prefered_lft == INFINITY_LIFE_TIME)
		return step::next;
	spin_lock(&ifp->lock);
	const unsigned long age = (now - ifp->tstamp + age_rounding) / HZ;
	if (ifp->valid_lft != INFINITY_LIFE_TIME && age >= ifp->valid_lft) {
		spin_unlock(&ifp->lock);
		inet6_address_hold(ifp);
		rcu_read_unlock();
		local_bh_enable();
		inet6_address_delete(ifp);
		local_bh_disable();
		rcu_read_lock();
		return step::restart;
	}
	if (ifp->prefered_lft == INFINITY_LIFE_TIME) {
		spin_unlock(&ifp->lock);
		return step::next;
	}
	if (age >= ifp->prefered_lft) {
		const bool deprecate = !(ifp->flags & IFA_F_DEPRECATED);
		ifp->flags |= IFA_F_DEPRECATED;
		if (ifp->valid_lft != INFINITY_LIFE_TIME)
			keep_earliest(next, ifp->tstamp + ifp->valid_lft * HZ);
		spin_unlock(&ifp->lock);
		if (!deprecate)
			return step::next;
		inet6_address_hold(ifp);
		addrconf_address_notify(0, ifp);
		inet6_address_put(ifp);
		return step::restart;
	}
	if ((ifp->flags & IFA_F_TEMPORARY) && !(ifp->flags & IFA_F_TENTATIVE)) {
		const inet6_device *idev = ifp->idev;
		const unsigned long regen_advance = u32(idev->cnf.regen_max_retry) *
						    u32(idev->cnf.dad_transmits) *
						    addrconf_retrans_time(idev) / HZ;
		if (age + regen_advance >= ifp->prefered_lft) {
			keep_earliest(next, ifp->tstamp + ifp->prefered_lft * HZ);
			inet6_address *ifpub = ifp->ifpub;
			if (ifp->regen_count || !ifpub) {
				spin_unlock(&ifp->lock);
				return step::next;
			}
			ifp->regen_count = 1;
			inet6_address_hold(ifp);
			inet6_address_hold(ifpub);
			spin_unlock(&ifp->lock);
			{
				spin_guard guard(&ifpub->lock);
				ifpub->regen_count = 0;
			}
			(void)ipv6_create_tempaddr(ifpub, ifp);
			inet6_address_put(ifpub);
			inet6_address_put(ifp);
			return step::restart;
		}
		keep_earliest(next, ifp->tstamp + ifp->prefered_lft * HZ - regen_advance * HZ);
		spin_unlock(&ifp->lock);
		return step::next;
	}
	keep_earliest(next, ifp->tstamp + ifp->prefered_lft * HZ);
	spin_unlock(&ifp->lock);
	return step::next;
}

void
check_bucket(hlist_head *bucket, unsigned long now, unsigned long *next) REQUIRES(bh_off)
{
restart:
	hlist_node *pos;
	hlist_for_each(pos, bucket) {
		inet6_address *ifp = hlist_entry(pos, inet6_address, addr_lst);
		if (check_address(ifp, now, next) == step::restart)
			goto restart;
	}
}

} // namespace

unsigned long
addrconf_lifetime_jiffies(u32 seconds)
{
	if (seconds == INFINITY_LIFE_TIME)
		return INFINITY_LIFE_TIME;
	if (seconds > ADDRCONF_TIMER_FUZZ_MAX_6)
		seconds = ADDRCONF_TIMER_FUZZ_MAX_6;
	return seconds * HZ;
}

unsigned long
addrconf_retrans_time(const inet6_device *idev)
{
	return idev->nd_parms ? unsigned(idev->nd_parms->retrans_time) : HZ;
}

void
addrconf_lifetime_check()
{
	ASSERT_RTNL();
	local_bh_disable();
	const unsigned long now = jiffies;
	unsigned long next = round_jiffies_up(now + check_interval);
	(void)cancel_delayed_work(&lifetime_work);
	rcu_read_lock();
	for (hlist_head &bucket : inet6_addr_hash)
		check_bucket(&bucket, now, &next);
	rcu_read_unlock();
	const unsigned long next_sec = round_jiffies_up(next);
	unsigned long when = time_before(next_sec, next + acceptable_rounding) ? next_sec : next;
	if (time_before(when, jiffies + minimum_interval))
		when = jiffies + minimum_interval;
	if (lifetime_wq)
		(void)mod_delayed_work(lifetime_wq, &lifetime_work, when - jiffies);
	local_bh_enable();
}

void
addrconf_lifetime_kick()
{
	if (lifetime_wq)
		(void)mod_delayed_work(lifetime_wq, &lifetime_work, 0);
}

void
addrconf_lifetime_start(workqueue_struct *wq)
{
	INIT_DELAYED_WORK(&lifetime_work, lifetime_work_fn);
	lifetime_wq = wq;
	addrconf_lifetime_kick();
}

void
addrconf_lifetime_stop()
{
	lifetime_wq = nullptr;
	(void)cancel_delayed_work_sync(&lifetime_work);
}

} // namespace kernel

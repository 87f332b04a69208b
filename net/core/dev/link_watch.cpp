// Link watch: drivers report carrier and dormant changes from any context; the work turns
// them into the operational state (RFC 2863), activates or deactivates the disciplines and
// announces the change. Non-urgent events are applied at most once a second, so a flapping
// link costs one announcement per second; urgent ones (a discipline still to activate, a
// stacked device) go at once.
//
// Locks: the event list changes with interrupts off; events are applied in the system work
// queue under RTNL. Each queued device holds a device reference.
#include <kernel/irq/bottom_half.h>
#include <kernel/irq/irqflags.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/net/sched/sch_generic.h>
#include <kernel/time/jiffies.h>
#include <kernel/workqueue/work_queue.h>

namespace kernel {

namespace {

constexpr unsigned long LINKWATCH_INTERVAL = 100;	// ticks: 1 s

void linkwatch_work_run(work_struct *work);

list_link lweventlist = {&lweventlist, &lweventlist};
bool linkwatch_urgent;
unsigned long linkwatch_nextevent;
delayed_work linkwatch_work;
bool linkwatch_work_ready;

constexpr unsigned long PENDING = 1ul << __LINK_STATE_LINKWATCH_PENDING;

bool
event_is_urgent(const net_device *dev)
{
	if (!netif_running(dev))
		return false;
	if (dev->ifindex != dev->iflink)
		return true;
	if (dev->priv_flags & IFF_TEAM_PORT)
		return true;
	if (!netif_carrier_ok(dev))
		return false;
	for (unsigned i = 0; i < dev->num_tx_queues; i++) {
		const netdev_tx_queue *txq = netdev_get_tx_queue(dev, i);
		if (txq->qdisc != txq->qdisc_sleeping)
			return true;
	}
	return false;
}

void
operstate_update(net_device *dev) REQUIRES(rtnl_mutex)
{
	u8 state;
	if (!netif_carrier_ok(dev))
		state = dev->ifindex != dev->iflink ? IF_OPER_LOWERLAYERDOWN : IF_OPER_DOWN;
	else if (dev->state & (1ul << __LINK_STATE_DORMANT))
		state = IF_OPER_DORMANT;
	else
		state = IF_OPER_UP;
	if (state == dev->operstate)
		return;
	local_bh_disable();
	if (state == IF_OPER_UP && dev->link_mode == IF_LINK_MODE_DORMANT)
		state = IF_OPER_DORMANT;
	dev->operstate = state;
	local_bh_enable();
}

void
linkwatch_schedule(bool urgent)
{
	unsigned long delay = linkwatch_nextevent - jiffies;
	if (!linkwatch_work_ready) {
		INIT_DELAYED_WORK(&linkwatch_work, linkwatch_work_run);
		linkwatch_work_ready = true;
	}
	if (linkwatch_urgent)
		return;
	if (urgent) {
		linkwatch_urgent = true;
		delay = 0;
	}
	// A next run already passed leaves a wrapped-around, huge delay.
	if (delay > LINKWATCH_INTERVAL)
		delay = 0;
	if (linkwatch_urgent)
		mod_delayed_work(system_wq, &linkwatch_work, 0);
	else
		queue_delayed_work(system_wq, &linkwatch_work, delay);
}

void
linkwatch_apply(net_device *dev) REQUIRES(rtnl_mutex)
{
	dev->state &= ~PENDING;
	operstate_update(dev);
	if (dev->flags & IFF_UP) {
		if (netif_carrier_ok(dev))
			dev_activate(dev);
		else
			dev_deactivate(dev);
		netdev_state_change(dev);
	}
	dev_ref_put(dev);
}

void
linkwatch_run(bool urgent_only) REQUIRES(rtnl_mutex)
{
	if (!urgent_only)
		linkwatch_nextevent = jiffies + LINKWATCH_INTERVAL;
	else if (time_after(linkwatch_nextevent, jiffies + LINKWATCH_INTERVAL))
		linkwatch_nextevent = jiffies;
	linkwatch_urgent = false;

	list_link wrk;
	list_init(&wrk);
	irq_guard outer;
	list_splice_init(&lweventlist, &wrk);
	while (!list_empty(&wrk)) {
		net_device *dev = list_first_entry(&wrk, net_device, link_watch_list);
		list_del_init(&dev->link_watch_list);
		if (urgent_only && !event_is_urgent(dev)) {
			list_add_tail(&dev->link_watch_list, &lweventlist);
			continue;
		}
		local_irq_enable();
		linkwatch_apply(dev);
		local_irq_disable();
	}
	if (!list_empty(&lweventlist))
		linkwatch_schedule(false);
}

void
linkwatch_work_run(work_struct *)
{
	rtnl_guard guard;
	linkwatch_run(time_after(linkwatch_nextevent, jiffies));
}

} // namespace

void
linkwatch_fire_event(net_device *dev)
{
	const bool urgent = event_is_urgent(dev);
	{
		irq_guard guard;
		if (!(dev->state & PENDING)) {
			dev->state |= PENDING;
			if (list_empty(&dev->link_watch_list)) {
				list_add_tail(&dev->link_watch_list, &lweventlist);
				dev_ref_get(dev);
			}
		} else if (!urgent) {
			return;
		}
	}
	linkwatch_schedule(urgent);
}

void
linkwatch_device_drop(net_device *dev)
{
	bool queued;
	{
		irq_guard guard;
		queued = !list_empty(&dev->link_watch_list);
		if (queued)
			list_del_init(&dev->link_watch_list);
	}
	if (queued)
		linkwatch_apply(dev);
}

void
linkwatch_flush_all()
{
	if (linkwatch_work_ready)
		cancel_delayed_work(&linkwatch_work);
	linkwatch_run(false);
}

void
linkwatch_init_state(net_device *dev) REQUIRES(rtnl_mutex)
{
	if (!netif_carrier_ok(dev) || (dev->state & (1ul << __LINK_STATE_DORMANT)))
		operstate_update(dev);
}

} // namespace kernel

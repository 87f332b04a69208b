// Attaching disciplines when a device goes up and detaching them when it goes down, the
// set-up and shut-down at registration, carrier changes and the transmit watchdog. RTNL.
#include <kernel/irq/bottom_half.h>
#include <kernel/locking/rcu_sync.h>
#include <kernel/net/sched/pkt_sched.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/net/sched/sch_generic.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/cond_resched.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/timer.h>
#include <lib/div64.h>

namespace kernel {

namespace {

// Moves disciplines between a queue's two pointers: qdisc_sleeping is the one configured, qdisc
// the one in use. Activation attaches defaults if the root is still noop and, once there is
// carrier, copies sleeping to current; deactivation puts noop in the current place, resets the old
// one and waits until it is idle, leaving sleeping alone for the next activation. Shutdown then
// destroys what sleeping holds. A pending watchdog timer owns one device reference, which arming,
// expiry and removal keep in balance.
constexpr int WATCHDOG_DEFAULT_TICKS = 500;

// Sets only the sleeping pointer; the discipline carries no traffic until transition_one_qdisc. If
// creation fails, the queue keeps what it had.
void
attach_one_default(net_device *dev, netdev_tx_queue *txq)
{
	qdisc *q = &noqueue_qdisc;
	if (dev->tx_queue_len) {
		q = qdisc_create_dflt(txq, &fq_codel_qdisc_ops, TC_H_ROOT);
		if (!q) {
			printk(KERN_INFO "%s: activation failed\n", dev->name);
			return;
		}
		if (dev->num_tx_queues == 1)
			q->flags |= TCQ_F_ONETXQUEUE;
	}
	txq->qdisc_sleeping = q;
}

// Defaults, created once while the root is noop: mq over several queues, else fq_codel
// (whatever "default_qdisc" says) or noqueue on each queue.
void
attach_default_qdiscs(net_device *dev)
{
	// If mq cannot be created, control falls through to a separate default for each queue.
	if (dev->num_tx_queues > 1 && dev->tx_queue_len) {
		qdisc *q = qdisc_create_dflt(netdev_get_tx_queue(dev, 0), &mq_qdisc_ops, TC_H_ROOT);
		if (q) {
			dev->qdisc = q;
			q->ops->attach(q);
			return;
		}
	}
	for (unsigned i = 0; i < dev->num_tx_queues; i++)
		attach_one_default(dev, netdev_get_tx_queue(dev, i));
	dev->qdisc = netdev_get_tx_queue(dev, 0)->qdisc_sleeping;
	// The root is also queue 0's discipline here, and dev_sched_shutdown destroys it once through
	// the queue and once through dev->qdisc, so it needs a second reference.
	dev->qdisc->refcnt++;
}

// Makes the sleeping discipline current; true when it needs the watchdog.
bool
transition_one_qdisc(netdev_tx_queue *txq)
{
	// The deactivated bit is cleared before the queue points at the discipline, so no sender finds
	// it there still marked. Built-in disciplines are shared between devices and their state is
	// left alone.
	qdisc *q = txq->qdisc_sleeping;
	if (!(q->flags & TCQ_F_BUILTIN))
		q->state &= ~(1ul << __QDISC_STATE_DEACTIVATED);
	txq->qdisc = q;
	if (q == &noqueue_qdisc)
		return false;
	// Zero makes the watchdog use dev->trans_start instead, so a stamp from before the device went
	// down cannot count as a timeout.
	txq->trans_start = 0;
	return true;
}

void
deactivate_one_qdisc(netdev_tx_queue *txq)
{
	qdisc *q = txq->qdisc;
	if (!q)
		return;
	// Bottom halves stay off so that the transmit softirq cannot run on this CPU between the
	// marking, the switch to noop and the reset.
	local_bh_disable();
	if (!(q->flags & TCQ_F_BUILTIN))
		q->state |= 1ul << __QDISC_STATE_DEACTIVATED;
	txq->qdisc = &noop_qdisc;
	qdisc_reset(q);
	local_bh_enable();
}

// Includes the ingress queue when there is one, unlike the freeze and busy loops, which cover
// transmit queues only.
void
for_each_queue(net_device *dev, void (*fn)(netdev_tx_queue *txq))
{
	for (unsigned i = 0; i < dev->num_tx_queues; i++)
		fn(netdev_get_tx_queue(dev, i));
	if (dev->ingress_queue)
		fn(dev->ingress_queue);
}

void
freeze_all(net_device *dev, bool freeze)
{
	for (unsigned i = 0; i < dev->num_tx_queues; i++) {
		netdev_tx_queue *txq = netdev_get_tx_queue(dev, i);
		if (freeze) {
			txq->state |= __QUEUE_STATE_FROZEN;
		} else {
			txq->state &= ~__QUEUE_STATE_FROZEN;
			// Packets may have been held back while the queue was frozen, so thawing schedules it
			// to run again.
			netif_schedule_queue(txq);
		}
	}
}

void
dev_watchdog_down(net_device *dev)
{
	freeze_all(dev, true);
	// A timer that was still pending gives up its reference here; a handler that has already
	// started drops it itself at its end.
	if (del_timer(&dev->watchdog_timer))
		dev_ref_put(dev);
	freeze_all(dev, false);
}

bool
some_qdisc_is_busy(net_device *dev)
{
	for (unsigned i = 0; i < dev->num_tx_queues; i++) {
		// Looks at the sleeping pointer, because the current one is noop by now.
		const qdisc *q = netdev_get_tx_queue(dev, i)->qdisc_sleeping;
		if (q->running || (q->state & (1ul << __QDISC_STATE_SCHED)))
			return true;
	}
	return false;
}

// One flag for all devices, never cleared: only the first timeout logs a warning, while
// trans_timeout goes on counting.
bool watchdog_warned;

void
dev_tx_watchdog(unsigned long data)
{
	auto *dev = reinterpret_cast<net_device *>(data);
	freeze_all(dev, true);
	// When one of these conditions fails the timer is not armed again, and the reference dropped
	// at the end was its last.
	if (dev->qdisc != &noop_qdisc && (dev->state & (1ul << __LINK_STATE_PRESENT)) &&
	    netif_running(dev) && netif_carrier_ok(dev)) {
		for (unsigned i = 0; i < dev->num_tx_queues; i++) {
			netdev_tx_queue *txq = netdev_get_tx_queue(dev, i);
			const unsigned long start = txq->trans_start ? txq->trans_start
								     : dev->trans_start;
			// Only a stopped queue can time out. With a start of 1000 and a timeout of 500,
			// jiffies of 1500 is still in time and 1501 is late; time_after also holds when
			// jiffies wraps.
			if (!netif_xmit_stopped(txq) ||
			    !time_after(jiffies, start + unsigned(dev->watchdog_timeo)))
				continue;
			txq->trans_timeout++;
			if (!watchdog_warned) {
				watchdog_warned = true;
				warn_slowpath_fmt(__FILE__, __LINE__,
						  "NETDEV WATCHDOG: %s (%s): transmit queue %u timed out\n",
						  dev->name, netdev_driver_name(dev), i);
			}
			dev->netdev_ops->tx_timeout(dev);
			// One call to the driver is enough for a run, so the remaining queues are not looked
			// at.
			break;
		}
		// The newly pending timer takes a reference of its own before the expired one's is dropped
		// below.
		if (!mod_timer(&dev->watchdog_timer,
			       __round_jiffies(jiffies + unsigned(dev->watchdog_timeo), 0)))
			dev_ref_get(dev);
	}
	freeze_all(dev, false);
	dev_ref_put(dev);
}

} // namespace

void
dev_tx_watchdog_arm(net_device *dev)
{
	if (!dev->netdev_ops->tx_timeout)
		return;
	if (dev->watchdog_timeo <= 0)
		dev->watchdog_timeo = WATCHDOG_DEFAULT_TICKS;
	// mod_timer returns nonzero when the timer was already pending, and then its reference exists
	// already. Repeated arming therefore holds just one.
	if (!mod_timer(&dev->watchdog_timer, __round_jiffies(jiffies + unsigned(dev->watchdog_timeo), 0)))
		dev_ref_get(dev);
}

void
dev_activate(net_device *dev)
{
	if (dev->qdisc == &noop_qdisc)
		attach_default_qdiscs(dev);
	// Without carrier the defaults are attached but stay asleep, with the current pointers
	// unchanged; a later call with carrier makes them current.
	if (!netif_carrier_ok(dev))
		return;
	bool need_watchdog = false;
	for (unsigned i = 0; i < dev->num_tx_queues; i++)
		need_watchdog |= transition_one_qdisc(netdev_get_tx_queue(dev, i));
	if (dev->ingress_queue)
		transition_one_qdisc(dev->ingress_queue);
	if (need_watchdog) {
		// Must come before arming: the queues' own stamps were just zeroed, so this is the time
		// the first timeout is measured from.
		dev->trans_start = jiffies;
		dev_tx_watchdog_arm(dev);
	}
}

// Takes devices linked through close_list, so that one grace period serves the whole batch. It may
// sleep, in synchronize_rcu and in yield.
void
dev_deactivate_list(list_link *head)
{
	bool sync_needed = false;
	net_device *dev;
	list_for_each_entry(dev, head, close_list) {
		for_each_queue(dev, deactivate_one_qdisc);
		dev_watchdog_down(dev);
		sync_needed |= !dev->dismantle;
	}
	if (sync_needed)
		synchronize_rcu();
	// Runs after the grace period, when senders that had picked up the old discipline under RCU
	// are done; what remains is a discipline still running or scheduled.
	list_for_each_entry(dev, head, close_list) {
		while (some_qdisc_is_busy(dev))
			yield();
	}
}

void
dev_deactivate(net_device *dev)
{
	list_link single;
	list_init(&single);
	list_add(&dev->close_list, &single);
	dev_deactivate_list(&single);
	// Unlinks the head on this stack, which leaves the device's close_list pointing to itself and
	// not into a dead frame.
	list_del(&single);
}

void
dev_sched_setup(net_device *dev)
{
	// noop as the root is also the mark by which dev_activate knows that defaults are still to be
	// attached.
	dev->qdisc = &noop_qdisc;
	for (unsigned i = 0; i < dev->num_tx_queues; i++) {
		netdev_tx_queue *txq = netdev_get_tx_queue(dev, i);
		txq->qdisc = txq->qdisc_sleeping = &noop_qdisc;
	}
	if (dev->ingress_queue)
		dev->ingress_queue->qdisc = dev->ingress_queue->qdisc_sleeping = &noop_qdisc;
	setup_timer(&dev->watchdog_timer, dev_tx_watchdog, reinterpret_cast<unsigned long>(dev));
}

namespace {

void
shutdown_one_qdisc(netdev_tx_queue *txq)
{
	qdisc *q = txq->qdisc_sleeping;
	if (!q)
		return;
	// Both pointers leave the discipline before it is destroyed, so the queue never refers to a
	// freed one.
	txq->qdisc = txq->qdisc_sleeping = &noop_qdisc;
	qdisc_destroy(q);
}

} // namespace

// Expects the device to be deactivated already; a watchdog still pending here sets off the
// warning.
void
dev_sched_shutdown(net_device *dev)
{
	for_each_queue(dev, shutdown_one_qdisc);
	qdisc_destroy(dev->qdisc);
	dev->qdisc = &noop_qdisc;
	if (timer_pending(&dev->watchdog_timer))
		warn_slowpath_null(__FILE__, __LINE__);
}

void
netif_carrier_off(net_device *dev)
{
	// The state bit means "no carrier", so carrier is on while it is clear. Only a real change is
	// counted and reported, and none before registration.
	const bool was_on = !(dev->state & (1ul << __LINK_STATE_NOCARRIER));
	dev->state |= 1ul << __LINK_STATE_NOCARRIER;
	if (was_on && dev->reg_state != NETREG_UNINITIALIZED) {
		dev->carrier_changes++;
		linkwatch_fire_event(dev);
	}
}

void
netif_carrier_on(net_device *dev)
{
	const bool was_off = dev->state & (1ul << __LINK_STATE_NOCARRIER);
	dev->state &= ~(1ul << __LINK_STATE_NOCARRIER);
	if (was_off && dev->reg_state != NETREG_UNINITIALIZED) {
		dev->carrier_changes++;
		linkwatch_fire_event(dev);
		// The watchdog does not arm itself again while carrier is off, so it has to be restarted
		// here.
		if (netif_running(dev))
			dev_tx_watchdog_arm(dev);
	}
}

// Gives the newest stamp of the device and its queues and stores it in the device. Zero means a
// queue has not sent since activation, and is skipped.
unsigned long
dev_trans_start(net_device *dev)
{
	unsigned long res = dev->trans_start;
	for (unsigned i = 0; i < dev->num_tx_queues; i++) {
		const unsigned long t = netdev_get_tx_queue(dev, i)->trans_start;
		if (t && time_after(t, res))
			res = t;
	}
	dev->trans_start = res;
	return res;
}

// Finds mult and shift so that bytes * mult >> shift is the sending time in nanoseconds, with no
// division per packet. For 125000000 bytes per second a byte takes 8 ns: doubling 8 until bit 31
// is set gives mult 2^31 and shift 28.
void
psched_ratecfg_precompute(psched_ratecfg *r, const tc_ratespec *conf, u64 rate64)
{
	*r = {};
	r->overhead = conf->overhead;
	r->rate_bytes_ps = conf->rate > rate64 ? conf->rate : rate64;
	r->linklayer = conf->linklayer & TC_LINKLAYER_MASK;
	r->mult = 1;
	// A zero rate leaves mult 1 and shift 0, and returns before the division.
	if (!r->rate_bytes_ps)
		return;
	u64 factor = 1000000000ull;
	for (;;) {
		r->mult = u32(div64_u64(factor, r->rate_bytes_ps));
		// Stops when mult fills its 32 bits or when the next doubling would overflow factor. The
		// second happens at shift 34, for rates above 8000000000 bytes per second.
		if ((r->mult & 0x80000000u) || (factor & 0x8000000000000000ull))
			break;
		factor <<= 1;
		r->shift++;
	}
}

} // namespace kernel

// Draining a root discipline into the driver: at most "dev_weight" packets per run, a
// packet the driver refused is kept (requeued) and sent before anything else, and a run
// that used up its quota puts the discipline back on the output queue. Bottom halves off;
// the run bit keeps one runner per discipline.
#include <kernel/net/dev/dev_tx.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/sched/sch_generic.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/cond_resched.h>
#include <kernel/smp.h>

namespace kernel {

namespace {

void
qdisc_requeue(sk_buff *skb, qdisc *q)
{
	q->gso_skb = skb;
	q->qstats.requeues++;
	q->q.qlen++;
	__netif_schedule(q);
}

// The next packet (or list) to send: the requeued one first, unvalidated. Null stops.
sk_buff *
qdisc_take(qdisc *q, bool *validate, int *packets)
{
	*packets = 1;
	if (sk_buff *skb = q->gso_skb) {
		if (netif_xmit_frozen_or_stopped(skb_get_tx_queue(qdisc_dev(q), skb)))
			return nullptr;
		q->gso_skb = nullptr;
		q->q.qlen--;
		*validate = false;
		return skb;
	}
	*validate = true;
	// Bulk dequeue needs the byte-queue limit's room, which the queues do not keep: one
	// packet at a time.
	if ((q->flags & TCQ_F_ONETXQUEUE) && netif_xmit_frozen_or_stopped(q->dev_queue))
		return nullptr;
	return q->dequeue(q);
}

} // namespace

int
qdisc_direct_xmit(sk_buff *skb, qdisc *q, net_device *dev, netdev_tx_queue *txq, bool validate)
{
	if (validate) {
		// The usual single buffer needs no list bookkeeping.
		skb = skb->next ? dev_validate_xmit_list(skb, dev) : dev_validate_xmit(skb, dev);
		if (!skb)
			return int(qdisc_qlen(q));
	}
	int ret = NETDEV_TX_BUSY;
	const bool own_lock = !(dev->features & NETIF_F_LLTX);
	const int owner_before = txq->xmit_lock_owner;
	if (own_lock)
		txq->xmit_lock_owner = smp_processor_id();
	if (!netif_xmit_frozen_or_stopped(txq))
		skb = dev_start_xmit_list(skb, dev, txq, &ret);
	if (own_lock)
		txq->xmit_lock_owner = owner_before;
	if (ret < NETDEV_TX_BUSY - 1)
		return int(qdisc_qlen(q));
	return qdisc_driver_kept(skb, q, dev, ret, owner_before);
}

int
qdisc_driver_kept(sk_buff *skb, qdisc *q, net_device *dev, int ret, int owner_before)
{
	if (ret == NETDEV_TX_LOCKED) {
		if (owner_before == int(smp_processor_id())) {
			kfree_skb_list(skb);
			if (printk_ratelimit())
				printk(KERN_WARNING "Dead loop on netdevice %s, fix it urgently!\n", dev->name);
			return int(qdisc_qlen(q));
		}
	} else if (ret != NETDEV_TX_BUSY && printk_ratelimit()) {
		printk(KERN_WARNING "BUG %s code %d qlen %d\n", dev->name, ret, int(qdisc_qlen(q)));
	}
	qdisc_requeue(skb, q);
	return 0;
}

void
qdisc_run_quota(qdisc *q)
{
	int quota = sysctl_dev_weight;
	for (;;) {
		bool validate;
		int packets;
		sk_buff *skb = qdisc_take(q, &validate, &packets);
		if (!skb)
			break;
		net_device *dev = qdisc_dev(q);
		if (!qdisc_direct_xmit(skb, q, dev, skb_get_tx_queue(dev, skb), validate))
			break;
		quota -= packets;
		if (quota <= 0 || need_resched()) {
			__netif_schedule(q);
			break;
		}
	}
	qdisc_run_end(q);
}

void
qdisc_run(qdisc *q)
{
	if (qdisc_run_begin(q))
		qdisc_run_quota(q);
}

} // namespace kernel

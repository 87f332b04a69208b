// mq, the multi-queue root: one child (fq_codel by default) per transmit queue, installed
// on the queues at attach; class n is transmit queue n - 1. "blackhole" lives here too: it
// discards everything and reports it sent.
#include <kernel/errno.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/sched/pkt_sched.h>

#include "sch_internal.h"

namespace kernel {

namespace {

// The root itself holds no packets: it makes a child for each transmit queue at init, keeps them
// in a private array, and hands them over to the queues at attach. From then on the children are
// reached through each queue's qdisc_sleeping, and the array is gone. Class operations turn a
// class number into a queue and act on the discipline found there. Counters are gathered from the
// children when the root is dumped.
struct mq_priv {
	qdisc **qdiscs;		// between init and attach only
};

mq_priv *
priv_of(qdisc *sch)
{
	return static_cast<mq_priv *>(qdisc_priv(sch));
}

void
mq_destroy(qdisc *sch)
{
	mq_priv *priv = priv_of(sch);
	if (!priv->qdiscs)
		return;
	// The array starts zeroed and is filled in order, so the first null ends a partly built one.
	for (unsigned i = 0; i < qdisc_dev(sch)->num_tx_queues && priv->qdiscs[i]; i++)
		qdisc_destroy(priv->qdiscs[i]);
	kfree(priv->qdiscs);
	// A second call then does nothing, which matters when qdisc_create_dflt() destroys a root
	// whose init has already cleaned up.
	priv->qdiscs = nullptr;
}

int
mq_init(qdisc *sch, netlink_attr *)
{
	net_device *dev = qdisc_dev(sch);
	mq_priv *priv = priv_of(sch);
	if (sch->parent != TC_H_ROOT || dev->num_tx_queues <= 1)
		return -EOPNOTSUPP;
	priv->qdiscs = static_cast<qdisc **>(kzalloc(dev->num_tx_queues * sizeof(qdisc *), GFP_KERNEL));
	if (!priv->qdiscs)
		return -ENOMEM;
	for (unsigned i = 0; i < dev->num_tx_queues; i++) {
		// Minor numbers start at 1: under handle 0x80010000, queue 0's child gets parent
		// 0x80010001.
		qdisc *child = qdisc_create_dflt(netdev_get_tx_queue(dev, i), &fq_codel_qdisc_ops,
						 TC_H_MAKE(TC_H_MAJ(sch->handle), i + 1));
		if (!child) {
			mq_destroy(sch);
			return -ENOMEM;
		}
		priv->qdiscs[i] = child;
		child->flags |= TCQ_F_ONETXQUEUE;
	}
	// This flag makes tc_create_qdisc() refuse a rate estimator on the root.
	sch->flags |= TCQ_F_MQROOT;
	return 0;
}

void
mq_attach(qdisc *sch)
{
	net_device *dev = qdisc_dev(sch);
	mq_priv *priv = priv_of(sch);
	for (unsigned i = 0; i < dev->num_tx_queues; i++) {
		qdisc *child = priv->qdiscs[i];
		// The child's single reference passes to the queue, so no count is raised.
		if (qdisc *old = dev_graft_qdisc(netdev_get_tx_queue(dev, i), child))
			qdisc_destroy(old);
		// Children of queues beyond the real count are installed but not listed.
		if (i < dev->real_num_tx_queues)
			qdisc_list_add(child);
	}
	kfree(priv->qdiscs);
	priv->qdiscs = nullptr;
}

// mq's own counters are the sums of its children's.
int
mq_dump(qdisc *sch, sk_buff *)
{
	net_device *dev = qdisc_dev(sch);
	// Dumps recompute the totals; without clearing, repeated dumps would add up.
	sch->q.qlen = 0;
	sch->bstats = {};
	sch->qstats = {};
	for (unsigned i = 0; i < dev->num_tx_queues; i++) {
		// qdisc may be the noop placeholder after a graft, while qdisc_sleeping still names the
		// child.
		qdisc *child = netdev_get_tx_queue(dev, i)->qdisc_sleeping;
		local_bh_disable();
		sch->q.qlen += child->q.qlen;
		sch->bstats.bytes += child->bstats.bytes;
		sch->bstats.packets += child->bstats.packets;
		sch->qstats.backlog += child->qstats.backlog;
		sch->qstats.drops += child->qstats.drops;
		sch->qstats.requeues += child->qstats.requeues;
		sch->qstats.overlimits += child->qstats.overlimits;
		local_bh_enable();
	}
	return 0;
}

netdev_tx_queue *
mq_queue_get(qdisc *sch, unsigned long cl)
{
	net_device *dev = qdisc_dev(sch);
	// Class 0 wraps to the largest value and fails the range test, so it gives null.
	const unsigned long ntx = cl - 1;
	if (ntx >= dev->num_tx_queues)
		return nullptr;
	return netdev_get_tx_queue(dev, unsigned(ntx));
}

netdev_tx_queue *
mq_select_queue(qdisc *sch, tcmsg *tcm)
{
	netdev_tx_queue *txq = mq_queue_get(sch, TC_H_MIN(tcm->tcm_parent));
	// The caller allocates on this queue and reads its device, so null must not get out.
	return txq ? txq : netdev_get_tx_queue(qdisc_dev(sch), 0);
}

int
mq_graft(qdisc *sch, unsigned long cl, qdisc *child, qdisc **old) REQUIRES(rtnl_mutex)
{
	// Not checked for null: cl must be a number that mq_get() accepted.
	netdev_tx_queue *txq = mq_queue_get(sch, cl);
	net_device *dev = qdisc_dev(sch);
	if (dev->flags & IFF_UP)
		dev_deactivate(dev);
	*old = dev_graft_qdisc(txq, child);
	if (child)
		child->flags |= TCQ_F_ONETXQUEUE;
	if (dev->flags & IFF_UP)
		dev_activate(dev);
	return 0;
}

qdisc *
mq_leaf(qdisc *sch, unsigned long cl)
{
	return mq_queue_get(sch, cl)->qdisc_sleeping;
}

unsigned long
mq_get(qdisc *sch, u32 classid)
{
	const unsigned ntx = TC_H_MIN(classid);
	// 0 means no such class, which is why classes count from 1.
	return mq_queue_get(sch, ntx) ? ntx : 0;
}

void
mq_put(qdisc *, unsigned long)
{
}

int
mq_dump_class(qdisc *sch, unsigned long cl, sk_buff *, tcmsg *tcm)
{
	tcm->tcm_parent = TC_H_ROOT;
	// tclass_fill_msg() has already put the root's handle here, so only the minor is added.
	tcm->tcm_handle |= TC_H_MIN(u32(cl));
	tcm->tcm_info = mq_queue_get(sch, cl)->qdisc_sleeping->handle;
	return 0;
}

int
mq_dump_class_stats(qdisc *sch, unsigned long cl, gnet_dump *d)
{
	qdisc *child = mq_queue_get(sch, cl)->qdisc_sleeping;
	if (gnet_stats_copy_basic(d, &child->bstats) < 0 ||
	    gnet_stats_copy_queue(d, &child->qstats, child->q.qlen) < 0)
		return -1;
	return 0;
}

void
mq_walk(qdisc *sch, qdisc_walker *arg)
{
	net_device *dev = qdisc_dev(sch);
	if (arg->stop)
		return;
	// count ends as the index to resume from: with skip 3 and a failure on class 6, two classes
	// succeed and count is 5.
	arg->count = arg->skip;
	for (unsigned ntx = unsigned(arg->skip); ntx < dev->num_tx_queues; ntx++) {
		if (arg->fn(sch, ntx + 1, arg) < 0) {
			arg->stop = 1;
			break;
		}
		arg->count++;
	}
}

// Without change or delete_class, tc_class_ctl() answers such requests with -EOPNOTSUPP.
const qdisc_class_operations mq_class_ops = {
	.select_queue = mq_select_queue,
	.graft = mq_graft,
	.leaf = mq_leaf,
	.get = mq_get,
	.put = mq_put,
	.walk = mq_walk,
	.dump = mq_dump_class,
	.dump_stats = mq_dump_class_stats,
};

int
blackhole_enqueue(sk_buff *skb, qdisc *sch)
{
	kfree_skb(skb);
	qdisc_qstats_drop(sch);
	return NET_XMIT_SUCCESS;
}

} // namespace

// No enqueue is given because attach places the children, not this root, on the queues.
qdisc_ops mq_qdisc_ops = {
	.cl_ops = &mq_class_ops,
	.id = "mq",
	.priv_size = sizeof(mq_priv),
	.init = mq_init,
	.destroy = mq_destroy,
	.attach = mq_attach,
	.dump = mq_dump,
};

qdisc_ops blackhole_qdisc_ops = {
	.id = "blackhole",
	.enqueue = blackhole_enqueue,
	.dequeue = noop_dequeue,
	.peek = noop_dequeue,
};

} // namespace kernel

// The discipline record's life: the built-in noop and noqueue placeholders, allocation,
// default creation, reset, grafting onto a queue and destruction. Lock order: RTNL, then
// bottom halves off for the exchange of a queue's disciplines.
#include <kernel/errno.h>
#include <kernel/init/initcall.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/locking/rcu_head.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/sched/pkt_sched.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/net/sched/sch_generic.h>
#include <kernel/net/core/skbuff.h>
#include <lib/compiler.h>
#include <lib/err.h>

#include "sch_internal.h"

namespace kernel {

// A packet offered to noop is freed at once, while real disciplines are carved from zeroed,
// aligned memory and start with one reference. qdisc_create_dflt() allocates and initialises one.
// dev_graft_qdisc() puts it on a queue and hands back the previous one, whose reference the caller
// then drops with qdisc_destroy(). The last drop tears the discipline down and leaves its memory
// to RCU.
int
noop_enqueue(sk_buff *skb, qdisc *)
{
	kfree_skb(skb);
	return NET_XMIT_CN;
}

sk_buff *
noop_dequeue(qdisc *)
{
	return nullptr;
}

const qdisc_ops noop_qdisc_ops = {
	.id = "noop",
	.enqueue = noop_enqueue,
	.dequeue = noop_dequeue,
	.peek = noop_dequeue,
};

const qdisc_ops noqueue_qdisc_ops = {
	.id = "noqueue",
	.enqueue = noop_enqueue,
	.dequeue = noop_dequeue,
	.peek = noop_dequeue,
};

namespace {

// dev stays null here, so a built-in's queue leads to no device.
netdev_tx_queue noop_netdev_queue = {.qdisc = &noop_qdisc, .qdisc_sleeping = &noop_qdisc};
netdev_tx_queue noqueue_netdev_queue = {.qdisc = &noqueue_qdisc,
					.qdisc_sleeping = &noqueue_qdisc};

} // namespace

qdisc noop_qdisc = {
	.enqueue = noop_enqueue,
	.dequeue = noop_dequeue,
	.flags = TCQ_F_BUILTIN,
	.ops = &noop_qdisc_ops,
	.list = {&noop_qdisc.list, &noop_qdisc.list},
	.dev_queue = &noop_netdev_queue,
	.refcnt = 1,
};

// A null enqueue tells the transmit path to call the driver directly.
qdisc noqueue_qdisc = {
	.enqueue = nullptr,
	.dequeue = noop_dequeue,
	.flags = TCQ_F_BUILTIN,
	.ops = &noqueue_qdisc_ops,
	.list = {&noqueue_qdisc.list, &noqueue_qdisc.list},
	.dev_queue = &noqueue_netdev_queue,
	.refcnt = 1,
};

namespace {

// The packet queues of the built-ins point at themselves, which a constant initialiser
// cannot say; nothing queues on them before the first device registers.
__init int
qdisc_builtin_init()
{
	skb_queue_init(&noop_qdisc.q);
	skb_queue_init(&noqueue_qdisc.q);
	return 0;
}
core_initcall(qdisc_builtin_init);

} // namespace

qdisc *
qdisc_alloc(netdev_tx_queue *txq, const qdisc_ops *ops)
{
	constexpr size_t align = alignof(qdisc);
	const size_t size = sizeof(qdisc) + size_t(ops->priv_size);
	char *block = static_cast<char *>(kzalloc(size, GFP_KERNEL));
	if (!block)
		return ERR_PTR<qdisc>(-ENOBUFS);
	size_t padded = 0;
	// The first block may be less aligned than qdisc needs; the retry asks for align - 1 spare
	// bytes to shift within.
	if (reinterpret_cast<uintptr_t>(block) & (align - 1)) {
		kfree(block);
		block = static_cast<char *>(kzalloc(size + align - 1, GFP_KERNEL));
		if (!block)
			return ERR_PTR<qdisc>(-ENOBUFS);
		// With align 64 and an address ending in 0x10, the shift is 64 - 16 = 48. The outer mask
		// turns 64 into 0 for a block that is already aligned.
		padded = (align - (reinterpret_cast<uintptr_t>(block) & (align - 1))) & (align - 1);
	}
	auto *q = reinterpret_cast<qdisc *>(block + padded);
	// Kept because kfree() must get the start of the block, not q.
	q->padded = int(padded);
	list_init(&q->list);
	skb_queue_init(&q->q);
	q->ops = ops;
	q->enqueue = ops->enqueue;
	q->dequeue = ops->dequeue;
	q->dev_queue = txq;
	dev_ref_get(txq->dev);
	q->refcnt = 1;
	return q;
}

void
qdisc_free_unused(qdisc *q)
{
	dev_ref_put(qdisc_dev(q));
	kfree(reinterpret_cast<char *>(q) - q->padded);
}

qdisc *
qdisc_create_dflt(netdev_tx_queue *txq, const qdisc_ops *ops, u32 parentid)
{
	qdisc *q = qdisc_alloc(txq, ops);
	if (IS_ERR(q))
		return nullptr;
	q->parent = parentid;
	if (!ops->init || ops->init(q, nullptr) == 0)
		return q;
	// Destroy runs even though init failed, so a kind's reset and destroy must cope with a
	// half-made discipline.
	qdisc_destroy(q);
	return nullptr;
}

void
qdisc_reset(qdisc *q)
{
	if (q->ops->reset)
		q->ops->reset(q);
	if (q->gso_skb) {
		kfree_skb_list(q->gso_skb);
		// Cleared so that a later qdisc_destroy() does not free the same list again.
		q->gso_skb = nullptr;
	}
	q->q.qlen = 0;
}

namespace {

void
qdisc_free_rcu(rcu_head *head)
{
	qdisc *q = container_of(head, qdisc, rcu);
	kfree(reinterpret_cast<char *>(q) - q->padded);
}

} // namespace

void
qdisc_destroy(qdisc *q)
{
	// The flag is tested first, so a built-in's count is never lowered here.
	if ((q->flags & TCQ_F_BUILTIN) || --q->refcnt > 0)
		return;
	qdisc_list_del(q);
	qdisc_put_stab(q->stab);
	gen_kill_estimator(&q->bstats, &q->rate_est);
	if (q->ops->reset)
		q->ops->reset(q);
	if (q->ops->destroy)
		q->ops->destroy(q);
	dev_ref_put(qdisc_dev(q));
	kfree_skb_list(q->gso_skb);
	q->gso_skb = nullptr;
	// Readers under RCU may still hold q, so the memory goes after a grace period.
	call_rcu(&q->rcu, qdisc_free_rcu);
}

qdisc *
dev_graft_qdisc(netdev_tx_queue *txq, qdisc *q)
{
	if (!q)
		q = &noop_qdisc;
	local_bh_disable();
	qdisc *old = txq->qdisc_sleeping;
	txq->qdisc_sleeping = q;
	// The queue drops packets for now; the new discipline waits in qdisc_sleeping.
	txq->qdisc = &noop_qdisc;
	// A discipline shared with other queues keeps its packets.
	if (old && old->refcnt <= 1)
		qdisc_reset(old);
	local_bh_enable();
	return old;
}

} // namespace kernel

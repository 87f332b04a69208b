// The transmit side's deferred work and queue control: the NET_TX softirq frees buffers
// released from interrupt context and runs the disciplines put on the output queue; the
// wake and stop operations drivers use; detaching and attaching a device that went away
// for a while; and the loop-back of locally generated multicast frames.
//
// Locks: the completion and output queues are shared with interrupt handlers and touched
// only with interrupts off.
#include <kernel/irq/hardirq.h>
#include <kernel/irq/irqflags.h>
#include <kernel/irq/softirq.h>
#include <kernel/net/dev/dev_rx.h>
#include <kernel/net/dev/dev_tx.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/dev/napi.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/sched/sch_generic.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/printk.h>

namespace kernel {

namespace {

void
free_completion_queue()
{
	sk_buff *list;
	{
		irq_guard guard;
		list = softnet.completion_queue;
		softnet.completion_queue = nullptr;
	}
	while (list) {
		sk_buff *skb = list;
		list = list->next;
		if (atomic_read(&skb->refs))
			warn_slowpath_null("net/core/dev_tx_softirq", __LINE__);
		__kfree_skb(skb);
	}
}

void
run_output_queue()
{
	qdisc *head;
	{
		irq_guard guard;
		head = softnet.output_queue;
		softnet.output_queue = nullptr;
		softnet.output_queue_tailp = &softnet.output_queue;
	}
	while (head) {
		qdisc *q = head;
		head = head->next_sched;
		__atomic_fetch_and(&q->state, ~(1ul << __QDISC_STATE_SCHED), __ATOMIC_ACQ_REL);
		qdisc_run(q);
	}
}

} // namespace

void
net_tx_softirq(softirq_action *)
{
	if (softnet.completion_queue)
		free_completion_queue();
	if (softnet.output_queue)
		run_output_queue();
}

void
__netif_schedule(qdisc *q)
{
	if (__atomic_fetch_or(&q->state, 1ul << __QDISC_STATE_SCHED, __ATOMIC_ACQ_REL) &
	    (1ul << __QDISC_STATE_SCHED))
		return;
	irq_guard guard;
	// A caller that cleared the bit by hand may leave the discipline linked: never link it
	// twice, which would close the chain into a loop. The queue holds a few entries.
	for (qdisc *p = softnet.output_queue; p; p = p->next_sched) {
		if (p == q)
			return;
	}
	q->next_sched = nullptr;
	*softnet.output_queue_tailp = q;
	softnet.output_queue_tailp = &q->next_sched;
	softirq_raise_irqoff(NET_TX_SOFTIRQ);
}

void
netif_schedule_queue(netdev_tx_queue *txq)
{
	if (!netif_xmit_stopped(txq) && txq->qdisc)
		__netif_schedule(txq->qdisc);
}

void
netif_tx_wake_queue(netdev_tx_queue *txq)
{
	if (__atomic_fetch_and(&txq->state, ~static_cast<unsigned long>(__QUEUE_STATE_DRV_XOFF),
			       __ATOMIC_ACQ_REL) &
	    __QUEUE_STATE_DRV_XOFF)
		__netif_schedule(txq->qdisc);
}

void
netif_wake_subqueue(net_device *dev, u16 index)
{
	netif_tx_wake_queue(netdev_get_tx_queue(dev, index));
}

void
netif_tx_stop_queue(netdev_tx_queue *txq)
{
	if (!txq) {
		warn_slowpath_null("net/core/dev_tx_softirq", __LINE__);
		printk(KERN_INFO "netif_stop_queue() cannot be called before register_netdev()\n");
		return;
	}
	__atomic_fetch_or(&txq->state, static_cast<unsigned long>(__QUEUE_STATE_DRV_XOFF),
			  __ATOMIC_ACQ_REL);
}

void
netif_device_detach(net_device *dev)
{
	const unsigned long bit = 1ul << __LINK_STATE_PRESENT;
	if ((__atomic_fetch_and(&dev->state, ~bit, __ATOMIC_ACQ_REL) & bit) && netif_running(dev)) {
		for (unsigned i = 0; i < dev->num_tx_queues; i++)
			netif_tx_stop_queue(netdev_get_tx_queue(dev, i));
	}
}

void
netif_device_attach(net_device *dev)
{
	const unsigned long bit = 1ul << __LINK_STATE_PRESENT;
	if (!(__atomic_fetch_or(&dev->state, bit, __ATOMIC_ACQ_REL) & bit) && netif_running(dev)) {
		for (unsigned i = 0; i < dev->num_tx_queues; i++)
			netif_tx_wake_queue(netdev_get_tx_queue(dev, i));
		dev_tx_watchdog_arm(dev);
	}
}

namespace {

// Whether the caller's reference was the buffer's last, which makes the buffer the
// completion queue's; the reason rides in its control block.
inline bool
irq_free_drops_last_ref(sk_buff *skb, int reason)
{
	if (atomic_read(&skb->refs) == 1)
		atomic_set(&skb->refs, 0);
	else if (!atomic_dec_and_test(&skb->refs))
		return false;
	__builtin_memcpy(skb->control_block, &reason, sizeof reason);
	return true;
}

} // namespace

void
__dev_kfree_skb_irq(sk_buff *skb, int reason)
{
	if (!skb || !irq_free_drops_last_ref(skb, reason))
		return;
	irq_guard guard;
	skb->next = softnet.completion_queue;
	softnet.completion_queue = skb;
	softirq_raise_irqoff(NET_TX_SOFTIRQ);
}

void
skb_irq_free_batch_add(skb_irq_free_batch &batch, sk_buff *skb, int reason)
{
	if (!irq_free_drops_last_ref(skb, reason))
		return;
	skb->next = batch.head;
	if (!batch.head)
		batch.tail = skb;
	batch.head = skb;
}

void
skb_irq_free_batch_flush(skb_irq_free_batch &batch)
{
	if (!batch.head)
		return;
	assert_irqs_disabled();
	batch.tail->next = softnet.completion_queue;
	softnet.completion_queue = batch.head;
	batch = {};
	softirq_raise_irqoff(NET_TX_SOFTIRQ);
}

void
__dev_kfree_skb_any(sk_buff *skb, int reason)
{
	if (in_interrupt() || irqs_disabled())
		__dev_kfree_skb_irq(skb, reason);
	else
		consume_skb(skb);
}

int
dev_loopback_xmit(sk_buff *skb)
{
	skb_reset_mac_header(skb);
	skb_pull(skb, static_cast<unsigned>(skb->l3_off - (skb->data - skb->head)));
	skb->packet_type = PACKET_LOOPBACK;
	skb->ip_summed = CSUM_UNNECESSARY;
	if (!skb->dst_ref)
		warn_slowpath_null("net/core/dev_tx_softirq", __LINE__);
	skb_dst_force(skb);
	netif_rx_ni(skb);
	return 0;
}

} // namespace kernel

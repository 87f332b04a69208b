// The backlog: buffers handed over one at a time by netif_rx (the loopback device, tunnels,
// the bridge) wait in the input queue and are dispatched by the backlog context, which the
// NET_RX softirq polls like a driver's. Up to "netdev_max_backlog" + 1 buffers may wait.
//
// Locks: netif_rx may run in an interrupt handler, so the input queue, the poll list and
// the counters are touched with interrupts off; the process queue is the softirq's own.
#include <kernel/irq/bottom_half.h>
#include <kernel/irq/irqflags.h>
#include <kernel/irq/softirq.h>
#include <kernel/net/dev/dev_rx.h>
#include <kernel/net/dev/napi.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/core/skbuff.h>

#include "dev_rx_internal.h"

namespace kernel {

namespace {

void
skb_queue_tail_locked(skb_queue *q, sk_buff *skb)
{
	__skb_insert(skb, q->prev, skb_queue_as_skb(q), q);
}

// Moves every buffer of from to the end of to, leaving from empty.
void
skb_queue_splice_tail_init(skb_queue *from, skb_queue *to)
{
	if (skb_queue_empty(from))
		return;
	sk_buff *first = from->next;
	sk_buff *last = from->prev;
	sk_buff *to_last = to->prev;
	first->prev = to_last;
	to_last->next = first;
	last->next = skb_queue_as_skb(to);
	to->prev = last;
	to->qlen += from->qlen;
	from->next = from->prev = skb_queue_as_skb(from);
	from->qlen = 0;
}

int
backlog_enqueue(sk_buff *skb)
{
	softnet_data *sd = &softnet;
	irq_guard guard;
	if (netif_running(skb->dev)) {
		const u32 n = skb_queue_len(&sd->input_pkt_queue);
		if (n <= static_cast<u32>(netdev_max_backlog)) {
			if (n == 0 && !(__atomic_fetch_or(&sd->backlog.state,
							   1ul << NAPI_STATE_SCHED,
							   __ATOMIC_ACQ_REL) &
					(1ul << NAPI_STATE_SCHED))) {
				list_add_tail(&sd->backlog.poll_list, &sd->poll_list);
				softirq_raise_irqoff(NET_RX_SOFTIRQ);
			}
			skb_queue_tail_locked(&sd->input_pkt_queue, skb);
			return NET_RX_SUCCESS;
		}
	}
	sd->dropped++;
	__atomic_fetch_add(&skb->dev->rx_dropped, 1ul, __ATOMIC_RELAXED);
	kfree_skb(skb);
	return NET_RX_DROP;
}

void
flush_queue_of(skb_queue *q, net_device *dev)
{
	sk_buff *skb = q->next;
	while (skb != skb_queue_as_skb(q)) {
		sk_buff *next = skb->next;
		if (skb->dev == dev) {
			__skb_unlink(skb, q);
			kfree_skb(skb);
		}
		skb = next;
	}
}

} // namespace

int
netif_rx(sk_buff *skb)
{
	if (netdev_tstamp_prequeue)
		net_timestamp_set(skb);
	return backlog_enqueue(skb);
}

int
netif_rx_ni(sk_buff *skb)
{
	local_bh_disable();
	const int err = netif_rx(skb);
	local_bh_enable();	// runs the receive softirq when it is pending
	return err;
}

int
backlog_poll(napi *n, int quota)
{
	softnet_data *sd = &softnet;
	int work = 0;
	n->weight = sysctl_dev_weight;
	local_irq_disable();
	for (;;) {
		while (sk_buff *skb = __skb_dequeue(&sd->process_queue)) {
			local_irq_enable();
			netif_receive_dispatch_reserve_aware(skb);
			local_irq_disable();
			if (++work >= quota) {
				local_irq_enable();
				return work;
			}
		}
		if (skb_queue_empty(&sd->input_pkt_queue)) {
			list_del_init(&n->poll_list);
			n->state = 0;
			break;
		}
		skb_queue_splice_tail_init(&sd->input_pkt_queue, &sd->process_queue);
	}
	local_irq_enable();
	return work;
}

void
backlog_flush_device(net_device *dev)
{
	irq_guard guard;
	flush_queue_of(&softnet.input_pkt_queue, dev);
	flush_queue_of(&softnet.process_queue, dev);
}

} // namespace kernel

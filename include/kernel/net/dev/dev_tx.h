// The transmit path: every frame leaves through dev_queue_xmit, which picks a transmit
// queue and either enqueues into that queue's discipline or, for a device without one
// (noqueue), hands the buffer straight to the driver with a recursion guard. Before a
// buffer reaches a driver it is fitted to the device's features. The NET_TX softirq runs
// scheduled disciplines and frees buffers released from interrupt context. What the
// disciplines call of this path is declared in <kernel/net/sched/sch_generic.h>.
#pragma once

#include <kernel/net/dev/netdevice.h>
#include <kernel/types.h>

namespace kernel {

struct sk_buff;
struct softirq_action;

// A driver status of this or more: the driver kept the buffer (busy); below it the
// buffer is gone.
constexpr int NETDEV_TX_KEPT = 15;
// The nesting allowed on the queue-less path before a loop is assumed.
constexpr int XMIT_RECURSION_LIMIT = 10;

// Sends the buffer through its device; the buffer is consumed in every case. 0, 1
// (dropped), 2 (congestion), or a negative error. Bottom halves must be allowed.
int dev_queue_xmit(sk_buff *skb);
int dev_queue_xmit_accel(sk_buff *skb, void *accel_priv);
// Whether a device transmit is in progress below this call (a stacked device sending).
[[nodiscard]] bool dev_xmit_recursing();

// The buffer fitted to the device (tag inserted, made linear, checksum done), a segment
// list, or null after freeing it.
[[nodiscard]] sk_buff *dev_validate_xmit(sk_buff *skb, net_device *dev);
// The features valid for this buffer on its device.
[[nodiscard]] netdev_features_t netif_skb_features(sk_buff *skb);
// Computes a pending checksum in software: 0 or a negative error.
[[nodiscard]] int skb_checksum_help(sk_buff *skb);
// Software segmentation: a segment list, null (send as it is) or an error pointer.
[[nodiscard]] sk_buff *__skb_gso_segment(sk_buff *skb, netdev_features_t features, bool tx_path);
[[nodiscard]] sk_buff *skb_mac_gso_segment(sk_buff *skb, netdev_features_t features);
// The network protocol below any VLAN tags (network order), 0 when unreadable; the link
// header depth in *depth when asked.
[[nodiscard]] u16 skb_network_proto_find(sk_buff *skb, int *depth);

// Queue control for drivers.
void netif_tx_wake_queue(netdev_tx_queue *txq);
void netif_wake_subqueue(net_device *dev, u16 index);
void netif_tx_stop_queue(netdev_tx_queue *txq);
// Lets the discipline hand the driver buffers again, without scheduling it (open).
inline void
netif_tx_start_queue(netdev_tx_queue *txq)
{
	__atomic_fetch_and(&txq->state, ~static_cast<unsigned long>(__QUEUE_STATE_DRV_XOFF),
			   __ATOMIC_ACQ_REL);
}
inline void
netif_start_queue(net_device *dev)
{
	netif_tx_start_queue(netdev_get_tx_queue(dev, 0));
}
inline void
netif_wake_queue(net_device *dev)
{
	netif_tx_wake_queue(netdev_get_tx_queue(dev, 0));
}
inline void
netif_stop_queue(net_device *dev)
{
	netif_tx_stop_queue(netdev_get_tx_queue(dev, 0));
}
void netif_device_detach(net_device *dev);
void netif_device_attach(net_device *dev);

// Frees a buffer from any context; from interrupts (or with them off) the free happens in
// the NET_TX softirq. reason: 0 consumed, 1 dropped.
void __dev_kfree_skb_irq(sk_buff *skb, int reason);
void __dev_kfree_skb_any(sk_buff *skb, int reason);
constexpr int SKB_REASON_CONSUMED = 0;
constexpr int SKB_REASON_DROPPED = 1;

// Interrupt-time frees gathered by a caller that already runs with interrupts off (a
// driver's reclaim of its sent buffers): add drops each buffer's reference as
// __dev_kfree_skb_irq does, and flush hands the buffers whose last reference that was to
// the NET_TX softirq in one step, so the batch pays one queue update and one raise.
struct skb_irq_free_batch {
	sk_buff *head = nullptr;
	sk_buff *tail = nullptr;
};
void skb_irq_free_batch_add(skb_irq_free_batch &batch, sk_buff *skb, int reason);
void skb_irq_free_batch_flush(skb_irq_free_batch &batch);

// Loops a locally generated multicast frame back into the receive path: 0.
int dev_loopback_xmit(sk_buff *skb);

// The NET_TX softirq handler.
void net_tx_softirq(softirq_action *self);

} // namespace kernel

// The receive path: how a received buffer reaches the protocols. Drivers hand buffers to
// netif_receive_skb from a polling context, or one by one to netif_rx, which queues them on
// the backlog. The receive core offers each buffer, in order, to the all-protocol taps, the
// ingress discipline, the VLAN layer, the device's one receive handler and the protocol
// handlers registered for its Ethernet type. The taps also see every transmitted buffer.
//
// Locks: handler lists are read under RCU and changed with bottom halves off; removals wait
// a grace period before the handler may go.
#pragma once

#include <kernel/types.h>
#include <lib/byteorder.h>
#include <lib/list.h>
#include <uapi/net/if_ether.h>

namespace kernel {

struct net_device;
struct sk_buff;
struct sock;

// Results of netif_rx and the handlers.
constexpr int NET_RX_SUCCESS = 0;
constexpr int NET_RX_DROP = 1;

// ETH_P_ALL in network order: a handler of this type is a tap.
constexpr u16 ETH_P_ALL_NET = cpu_to_be16(ETH_P_ALL);

// A protocol's registration for received frames.
struct packet_handler {
	u16 type;			// Ethernet type, network order; ETH_P_ALL_NET: every frame
	net_device *dev;		// only this device's frames, or null for all
	int (*func)(sk_buff *skb, net_device *dev, packet_handler *handler,
		    net_device *orig_dev);
	bool (*id_match)(packet_handler *handler, sock *sk);	// may be null
	void *af_packet_priv;		// a packet socket's own sock, or null
	list_link list;
};

// What a device's receive handler answers (it may replace *pskb).
enum rx_handler_result : int {
	RX_HANDLER_CONSUMED = 0,	// the handler owns the buffer
	RX_HANDLER_ANOTHER = 1,		// the buffer has a new device: start again
	RX_HANDLER_EXACT = 2,		// only handlers bound to the current device
	RX_HANDLER_PASS = 3,
};
using rx_handler_func = rx_handler_result (*)(sk_buff **pskb);

// Queues a buffer on the backlog: NET_RX_SUCCESS, or NET_RX_DROP (freed and counted).
// Any context; netif_rx_ni from process context runs the softirq at once.
int netif_rx(sk_buff *skb);
int netif_rx_ni(sk_buff *skb);
// Delivers a buffer now: the last handler's result or NET_RX_DROP. Softirq context.
int netif_receive_skb(sk_buff *skb);

// Hands a buffer from another device's transmit path to dev's receive path: 0 or
// NET_RX_DROP. __dev_forward_skb only prepares it.
int dev_forward_skb(net_device *dev, sk_buff *skb);
int __dev_forward_skb(net_device *dev, sk_buff *skb);
[[nodiscard]] bool is_skb_forwardable(const net_device *dev, const sk_buff *skb);

// Handler registration; dev_remove_pack waits until no receive path runs it. May sleep.
void dev_add_pack(packet_handler *handler);
void __dev_remove_pack(packet_handler *handler);
void dev_remove_pack(packet_handler *handler);

// The device's one receive handler: 0 or -EBUSY. RTNL (asserted).
[[nodiscard]] int netdev_rx_handler_register(net_device *dev, rx_handler_func handler,
					     void *data);
void netdev_rx_handler_unregister(net_device *dev);

// Waits for an RCU grace period. May sleep.
void synchronize_net();

// Gives a buffer handed to a driver to the taps. Bottom halves off.
void dev_queue_xmit_taps(sk_buff *skb, net_device *dev);
// The taps (handlers of every type), read under RCU; RTNL changes them.
extern list_link ptype_all;

// Whether any tap is registered; inline, as every packet asks.
[[nodiscard]] inline bool
dev_taps_present()
{
	return !list_empty(&ptype_all);
}

// Frees every backlog buffer of a device that is going away.
void backlog_flush_device(net_device *dev);

} // namespace kernel

// Test devices for the packet-path cases and benchmarks: a setup function for a plain
// link, an Ethernet device whose driver frees what it is given, and the steps that start
// and stop a device's transmission the way opening and closing it would, without the rest
// of opening.
#pragma once

#include <kernel/net/dev/dev_rx.h>
#include <kernel/net/dev/etherdevice.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/net/sched/sch_generic.h>
#include <kernel/net/core/skbuff.h>

namespace kernel {

// For alloc_netdev: the driver ops on a link of 1500 bytes, a 14-byte header and a
// queue of 1000 packets.
template <const netdev_operations *ops>
void
plain_test_link_setup(net_device *dev)
{
	dev->netdev_ops = ops;
	dev->mtu = 1500;
	dev->hard_header_len = 14;
	dev->tx_queue_len = 1000;
}

// For alloc_netdev: an Ethernet device driven by ops.
template <const netdev_operations *ops>
void
ether_test_link_setup(net_device *dev)
{
	ether_setup(dev);
	dev->netdev_ops = ops;
}

// The driver of a device whose frames go nowhere: it frees each one as sent.
inline int
sink_test_xmit(sk_buff *skb, net_device *)
{
	consume_skb(skb);
	return NETDEV_TX_OK;
}

inline const netdev_operations sink_test_ops = {.start_xmit = sink_test_xmit};

inline void
ether_sink_test_setup(net_device *dev)
{
	ether_setup(dev);
	dev->netdev_ops = &sink_test_ops;
}

// Marks dev up and running and activates its disciplines.
inline void
test_device_start(net_device *dev)
{
	dev_sched_setup(dev);
	dev->flags |= IFF_UP;
	dev->state |= 1ul << __LINK_STATE_START;
	rtnl_lock();
	dev_activate(dev);
	rtnl_unlock();
}

// Undoes test_device_start, drops what the backlog still holds for dev and frees it.
inline void
test_device_stop_free(net_device *dev)
{
	rtnl_lock();
	dev_deactivate(dev);
	dev->flags &= ~IFF_UP;
	dev->state &= ~(1ul << __LINK_STATE_START);
	backlog_flush_device(dev);
	dev_sched_shutdown(dev);
	rtnl_unlock();
	free_netdev(dev);
}

// An unregistered Ethernet device on the sink driver, up and running (test_device_stop_free
// ends it), or null.
inline net_device *
ether_sink_test_device_up(const char *name)
{
	net_device *dev = alloc_netdev(0, name, NET_NAME_UNKNOWN, ether_sink_test_setup);
	if (dev)
		test_device_start(dev);
	return dev;
}

// Registers dev and opens it; on failure undoes both and frees dev. Null then.
inline net_device *
registered_test_device_open(net_device *dev)
{
	if (register_netdev(dev)) {
		free_netdev(dev);
		return nullptr;
	}
	rtnl_lock();
	const int err = dev_open(dev);
	rtnl_unlock();
	if (err) {
		unregister_netdev(dev);
		free_netdev(dev);
		return nullptr;
	}
	return dev;
}

// A registered, open Ethernet device on the sink driver with address mac (name as
// alloc_netdev takes it), or null.
inline net_device *
ether_sink_test_device_open(const char *name, const u8 *mac)
{
	net_device *dev = alloc_netdev(0, name, NET_NAME_UNKNOWN, ether_sink_test_setup);
	if (!dev)
		return nullptr;
	memcpy(dev->dev_addr, mac, ETH_ALEN);
	return registered_test_device_open(dev);
}

// A frame of len zero bytes behind a driver's headroom, as a receive ring hands it on, or
// null.
inline sk_buff *
test_frame_alloc(unsigned len)
{
	sk_buff *skb = alloc_skb(NET_SKB_PAD + NET_IP_ALIGN + len, GFP_KERNEL);
	if (!skb)
		return nullptr;
	skb_reserve(skb, NET_SKB_PAD + NET_IP_ALIGN);
	memset(skb_put(skb, len), 0, len);
	return skb;
}

} // namespace kernel

// Test devices for the packet-path cases and benchmarks: a setup function for a plain
// link, and the steps that start and stop a device's transmission the way opening and
// closing it would, without the rest of opening.
#pragma once

#include <kernel/net/dev_rx.h>
#include <kernel/net/netdevice.h>
#include <kernel/net/rtnl_lock.h>
#include <kernel/net/sch_generic.h>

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

} // namespace kernel

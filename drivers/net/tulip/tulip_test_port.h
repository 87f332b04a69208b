// For the driver's in-kernel cases: one of the board's ports brought up for a case and
// taken down again when it ends.
#pragma once

#include <kernel/net/net_namespace.h>
#include <kernel/net/netdevice.h>
#include <kernel/net/rtnl_lock.h>
#include <kernel/time/jiffies.h>

#include "tulip.h"

namespace kernel {

struct tulip_port_up {
	net_device *dev = nullptr;	// null when the port could not be opened
	tulip_priv *tp = nullptr;
	unsigned long opened_at = 0;	// jiffies just before the open

	explicit tulip_port_up(const char *name)
	{
		dev = dev_get_by_name(&init_net, name);
		if (!dev)
			return;
		rtnl_lock();
		opened_at = jiffies;
		const int err = dev_open(dev);
		rtnl_unlock();
		if (err) {
			dev_ref_put(dev);
			dev = nullptr;
			return;
		}
		tp = tulip_priv_of(dev);
	}
	~tulip_port_up()
	{
		if (!dev)
			return;
		rtnl_lock();
		(void)dev_close(dev);
		rtnl_unlock();
		dev_ref_put(dev);
	}
	tulip_port_up(const tulip_port_up &) = delete;
	tulip_port_up &operator=(const tulip_port_up &) = delete;
};

} // namespace kernel

// VLAN devices for the in-kernel cases and benchmarks (vlan_test_device.h).
#include <kernel/locking/rcu_sync.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <lib/text/vsprintf.h>

#include "vlan.h"
#include "vlan_test_device.h"

namespace kernel {

// Opens a VLAN of id 5 over a given real device and later tears both down. The new device is found
// by the name "<real>.5", which requires vlan_name_type to be 3; null is returned on failure, and
// closing accepts that null.
net_device *
test_vlan_open(net_device *real)
{
	rtnl_guard guard;
	if (vlan_device_create(&init_net, real, 5))
		return nullptr;
	char name[IFNAMSIZ];
	snprintf(name, sizeof name, "%s.5", real->name);
	net_device *vlan = __dev_get_by_name(&init_net, name);
	if (vlan && dev_open(vlan)) {
		vlan_device_unregister(vlan, nullptr);
		vlan = nullptr;
	}
	return vlan;
}

void
test_vlan_close(net_device *vlan, net_device *real)
{
	// The guard ends with this block, as unregister_netdev takes RTNL itself.
	if (vlan) {
		rtnl_guard guard;
		vlan_device_unregister(vlan, nullptr);
	}
	unregister_netdev(real);
	free_netdev(real);
	synchronize_rcu();
}

} // namespace kernel

// The framework's device events. A bundle through a device that stopped running fails its
// validity check; flushing the flow cache when the device goes down lets those bundles go
// at once (their routes and device references with them) instead of at the flow's next
// packet, and the next packet of each flow builds a bundle over what is still up.
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/xfrm/xfrm.h>
#include <kernel/net/xfrm/xfrm_bundle.h>
#include <kernel/net/xfrm/xfrm4.h>
#include <kernel/notifier.h>

namespace kernel {

int
xfrm_netdev_down_flush(notifier_block *, unsigned long event, void *info)
{
	if (event == NETDEV_DOWN)
		xfrm_garbage_collect(xfrm_net_of(dev_net(netdev_notifier_info_to_dev(info))));
	return NOTIFY_DONE;
}

} // namespace kernel

// The walk over a namespace's devices that the per-device dumps of several families share.
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/rtnetlink.h>

namespace kernel {

bool
rtnl_dump_devices(sk_buff *skb, netlink_dump_state *cb, net_namespace *net, rtnl_device_fill fill,
		  const void *arg)
{
	long h = cb->args[0];
	for (; h < long(NETDEV_HASHENTRIES); h++, cb->args[1] = 0) {
		long idx = 0;
		net_device *dev;
		hlist_for_each_entry(dev, &net->dev_index_head[h], index_hlist) {
			if (idx >= cb->args[1] && fill(skb, cb, dev, arg) < 0) {
				cb->args[0] = h;
				cb->args[1] = idx;
				return false;
			}
			idx++;
		}
	}
	cb->args[0] = h;
	return true;
}

} // namespace kernel

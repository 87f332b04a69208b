// The cost of a link dump per device: 200 registered test devices are each filled into
// link messages as a dump step does, a buffer of the dump's default size at a time.
#include <kernel/kbench.h>
#include <kernel/mm/slab/slab_state.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/netlink.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <uapi/netlink/rtnetlink.h>

#include "rtnetlink_internal.h"

namespace kernel {

namespace {

constexpr u32 devices = 200;

const netdev_operations bench_netdev_ops = {};

void
bench_setup(net_device *dev)
{
	dev->netdev_ops = &bench_netdev_ops;
	dev->type = ARPHRD_ETHER;
	dev->addr_len = 6;
	dev->mtu = 1500;
	dev->tx_queue_len = 1000;
}

} // namespace

KBENCH(rtnl_link_dump_per_device, "device")
{
	if (!slab_allocator_ready())
		return 0;
	static net_device *devs[devices];
	rtnl_lock();
	for (net_device *&d : devs) {
		d = alloc_netdev(0, "kbl%d", NET_NAME_UNKNOWN, bench_setup);
		if (d && register_netdevice(d)) {
			free_netdev(d);
			d = nullptr;
		}
	}
	sk_buff *skb = alloc_skb(NLMSG_GOODSIZE, GFP_KERNEL);
	u32 filled = 0;
	if (skb) {
		kbench_setup_done();
		for (net_device *d : devs) {
			if (!d)
				continue;
			if (rtnl_link_fill(skb, d, RTM_NEWLINK, 1, 1, 0, NLM_F_MULTI, 0) < 0) {
				// The buffer is full: the next dump step starts an empty one.
				nlmsg_trim(skb, skb->data);
				if (rtnl_link_fill(skb, d, RTM_NEWLINK, 1, 1, 0, NLM_F_MULTI, 0) < 0)
					break;
			}
			filled++;
		}
		kbench_teardown_begins();
		kfree_skb(skb);
	}
	list_link batch;
	list_init(&batch);
	for (net_device *d : devs) {
		if (d)
			unregister_netdevice_queue(d, &batch);
	}
	unregister_netdevice_many(&batch);
	rtnl_unlock();
	for (net_device *&d : devs) {
		if (d)
			free_netdev(d);
		d = nullptr;
	}
	return filled;
}

} // namespace kernel

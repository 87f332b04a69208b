// The cost of the device registry: registering devices named from a template and taking
// them away again in one batch (the grace periods and the release included), and looking
// a device up by name and by index.
#include <kernel/kbench.h>
#include <kernel/mm/slab/slab_state.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/rtnl_lock.h>

namespace kernel {

namespace {

constexpr u32 devices = 16;
constexpr u32 lookups = 200;

const netdev_operations bench_netdev_ops = {};

void
bench_setup(net_device *dev)
{
	dev->netdev_ops = &bench_netdev_ops;
}

} // namespace

KBENCH(netdev_register_and_batch_unregister, "device")
{
	if (!slab_allocator_ready())
		return 0;
	net_device *devs[devices] = {};
	for (net_device *&d : devs) {
		d = alloc_netdev(0, "kb%d", NET_NAME_UNKNOWN, bench_setup);
		if (!d)
			break;
	}
	kbench_setup_done();
	list_link batch;
	list_init(&batch);
	rtnl_lock();
	for (net_device *d : devs) {
		if (d && !register_netdevice(d))
			unregister_netdevice_queue(d, &batch);
	}
	unregister_netdevice_many(&batch);
	rtnl_unlock();
	kbench_teardown_begins();
	for (net_device *d : devs) {
		if (d)
			free_netdev(d);
	}
	return devices;
}

KBENCH(netdev_lookup_by_name_and_index, "lookup")
{
	net_device *lo = init_net.loopback_dev;
	if (!lo)
		return 0;
	kbench_setup_done();
	u32 found = 0;
	for (u32 i = 0; i < lookups; i++) {
		found += dev_get_by_name_rcu(&init_net, "lo") == lo;
		found += dev_get_by_index_rcu(&init_net, 1) == lo;
	}
	kbench_teardown_begins();
	return found;
}

} // namespace kernel

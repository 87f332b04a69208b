// The device layer's start-up, at the "subsys" level, and its per-namespace core: the
// device list and the two hashes. Until the start-up clears the boot phase no device may
// be registered; the loopback block goes in right after, so "lo" is always the first
// device of a namespace and gets index 1.
#include <kernel/errno.h>
#include <kernel/init/initcall.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/printk/panic.h>
#include <kernel/sched/wait.h>
#include <lib/compiler.h>

#include "dev_internal.h"

namespace kernel {

bool dev_boot_phase = true;

namespace {

hlist_head *
netdev_hash_alloc()
{
	auto *heads = static_cast<hlist_head *>(
		kmalloc(NETDEV_HASHENTRIES * sizeof(hlist_head), GFP_KERNEL));
	if (heads) {
		for (unsigned i = 0; i < NETDEV_HASHENTRIES; i++)
			hlist_head_init(&heads[i]);
	}
	return heads;
}

int
netdev_namespace_init(net_namespace *net)
{
	list_init(&net->dev_base_head);
	net->dev_name_head = netdev_hash_alloc();
	if (!net->dev_name_head)
		return -ENOMEM;
	net->dev_index_head = netdev_hash_alloc();
	if (!net->dev_index_head) {
		kfree(net->dev_name_head);
		net->dev_name_head = nullptr;
		return -ENOMEM;
	}
	return 0;
}

void
netdev_namespace_exit(net_namespace *net)
{
	kfree(net->dev_name_head);
	kfree(net->dev_index_head);
	net->dev_name_head = net->dev_index_head = nullptr;
}

pernet_ops netdev_net_ops = {
	.list = {},
	.init = netdev_namespace_init,
	.exit = netdev_namespace_exit,
	.exit_batch = nullptr,
	.id = nullptr,
	.size = 0,
};

__init int
netdev_layer_init()
{
	if (!dev_boot_phase)
		panic("netdev_layer_init: the device layer started twice");
	init_waitqueue_head(&netdev_unregistering_wq);
	if (register_pernet_subsys(&dev_proc_ops) || register_pernet_subsys(&dev_mc_net_ops))
		return -ENOMEM;
	if (netdev_sysfs_init())
		return -ENOMEM;
	if (register_pernet_subsys(&netdev_net_ops))
		return -ENOMEM;
	dev_boot_phase = false;
	if (register_pernet_device(&loopback_net_ops))
		return -ENOMEM;
	// The destination cache learns of devices going down and away.
	if (register_netdevice_notifier(&dst_device_notifier))
		return -ENOMEM;
	return 0;
}

subsys_initcall(netdev_layer_init);

} // namespace

} // namespace kernel

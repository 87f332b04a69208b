// Registration and unregistration of network devices, under RTNL. Registration settles the
// name and index, lets the driver initialise, publishes the device in the list and hashes
// and announces it; every failure undoes what was done. Unregistration works on batches:
// the devices are closed, withdrawn from the list and hashes, announced gone after a grace
// period and queued for their release, which the next rtnl_unlock completes
// (dev_unregister_todo.cpp).
#include <kernel/errno.h>
#include <kernel/locking/rcu_sync.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/dev_rx.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/sched/sch_generic.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/notifier.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/panic.h>
#include <kernel/random.h>
#include <lib/string.h>
#include <uapi/netlink/if_link.h>

#include "dev_internal.h"

namespace kernel {

namespace {

// The driver table's VLAN filter entries must both be there when the device filters.
bool
vlan_filter_is_sound(const net_device *dev)
{
	const netdev_operations *ops = dev->netdev_ops;
	if (!((dev->hw_features | dev->features) & NETIF_F_HW_VLAN_CTAG_FILTER))
		return true;
	return ops->vlan_rx_add_vid && ops->vlan_rx_kill_vid;
}

void
features_at_registration(net_device *dev) REQUIRES(rtnl_mutex)
{
	dev->hw_features |= NETIF_F_SOFT_FEATURES;
	dev->features |= NETIF_F_SOFT_FEATURES;
	dev->wanted_features = dev->features & dev->hw_features;
	if (!(dev->flags & IFF_LOOPBACK))
		dev->hw_features |= NETIF_F_NOCACHE_COPY;
	dev->vlan_features |= NETIF_F_HIGHDMA;
	dev->hw_enc_features |= NETIF_F_SG;
}

// Every up device of the batch is closed together.
void
close_for_unregister(list_link *head) REQUIRES(rtnl_mutex)
{
	list_link close_head;
	list_init(&close_head);
	net_device *dev;
	list_for_each_entry(dev, head, unreg_list)
		list_add_tail(&dev->close_list, &close_head);
	dev_close_batch(&close_head);
}

// The common part of every unregistration: afterwards each device of head is withdrawn,
// announced gone and without its registration reference.
void
rollback_registered_many(list_link *head) REQUIRES(rtnl_mutex)
{
	if (dev_boot_phase)
		panic("unregister_netdevice: the device layer has not started");
	net_device *dev, *tmp;
	list_for_each_entry_safe(dev, tmp, head, unreg_list) {
		if (dev->reg_state == NETREG_UNINITIALIZED) {
			warn_slowpath_fmt("net/core/dev_register", __LINE__,
					  "Freeing alive device %p, %s\n", static_cast<void *>(dev),
					  dev->name);
			list_del_init(&dev->unreg_list);
			continue;
		}
		dev->dismantle = true;
		if (dev->reg_state != NETREG_REGISTERED)
			panic("unregister_netdevice: %s in registration state %d", dev->name,
			      dev->reg_state);
	}
	close_for_unregister(head);
	list_for_each_entry(dev, head, unreg_list) {
		unlist_netdevice(dev);
		dev->reg_state = NETREG_UNREGISTERING;
		// Frames queued for it would otherwise reach handlers after it is gone.
		backlog_flush_device(dev);
	}
	synchronize_rcu();
	list_for_each_entry(dev, head, unreg_list) {
		dev_sched_shutdown(dev);
		call_netdevice_notifiers(NETDEV_UNREGISTER, dev);
		if (dev->netdev_ops->uninit)
			dev->netdev_ops->uninit(dev);
		if (!list_empty(&dev->adj_list.upper))
			warn_slowpath_null("net/core/dev_register", __LINE__);
		netdev_unregister_kobject(dev);
	}
	synchronize_rcu();
	list_for_each_entry(dev, head, unreg_list)
		dev_ref_put(dev);
}

void
rollback_registered(net_device *dev) REQUIRES(rtnl_mutex)
{
	list_link single;
	list_init(&single);
	list_add(&dev->unreg_list, &single);
	rollback_registered_many(&single);
	list_del_init(&single);
}

void
uninit(net_device *dev)
{
	if (dev->netdev_ops->uninit)
		dev->netdev_ops->uninit(dev);
}

} // namespace

int
register_netdevice(net_device *dev)
{
	net_namespace *net = dev_net(dev);
	ASSERT_RTNL();
	if (dev_boot_phase)
		panic("register_netdevice: the device layer has not started");
	if (dev->reg_state != NETREG_UNINITIALIZED)
		panic("register_netdevice: %s in registration state %d", dev->name,
		      dev->reg_state);
	dev->iflink = -1;

	int ret = dev_settle_name(net, dev, dev->name);
	if (ret < 0)
		return ret;
	if (dev->netdev_ops->init) {
		ret = dev->netdev_ops->init(dev);
		if (ret)
			return ret > 0 ? -EIO : ret;
	}
	if (!vlan_filter_is_sound(dev)) {
		warn_slowpath_fmt("net/core/dev_register", __LINE__,
				  "netdevice: %s%s\nBuggy VLAN acceleration in driver!\n",
				  netdev_name(dev), netdev_reg_state(dev));
		ret = -EINVAL;
		goto err_uninit;
	}
	if (!dev->ifindex) {
		dev->ifindex = dev_new_index(net);
	} else if (__dev_get_by_index(net, dev->ifindex)) {
		ret = -EBUSY;
		goto err_uninit;
	}
	if (dev->iflink == -1)
		dev->iflink = dev->ifindex;
	features_at_registration(dev);

	ret = notifier_to_errno(call_netdevice_notifiers(NETDEV_POST_INIT, dev));
	if (ret)
		goto err_uninit;
	ret = netdev_register_kobject(dev);
	if (ret)
		goto err_uninit;

	dev->reg_state = NETREG_REGISTERED;
	netdev_features_recompute(dev);
	dev->state |= 1ul << __LINK_STATE_PRESENT;
	linkwatch_init_state(dev);
	dev_sched_setup(dev);
	dev_ref_get(dev);
	list_netdevice(dev);
	add_device_randomness(dev->dev_addr, dev->addr_len);
	if (dev->addr_assign_type == NET_ADDR_PERM)
		memcpy(dev->perm_addr, dev->dev_addr, dev->addr_len);

	ret = notifier_to_errno(call_netdevice_notifiers(NETDEV_REGISTER, dev));
	if (ret) {
		rollback_registered(dev);
		dev->reg_state = NETREG_UNREGISTERED;
		// The release never runs for this device: drop its hold on the sysfs object here.
		put_device(&dev->dev);
	}
	return ret;

err_uninit:
	uninit(dev);
	return ret;
}

int
register_netdev(net_device *dev)
{
	rtnl_guard guard;
	const int err = register_netdevice(dev);
	return err;
}

void
unregister_netdevice_queue(net_device *dev, list_link *head)
{
	ASSERT_RTNL();
	if (head) {
		list_move_tail(&dev->unreg_list, head);
		return;
	}
	rollback_registered(dev);
	net_set_todo(dev);
}

void
unregister_netdevice_many(list_link *head)
{
	if (list_empty(head))
		return;
	rollback_registered_many(head);
	net_device *dev;
	list_for_each_entry(dev, head, unreg_list)
		net_set_todo(dev);
	list_del_init(head);
}

void
unregister_netdev(net_device *dev)
{
	rtnl_guard guard;
	unregister_netdevice(dev);
}

} // namespace kernel

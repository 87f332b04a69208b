// Start and stop of address configuration: the settings records, the work queue of
// duplicate detection and lifetimes, loopback's state first, then the device listener
// (which replays the devices already there) and the netconf handlers. A failing step
// takes the earlier ones back down.
#include <kernel/errno.h>
#include <kernel/net/ipv6/addrconf.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/netlink/rtnetlink.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/notifier.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/printk.h>
#include <kernel/workqueue/work_queue.h>
#include <lib/err.h>
#include <uapi/netlink/netconf.h>
#include <uapi/net/sockaddr.h>

#include "label/address_label.h"
#include "address_link.h"
#include "netlink/address_netlink.h"
#include "addrconf_internal.h"
#include "slaac/lifetime.h"

namespace kernel {

// addrconf_init builds the shared state in steps, and each error label falls through into the
// next, so a later failure undoes more. The queue stored here exists before the lifetime work that
// is given it starts, and is destroyed only after that work is stopped. addrconf_stop cuts off
// device events first, then takes the devices down under RTNL, and frees the settings records,
// queue and labels last.
workqueue_struct *addrconf_wq;

namespace {

notifier_block addrconf_netdev_notifier = {
	.notifier_call = addrconf_netdev_event,
	.next = nullptr,
	.priority = 0,
};

int
loopback_state_create()
{
	// Creating device state requires RTNL. An error pointer is turned into its negative error
	// code, which addrconf_init passes on.
	rtnl_lock();
	inet6_device *idev = addrconf_device_create(init_net.loopback_dev);
	rtnl_unlock();
	return IS_ERR(idev) ? int(PTR_ERR(idev)) : 0;
}

} // namespace

int
addrconf_init()
{
	int err = addrlabel_init();
	if (err) {
		printk(KERN_CRIT "IPv6: %s: cannot initialize default policy table: %d\n",
		       "addrconf_init", err);
		addrlabel_cleanup();
		return err;
	}
	err = register_pernet_subsys(&addrconf_conf_net_ops);
	if (err)
		goto out_label;
	// WQ_MEM_RECLAIM gives the queue a rescuer thread, so its work can go on when memory is short.
	addrconf_wq = alloc_workqueue("ipv6_addrconf", WQ_MEM_RECLAIM, 1);
	if (!addrconf_wq) {
		err = -ENOMEM;
		goto out_pernet;
	}
	err = loopback_state_create();
	if (err)
		goto out_wq;
	// The buckets are emptied before the notifier is registered, because its replay may already
	// add addresses that a later clearing would lose.
	for (hlist_head &bucket : inet6_addr_hash)
		bucket.first = nullptr;
	err = register_netdevice_notifier(&addrconf_netdev_notifier);
	if (err)
		goto out_loopback;
	addrconf_lifetime_start(addrconf_wq);
	err = addrconf_netconf_register();
	// Each registration runs only if the ones before it succeeded, so err keeps the first failure.
	if (!err)
		err = addrconf_address_netlink_register();
	if (!err)
		err = addrlabel_netlink_register();
	if (!err)
		err = addrconf_link_netlink_register();
	if (err)
		goto out_handlers;
	return 0;
// Reached from any of the four registrations, so some handlers taken down here may never have been
// registered.
out_handlers:
	addrconf_link_netlink_unregister();
	addrconf_lifetime_stop();
	addrconf_address_netlink_unregister();
	(void)rtnl_unregister(AF_INET6, RTM_GETNETCONF);
	(void)unregister_netdevice_notifier(&addrconf_netdev_notifier);
out_loopback:
	rtnl_lock();
	(void)addrconf_device_down(init_net.loopback_dev, 2);
	rtnl_unlock();
out_wq:
	destroy_workqueue(addrconf_wq);
	addrconf_wq = nullptr;
out_pernet:
	unregister_pernet_subsys(&addrconf_conf_net_ops);
out_label:
	addrlabel_cleanup();
	return err;
}

void
addrconf_stop()
{
	(void)unregister_netdevice_notifier(&addrconf_netdev_notifier);
	// The lifetime work uses addrconf_wq and so has to stop before the queue is destroyed below.
	addrconf_lifetime_stop();
	addrconf_link_netlink_unregister();
	rtnl_lock();
	(void)rtnl_unregister(AF_INET6, RTM_GETNETCONF);
	addrconf_address_netlink_unregister();
	net_device *dev;
	// Loopback is passed over here and taken down after all the others; devices without IPv6 state
	// are skipped.
	for_each_netdev(&init_net, dev) {
		if (dev != init_net.loopback_dev && __in6_dev_get(dev))
			(void)addrconf_device_down(dev, 1);
	}
	(void)addrconf_device_down(init_net.loopback_dev, 2);
	// With the devices down no address should remain hashed. A bucket still in use raises a
	// warning, and the stop carries on.
	for (hlist_head &bucket : inet6_addr_hash)
		if (!hlist_empty(&bucket))
			warn_slowpath_null(__FILE__, __LINE__);
	rtnl_unlock();
	unregister_pernet_subsys(&addrconf_conf_net_ops);
	destroy_workqueue(addrconf_wq);
	addrconf_wq = nullptr;
	addrlabel_cleanup();
}

} // namespace kernel

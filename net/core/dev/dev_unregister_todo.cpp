// The release of unregistered devices, run by whoever releases RTNL. The pending list is
// taken under the mutex and the mutex is dropped at once: waiting for a device's last
// reference can take long, and the holders may need RTNL to let go. While a device waits,
// its unregister events are sent again every second so that late holders learn of it, and
// a message names it every ten seconds.
#include <kernel/locking/rcu_sync.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/wait.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/timer.h>

#include "dev_internal.h"

namespace kernel {

wait_queue_head netdev_unregistering_wq;

namespace {

constexpr unsigned long REBROADCAST_INTERVAL = HZ;
constexpr unsigned long WARNING_INTERVAL = 10 * HZ;
constexpr unsigned REFCNT_POLL_MS = 250;

list_link net_todo_list GUARDED_BY(rtnl_mutex) = {&net_todo_list, &net_todo_list};

void
announce_again(net_device *dev)
{
	rtnl_lock();
	call_netdevice_notifiers(NETDEV_UNREGISTER, dev);
	__rtnl_unlock();
	rcu_barrier();
	rtnl_lock();
	call_netdevice_notifiers(NETDEV_UNREGISTER_FINAL, dev);
	__rtnl_unlock();
}

void
netdev_wait_allrefs(net_device *dev)
{
	unsigned long rebroadcast = jiffies;
	unsigned long warning = jiffies;
	int refcnt = netdev_refcnt_read(dev);
	while (refcnt) {
		if (time_after(jiffies, rebroadcast + REBROADCAST_INTERVAL)) {
			announce_again(dev);
			rebroadcast = jiffies;
		}
		msleep(REFCNT_POLL_MS);
		refcnt = netdev_refcnt_read(dev);
		if (time_after(jiffies, warning + WARNING_INTERVAL)) {
			printk(KERN_EMERG "unregister_netdevice: waiting for %s to become free. "
					  "Usage count = %d\n",
			       dev->name, refcnt);
			warning = jiffies;
		}
	}
}

void
release_one(net_device *dev)
{
	rtnl_lock();
	call_netdevice_notifiers(NETDEV_UNREGISTER_FINAL, dev);
	// A queued link event holds a reference: apply it now rather than wait for it.
	linkwatch_device_drop(dev);
	__rtnl_unlock();
	if (dev->reg_state != NETREG_UNREGISTERING) {
		printk(KERN_ERR "network todo '%s' but state %d\n", dev->name, dev->reg_state);
		dump_stack();
		return;
	}
	dev->reg_state = NETREG_UNREGISTERED;
	netdev_wait_allrefs(dev);
	if (netdev_refcnt_read(dev))
		panic("netdev_run_unregister_todo: %s still referenced", dev->name);
	if (dev->ip_ptr || dev->ip6_ptr)
		warn_slowpath_null("net/core/dev_unregister_todo", __LINE__);
	if (dev->destructor)
		dev->destructor(dev);
	rtnl_lock();
	dev_net(dev)->dev_unreg_count--;
	__rtnl_unlock();
	wake_up(&netdev_unregistering_wq);
	// The registration's hold on the sysfs object; the last one frees the memory.
	put_device(&dev->dev);
}

} // namespace

void
net_set_todo(net_device *dev)
{
	list_add_tail(&dev->todo_list, &net_todo_list);
	dev_net(dev)->dev_unreg_count++;
}

void
netdev_run_unregister_todo()
{
	list_link list;
	list_init(&list);
	list_splice_init(&net_todo_list, &list);
	__rtnl_unlock();
	if (list_empty(&list))
		return;
	rcu_barrier();
	while (!list_empty(&list)) {
		net_device *dev = list_first_entry(&list, net_device, todo_list);
		list_del_init(&dev->todo_list);
		release_one(dev);
	}
}

} // namespace kernel

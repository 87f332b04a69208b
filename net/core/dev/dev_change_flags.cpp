// Administrative state: opening and closing devices (alone or in batches, in the order the
// listeners rely on), the interface flags user space reads and writes, promiscuity and
// all-multicast as counted requests, and the receive-filter update.
//
// Locks: everything runs under RTNL except the receive-filter update, which takes the
// device's address-list lock (bottom halves off) and may run from softirq context.
#include <kernel/errno.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/rtnetlink.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/net/sched/sch_generic.h>
#include <kernel/notifier.h>
#include <kernel/printk/printk.h>
#include <kernel/random.h>
#include <uapi/netlink/rtnetlink.h>

namespace kernel {

namespace {

// Flags that follow the device state rather than the user's wish.
constexpr unsigned IFF_VOLATILE = IFF_LOOPBACK | IFF_POINTOPOINT | IFF_BROADCAST | IFF_ECHO |
				  IFF_MASTER | IFF_SLAVE | IFF_RUNNING | IFF_LOWER_UP |
				  IFF_DORMANT;
// dev_apply_flags copies these bits straight from the request. IFF_UP, IFF_PROMISC and
// IFF_ALLMULTI are left out because they need an open, a close or a counter change; copying them
// would bypass the driver and the counts.
constexpr unsigned IFF_USER_SETTABLE = IFF_DEBUG | IFF_NOTRAILERS | IFF_NOARP | IFF_DYNAMIC |
				       IFF_MULTICAST | IFF_PORTSEL | IFF_AUTOMEDIA;

bool
dev_present(const net_device *dev)
{
	return dev->state & (1ul << __LINK_STATE_PRESENT);
}

void
change_rx_flags(net_device *dev, int flags)
{
	if ((dev->flags & IFF_UP) && dev->netdev_ops->change_rx_flags)
		dev->netdev_ops->change_rx_flags(dev, flags);
}

int
dev_open_inner(net_device *dev)
{
	ASSERT_RTNL();
	if (!dev_present(dev))
		return -ENODEV;
	int ret = notifier_to_errno(call_netdevice_notifiers(NETDEV_PRE_UP, dev));
	if (ret)
		return ret;
	// Set before the driver's open runs, so netif_running() already holds inside it, and cleared
	// again if validation or open fails. IFF_UP follows only on success.
	dev->state |= 1ul << __LINK_STATE_START;
	const netdev_operations *ops = dev->netdev_ops;
	if (ops->validate_addr)
		ret = ops->validate_addr(dev);
	if (!ret && ops->open)
		ret = ops->open(dev);
	if (ret) {
		dev->state &= ~(1ul << __LINK_STATE_START);
		return ret;
	}
	// Must precede the filter update, because dev_rx_mode_apply returns early for a device without
	// IFF_UP.
	dev->flags |= IFF_UP;
	dev_rx_mode_update(dev);
	dev_activate(dev);
	add_device_randomness(dev->dev_addr, dev->addr_len);
	return 0;
}

// Every device of head (linked through close_list) is up.
void
dev_close_inner(list_link *head)
{
	ASSERT_RTNL();
	net_device *dev;
	list_for_each_entry(dev, head, close_list) {
		call_netdevice_notifiers(NETDEV_GOING_DOWN, dev);
		dev->state &= ~(1ul << __LINK_STATE_START);
	}
	// The whole batch has been announced and marked as not running before its queues are
	// deactivated in one call, and only then does any driver get its stop call.
	dev_deactivate_list(head);
	list_for_each_entry(dev, head, close_list) {
		if (dev->netdev_ops->stop)
			dev->netdev_ops->stop(dev);
		dev->flags &= ~IFF_UP;
	}
}

void
dev_close_one_inner(net_device *dev)
{
	list_link single;
	list_init(&single);
	list_add(&dev->close_list, &single);
	dev_close_inner(&single);
	// The list head lives on this stack frame, so the device must be unlinked before returning or
	// close_list would keep pointing at it.
	list_del_init(&dev->close_list);
}

// Adds inc to the count and lets the flag follow. From 1, inc -1 gives 0 and clears IFF_PROMISC;
// from 1, inc 1 gives 2 and changes no flag, so nothing is logged. From 4294967295, inc 1 wraps to
// 0 with a positive inc, so count and flags are restored and -EOVERFLOW returned. The receive
// filter is left to the caller.
int
dev_promiscuity_adjust(net_device *dev, int inc, bool notify)
{
	ASSERT_RTNL();
	const unsigned old_flags = dev->flags;
	dev->flags |= IFF_PROMISC;
	dev->promiscuity += inc;
	if (dev->promiscuity == 0) {
		if (inc < 0) {
			dev->flags &= ~IFF_PROMISC;
		} else {
			dev->promiscuity -= inc;
			dev->flags = old_flags;
			printk(KERN_WARNING "%s: promiscuity touches roof, set promiscuity failed. "
					    "promiscuity feature of device might be broken.\n",
			       dev->name);
			return -EOVERFLOW;
		}
	}
	if (dev->flags != old_flags) {
		printk(KERN_INFO "device %s %s promiscuous mode\n", dev->name,
		       dev->flags & IFF_PROMISC ? "entered" : "left");
		change_rx_flags(dev, IFF_PROMISC);
	}
	if (notify)
		dev_flags_notify(dev, old_flags, IFF_PROMISC);
	return 0;
}

int
dev_allmulti_adjust(net_device *dev, int inc, bool notify)
{
	ASSERT_RTNL();
	const unsigned old_flags = dev->flags;
	const u16 old_gflags = dev->gflags;
	dev->flags |= IFF_ALLMULTI;
	dev->allmulti += inc;
	if (dev->allmulti == 0) {
		if (inc < 0) {
			dev->flags &= ~IFF_ALLMULTI;
		} else {
			dev->allmulti -= inc;
			dev->flags = old_flags;
			printk(KERN_WARNING "%s: allmulti touches roof, set allmulti failed. "
					    "allmulti feature of device might be broken.\n",
			       dev->name);
			return -EOVERFLOW;
		}
	}
	if (dev->flags != old_flags) {
		change_rx_flags(dev, IFF_ALLMULTI);
		dev_rx_mode_update(dev);
	}
	if (notify)
		dev_flags_notify(dev, old_flags, dev->gflags ^ old_gflags);
	return 0;
}

} // namespace

int
dev_open(net_device *dev)
{
	// A device that is already up succeeds silently, without a second message or NETDEV_UP.
	if (dev->flags & IFF_UP)
		return 0;
	const int ret = dev_open_inner(dev);
	if (ret < 0)
		return ret;
	rtmsg_ifinfo(RTM_NEWLINK, dev, IFF_UP | IFF_RUNNING, GFP_KERNEL);
	call_netdevice_notifiers(NETDEV_UP, dev);
	return ret;
}

void
dev_close_batch(list_link *head)
{
	net_device *dev, *tmp;
	// dev_close_inner takes every entry as up, so devices that are down are dropped first;
	// otherwise their drivers would be stopped again. The head is empty when this function
	// returns.
	list_for_each_entry_safe(dev, tmp, head, close_list) {
		if (!(dev->flags & IFF_UP))
			list_del_init(&dev->close_list);
	}
	dev_close_inner(head);
	list_for_each_entry_safe(dev, tmp, head, close_list) {
		rtmsg_ifinfo(RTM_NEWLINK, dev, IFF_UP | IFF_RUNNING, GFP_KERNEL);
		call_netdevice_notifiers(NETDEV_DOWN, dev);
		list_del_init(&dev->close_list);
	}
}

int
dev_close(net_device *dev)
{
	if (dev->flags & IFF_UP) {
		list_link single;
		list_init(&single);
		list_add(&dev->close_list, &single);
		dev_close_batch(&single);
		list_del_init(&single);
	}
	return 0;
}

unsigned
dev_get_flags(const net_device *dev)
{
	// Promiscuity and all-multicast are reported from gflags, which holds what was requested
	// through dev_apply_flags. A device made promiscuous only by dev_set_promiscuity therefore
	// does not show the flag here.
	unsigned flags = (dev->flags & ~(IFF_PROMISC | IFF_ALLMULTI | IFF_RUNNING | IFF_LOWER_UP |
					 IFF_DORMANT)) |
			 (read_unlocked(&dev->gflags) & (IFF_PROMISC | IFF_ALLMULTI));
	if (netif_running(dev)) {
		if (dev->operstate == IF_OPER_UP || dev->operstate == IF_OPER_UNKNOWN)
			flags |= IFF_RUNNING;
		if (netif_carrier_ok(dev))
			flags |= IFF_LOWER_UP;
		if (dev->state & (1ul << __LINK_STATE_DORMANT))
			flags |= IFF_DORMANT;
	}
	return flags;
}

int
dev_apply_flags(net_device *dev, unsigned flags)
{
	ASSERT_RTNL();
	const unsigned old_flags = dev->flags;
	// IFF_UP keeps its current value for now, since the open or close below changes it. With
	// IFF_UP set and a request of just IFF_DEBUG, the result here is IFF_DEBUG plus IFF_UP, and
	// the close then clears IFF_UP.
	dev->flags = (flags & IFF_USER_SETTABLE) |
		     (dev->flags & (IFF_UP | IFF_PROMISC | IFF_ALLMULTI | IFF_VOLATILE));
	if ((old_flags ^ flags) & IFF_MULTICAST)
		change_rx_flags(dev, IFF_MULTICAST);
	dev_rx_mode_update(dev);

	int ret = 0;
	if ((old_flags ^ flags) & IFF_UP) {
		if (old_flags & IFF_UP)
			dev_close_one_inner(dev);
		else
			ret = dev_open_inner(dev);
	}
	// gflags remembers the single count this path holds, so repeating the same request does not
	// count twice, and dropping it leaves the counts of other users alone.
	if ((flags ^ dev->gflags) & IFF_PROMISC) {
		const int inc = flags & IFF_PROMISC ? 1 : -1;
		const unsigned before = dev->flags;
		dev->gflags ^= IFF_PROMISC;
		if (dev_promiscuity_adjust(dev, inc, false) == 0 && dev->flags != before)
			dev_rx_mode_update(dev);
	}
	// Like promiscuity; the all-multicast change updates the filter itself.
	if ((flags ^ dev->gflags) & IFF_ALLMULTI) {
		const int inc = flags & IFF_ALLMULTI ? 1 : -1;
		dev->gflags ^= IFF_ALLMULTI;
		(void)dev_allmulti_adjust(dev, inc, false);
	}
	return ret;
}

void
dev_flags_notify(net_device *dev, unsigned old_flags, unsigned gchanges)
{
	const unsigned changes = dev->flags ^ old_flags;
	if (gchanges)
		rtmsg_ifinfo(RTM_NEWLINK, dev, gchanges, GFP_ATOMIC);
	if (changes & IFF_UP)
		call_netdevice_notifiers(dev->flags & IFF_UP ? NETDEV_UP : NETDEV_DOWN, dev);
	// Opening, closing and the two counted modes do not raise NETDEV_CHANGE by themselves; a
	// changed IFF_DEBUG on an up device does.
	if ((dev->flags & IFF_UP) &&
	    (changes & ~(IFF_UP | IFF_PROMISC | IFF_ALLMULTI | IFF_VOLATILE))) {
		netdev_notifier_change_info info = {.info = {.dev = dev}, .flags_changed = changes};
		netdev_notifier_call(NETDEV_CHANGE, dev, &info.info);
	}
}

int
dev_change_flags(net_device *dev, unsigned flags)
{
	const unsigned old_flags = dev->flags;
	const u16 old_gflags = dev->gflags;
	const int ret = dev_apply_flags(dev, flags);
	if (ret < 0)
		return ret;
	// The gflags difference is added because a request can change while dev->flags stays put, as
	// when another user still holds promiscuity.
	dev_flags_notify(dev, old_flags, (old_flags ^ dev->flags) | (old_gflags ^ dev->gflags));
	return ret;
}

int
dev_set_promiscuity(net_device *dev, int inc)
{
	const unsigned old_flags = dev->flags;
	const int err = dev_promiscuity_adjust(dev, inc, true);
	if (err < 0)
		return err;
	if (dev->flags != old_flags)
		dev_rx_mode_update(dev);
	return 0;
}

int
dev_set_allmulti(net_device *dev, int inc)
{
	return dev_allmulti_adjust(dev, inc, true);
}

void
dev_rx_mode_apply(net_device *dev)
{
	if (!(dev->flags & IFF_UP) || !dev_present(dev))
		return;
	// Without unicast filtering, extra unicast addresses are received by going promiscuous.
	// uc_promisc records that one count is held, so it is taken once for however many addresses
	// and returned once when the list empties.
	if (!(dev->priv_flags & IFF_UNICAST_FLT)) {
		if (dev->uc.count > 0 && !dev->uc_promisc) {
			(void)dev_promiscuity_adjust(dev, 1, false);
			dev->uc_promisc = true;
		} else if (dev->uc.count == 0 && dev->uc_promisc) {
			(void)dev_promiscuity_adjust(dev, -1, false);
			dev->uc_promisc = false;
		}
	}
	if (dev->netdev_ops->set_rx_mode)
		dev->netdev_ops->set_rx_mode(dev);
}

void
dev_rx_mode_update(net_device *dev)
{
	// The address-list lock compiles to bottom-half disabling on this one processor.
	local_bh_disable();
	dev_rx_mode_apply(dev);
	local_bh_enable();
}

} // namespace kernel

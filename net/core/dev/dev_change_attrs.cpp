// Device attributes that configuration changes: MTU, hardware address, name, alias, group,
// carrier, and the state announcements and transfers that go with them.
//
// Locks: every change runs under RTNL; the name hash also changes with bottom halves off
// so that packet paths can look names up meanwhile.
#include <kernel/errno.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/locking/rcu_sync.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/rtnetlink.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/net/sched/sch_generic.h>
#include <kernel/notifier.h>
#include <kernel/printk/printk.h>
#include <kernel/random.h>
#include <lib/string.h>
#include <uapi/netlink/rtnetlink.h>
#include <uapi/net/socket.h>
#include <uapi/netlink/if_link.h>

namespace kernel {

namespace {

// Applies configuration changes to one device at a time: checks come first, then the write to the
// device or the call of its driver hook, then the notifiers. Listeners can veto a new MTU or name;
// the old value is then put back and announced the same way, and the caller gets the refusal's
// error. Operations that need an optional driver hook answer -EOPNOTSUPP when it is absent.
// Carrier and dormant state can also be copied from a root device to one stacked on it, with a
// link-watch event fired when a bit changes.
constexpr size_t IFALIASZ = 256;

bool
dev_present(const net_device *dev)
{
	return dev->state & (1ul << __LINK_STATE_PRESENT);
}

int
mtu_store(net_device *dev, int mtu)
{
	// A driver that has the hook must store dev->mtu itself; it is written here only for drivers
	// without one.
	if (dev->netdev_ops->change_mtu)
		return dev->netdev_ops->change_mtu(dev, mtu);
	dev->mtu = static_cast<unsigned>(mtu);
	return 0;
}

void
name_rehash(net_device *dev)
{
	net_namespace *net = dev_net(dev);
	local_bh_disable();
	hlist_del_init(&dev->name_hlist);
	local_bh_enable();
	// Unlinking and relinking are separate steps because a reader standing on this entry would
	// otherwise follow its new next pointer into another bucket. The grace period lets such
	// readers leave first. It sleeps, and until the relink a lookup finds the device under neither
	// name.
	synchronize_rcu();
	local_bh_disable();
	hlist_add_head(&dev->name_hlist, &net->dev_name_head[dev_name_bucket(dev->name)]);
	local_bh_enable();
}

void
carrier_transfer(net_device *dev, bool on)
{
	const unsigned long bit = 1ul << __LINK_STATE_NOCARRIER;
	const bool had_none = dev->state & bit;
	// The bit means "no carrier", so equality marks a real change: on=true with the bit set clears
	// it, on=false with it clear sets it. The other two combinations leave everything alone.
	if (on == had_none) {
		if (on)
			dev->state &= ~bit;
		else
			dev->state |= bit;
		if (dev->reg_state == NETREG_UNINITIALIZED)
			return;
		dev->carrier_changes++;
		linkwatch_fire_event(dev);
		if (on && netif_running(dev))
			dev_tx_watchdog_arm(dev);
	}
}

} // namespace

int
dev_set_mtu(net_device *dev, int new_mtu)
{
	ASSERT_RTNL();
	if (static_cast<unsigned>(new_mtu) == dev->mtu)
		return 0;
	// A negative value passes the comparison above, since -1 becomes 4294967295 there, and is
	// refused here before any listener hears of it.
	if (new_mtu < 0)
		return -EINVAL;
	if (!dev_present(dev))
		return -ENODEV;
	int err = notifier_to_errno(call_netdevice_notifiers(NETDEV_PRECHANGEMTU, dev));
	if (err)
		return err;
	const int old_mtu = static_cast<int>(dev->mtu);
	err = mtu_store(dev, new_mtu);
	if (err)
		return err;
	err = notifier_to_errno(call_netdevice_notifiers(NETDEV_CHANGEMTU, dev));
	// The new MTU is already stored when this refusal arrives, so the old one goes back and is
	// announced again for listeners that had accepted the new one. The result of that second round
	// is ignored.
	if (err) {
		(void)mtu_store(dev, old_mtu);
		call_netdevice_notifiers(NETDEV_CHANGEMTU, dev);
	}
	return err;
}

int
dev_set_mac_address(net_device *dev, const sockaddr *sa)
{
	ASSERT_RTNL();
	const netdev_operations *ops = dev->netdev_ops;
	if (!ops->set_mac_address)
		return -EOPNOTSUPP;
	if (sa->sa_family != dev->type)
		return -EINVAL;
	if (!dev_present(dev))
		return -ENODEV;
	const int err = ops->set_mac_address(dev, const_cast<sockaddr *>(sa));
	if (err)
		return err;
	dev->addr_assign_type = NET_ADDR_SET;
	netdev_upper_mask_update(dev);
	call_netdevice_notifiers(NETDEV_CHANGEADDR, dev);
	add_device_randomness(dev->dev_addr, dev->addr_len);
	return 0;
}

int
netdev_change_name(net_device *dev, const char *newname)
{
	ASSERT_RTNL();
	if (dev->flags & IFF_UP)
		return -EBUSY;
	if (strncmp(newname, dev->name, IFNAMSIZ) == 0)
		return 0;

	char oldname[IFNAMSIZ];
	memcpy(oldname, dev->name, IFNAMSIZ);
	// A template answers with the unit it picked.
	const int r = strchr(newname, '%') ? dev_alloc_name(dev, newname)
					   : dev_settle_name(dev_net(dev), dev, newname);
	if (r < 0)
		return r;
	// An empty or template name was never a real one, so nothing is logged for it.
	if (oldname[0] && !strchr(oldname, '%'))
		netdev_info(dev, "renamed from %s\n", oldname);
	u8 old_assign_type = dev->name_assign_type;
	dev->name_assign_type = NET_NAME_RENAMED;

	int first_err = 0;
	// Runs at most twice: once for the new name and, if a listener refuses it, once more for the
	// old one. A refusal in the second pass only gets logged.
	for (;;) {
		const int ret = device_rename(&dev->dev, dev->name);
		if (ret) {
			memcpy(dev->name, oldname, IFNAMSIZ);
			dev->name_assign_type = old_assign_type;
			return ret;
		}
		netdev_adjacency_rename_links(dev, oldname);
		name_rehash(dev);
		const int err =
			notifier_to_errno(call_netdevice_notifiers(NETDEV_CHANGENAME, dev));
		if (!err)
			break;
		if (first_err) {
			printk(KERN_ERR "%s: name change rollback failed: %d\n", dev->name, err);
			break;
		}
		// A listener refused the name: apply the old one again the same way.
		first_err = err;
		char refused[IFNAMSIZ];
		// After the swap dev->name is the old name and oldname the refused one, so the next pass
		// renames links and hash entry in the opposite direction.
		memcpy(refused, dev->name, IFNAMSIZ);
		memcpy(dev->name, oldname, IFNAMSIZ);
		memcpy(oldname, refused, IFNAMSIZ);
		const u8 t = dev->name_assign_type;
		dev->name_assign_type = old_assign_type;
		old_assign_type = t;
	}
	return first_err ? first_err : r;
}

int
dev_set_ifalias(net_device *dev, const char *alias, size_t len)
{
	ASSERT_RTNL();
	if (len >= IFALIASZ)
		return -EINVAL;
	if (!len) {
		kfree(dev->ifalias);
		dev->ifalias = nullptr;
		return 0;
	}
	// The field is assigned only after the check, so a failed allocation leaves the previous alias
	// in place. At most 255 characters fit, plus the terminator.
	char *fresh = static_cast<char *>(krealloc(dev->ifalias, len + 1, GFP_KERNEL));
	if (!fresh)
		return -ENOMEM;
	dev->ifalias = fresh;
	memcpy(fresh, alias, len);
	fresh[len] = '\0';
	return static_cast<int>(len);
}

void
dev_set_group(net_device *dev, int group)
{
	dev->group = group;
}

int
dev_change_carrier(net_device *dev, bool new_carrier)
{
	if (!dev->netdev_ops->change_carrier)
		return -EOPNOTSUPP;
	if (!dev_present(dev))
		return -ENODEV;
	return dev->netdev_ops->change_carrier(dev, new_carrier);
}

int
dev_get_phys_port_id(net_device *dev, void *ppid)
{
	if (!dev->netdev_ops->get_phys_port_id)
		return -EOPNOTSUPP;
	return dev->netdev_ops->get_phys_port_id(dev, ppid);
}

void
netdev_state_change(net_device *dev)
{
	if (!(dev->flags & IFF_UP))
		return;
	netdev_notifier_change_info info = {.info = {.dev = dev}, .flags_changed = 0};
	netdev_notifier_call(NETDEV_CHANGE, dev, &info.info);
	rtmsg_ifinfo(RTM_NEWLINK, dev, 0, GFP_KERNEL);
}

void
netif_stacked_transfer_operstate(const net_device *rootdev, net_device *dev)
{
	const unsigned long dormant = 1ul << __LINK_STATE_DORMANT;
	const bool was = dev->state & dormant;
	if (rootdev->operstate == IF_OPER_DORMANT)
		dev->state |= dormant;
	else
		dev->state &= ~dormant;
	if (was != bool(dev->state & dormant))
		linkwatch_fire_event(dev);
	if (netif_carrier_ok(rootdev) != netif_carrier_ok(dev))
		carrier_transfer(dev, netif_carrier_ok(rootdev));
}

} // namespace kernel

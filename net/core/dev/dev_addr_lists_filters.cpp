// The unicast and multicast filter lists of a device and their copies to lower devices.
// Every successful change reprograms the device's receive filter.
//
// Locks: the device's address-list lock, which on this one processor is bottom-half
// disabling; a sync takes the lower device's inside the upper device's.
#include <kernel/errno.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/net/dev/dev_addr_lists.h>
#include <lib/string.h>

namespace kernel {

namespace {

// The address-list lock of one device, and the filter update that follows a change.
using addr_list_guard = bh_guard;

int
list_add_update(net_device *dev, netdev_hw_addr_list *list, const u8 *addr, u8 type,
		bool global)
{
	addr_list_guard guard;
	const int err = hw_addr_add(list, addr, dev->addr_len, type, global, false, 0);
	if (!err)
		dev_rx_mode_apply(dev);
	return err;
}

int
list_del_update(net_device *dev, netdev_hw_addr_list *list, const u8 *addr, u8 type,
		bool global)
{
	addr_list_guard guard;
	const int err = hw_addr_del(list, addr, dev->addr_len, type, global, false);
	if (!err)
		dev_rx_mode_apply(dev);
	return err;
}

int
list_add_excl(net_device *dev, netdev_hw_addr_list *list, const u8 *addr, u8 type)
{
	addr_list_guard guard;
	netdev_hw_addr *ha;
	list_for_each_entry(ha, &list->list, list) {
		if (!memcmp(ha->addr, addr, dev->addr_len) && ha->type == type)
			return -EEXIST;
	}
	if (dev->addr_len > MAX_ADDR_LEN)
		return -EINVAL;
	int err = hw_addr_add(list, addr, dev->addr_len, type, true, false, 0);
	if (!err)
		dev_rx_mode_apply(dev);
	return err;
}

// The lower device's lock nesting class only matters to lock checking, which this build
// does not do; the lock itself is bottom-half disabling.
int
list_sync(net_device *to, netdev_hw_addr_list *to_list, net_device *from,
	  netdev_hw_addr_list *from_list, bool multiple)
{
	if (to->addr_len != from->addr_len)
		return -EINVAL;
	addr_list_guard guard;
	const int err = multiple ? hw_addr_sync_multiple(to_list, from_list, to->addr_len)
				 : __hw_addr_sync(to_list, from_list, to->addr_len);
	if (!err)
		dev_rx_mode_apply(to);
	return err;
}

void
list_unsync(net_device *to, netdev_hw_addr_list *to_list, net_device *from,
	    netdev_hw_addr_list *from_list)
{
	if (to->addr_len != from->addr_len)
		return;
	addr_list_guard guard;
	__hw_addr_unsync(to_list, from_list, to->addr_len);
	dev_rx_mode_apply(to);
}

} // namespace

int
dev_uc_add(net_device *dev, const u8 *addr)
{
	return list_add_update(dev, &dev->uc, addr, NETDEV_HW_ADDR_T_UNICAST, false);
}

int
dev_uc_add_excl(net_device *dev, const u8 *addr)
{
	return list_add_excl(dev, &dev->uc, addr, NETDEV_HW_ADDR_T_UNICAST);
}

int
dev_uc_del(net_device *dev, const u8 *addr)
{
	return list_del_update(dev, &dev->uc, addr, NETDEV_HW_ADDR_T_UNICAST, false);
}

int
dev_uc_sync(net_device *to, net_device *from)
{
	return list_sync(to, &to->uc, from, &from->uc, false);
}

int
dev_uc_sync_multiple(net_device *to, net_device *from)
{
	return list_sync(to, &to->uc, from, &from->uc, true);
}

void
dev_uc_unsync(net_device *to, net_device *from)
{
	list_unsync(to, &to->uc, from, &from->uc);
}

void
dev_uc_flush(net_device *dev)
{
	addr_list_guard guard;
	hw_addr_flush(&dev->uc);
}

void
dev_uc_init(net_device *dev)
{
	__hw_addr_init(&dev->uc);
}

int
dev_mc_add(net_device *dev, const u8 *addr)
{
	return list_add_update(dev, &dev->mc, addr, NETDEV_HW_ADDR_T_MULTICAST, false);
}

int
dev_mc_add_global(net_device *dev, const u8 *addr)
{
	return list_add_update(dev, &dev->mc, addr, NETDEV_HW_ADDR_T_MULTICAST, true);
}

int
dev_mc_add_excl(net_device *dev, const u8 *addr)
{
	return list_add_excl(dev, &dev->mc, addr, NETDEV_HW_ADDR_T_MULTICAST);
}

int
dev_mc_del(net_device *dev, const u8 *addr)
{
	return list_del_update(dev, &dev->mc, addr, NETDEV_HW_ADDR_T_MULTICAST, false);
}

int
dev_mc_del_global(net_device *dev, const u8 *addr)
{
	return list_del_update(dev, &dev->mc, addr, NETDEV_HW_ADDR_T_MULTICAST, true);
}

int
dev_mc_sync(net_device *to, net_device *from)
{
	return list_sync(to, &to->mc, from, &from->mc, false);
}

int
dev_mc_sync_multiple(net_device *to, net_device *from)
{
	return list_sync(to, &to->mc, from, &from->mc, true);
}

void
dev_mc_unsync(net_device *to, net_device *from)
{
	list_unsync(to, &to->mc, from, &from->mc);
}

void
dev_mc_flush(net_device *dev)
{
	addr_list_guard guard;
	hw_addr_flush(&dev->mc);
}

void
dev_mc_init(net_device *dev)
{
	__hw_addr_init(&dev->mc);
}

} // namespace kernel

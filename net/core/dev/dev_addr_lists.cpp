// The address-list engine: counted entries in insertion order, the global form (at most one
// reference per address), copies to lower lists with their own counts, and the device's
// own-address list built on it.
//
// Locks: callers hold the list's lock (the device's address-list lock or RTNL); entries are
// freed after an RCU grace period so that lock-free readers stay valid.
#include <kernel/errno.h>
#include <kernel/locking/rcu_head.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/dev/dev_addr_lists.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/notifier.h>
#include <lib/string.h>

namespace kernel {

namespace {

// Keeps three counts on each address: refcount for all holders, synced for references placed by a
// sync from another list, and sync_cnt for the copies made from this entry. Copying an address
// downwards raises sync_cnt and takes a reference on the source, so a source whose references all
// belong to copies has lost its users and is withdrawn by the next sync. Adds and deletes go
// through one lookup by address and type, and the device-wide functions wrap these with RTNL and a
// notifier.
netdev_hw_addr *
hw_addr_find(netdev_hw_addr_list *list, const u8 *addr, int addr_len, u8 type)
{
	netdev_hw_addr *ha;
	list_for_each_entry(ha, &list->list, list) {
		if (!memcmp(ha->addr, addr, static_cast<size_t>(addr_len)) &&
		    (type == 0 || ha->type == type))
			return ha;
	}
	return nullptr;
}

int
hw_addr_create(netdev_hw_addr_list *list, const u8 *addr, int addr_len, u8 type, bool global,
	       bool sync)
{
	auto *ha = static_cast<netdev_hw_addr *>(kzalloc(sizeof(netdev_hw_addr), GFP_ATOMIC));
	if (!ha)
		return -ENOMEM;
	memcpy(ha->addr, addr, static_cast<size_t>(addr_len));
	ha->type = type;
	ha->refcount = 1;
	ha->global_use = global;
	ha->synced = sync ? 1 : 0;
	ha->sync_cnt = 0;
	list_add_tail(&ha->list, &list->list);
	list->count++;
	return 0;
}

void
hw_addr_free_later(netdev_hw_addr *ha)
{
	call_rcu(&ha->rcu, rcu_free_offset(__builtin_offsetof(netdev_hw_addr, rcu)));
}

int
hw_addr_del_entry(netdev_hw_addr_list *list, netdev_hw_addr *ha, bool global, bool sync)
{
	// Both checks come before any change, so a refused delete leaves every count as it was.
	if (global && !ha->global_use)
		return -ENOENT;
	if (sync && !ha->synced)
		return -ENOENT;
	if (global)
		ha->global_use = false;
	if (sync)
		ha->synced--;
	if (--ha->refcount)
		return 0;
	list_del(&ha->list);
	hw_addr_free_later(ha);
	list->count--;
	return 0;
}

int
hw_addr_sync_one(netdev_hw_addr_list *to, netdev_hw_addr *ha, int addr_len)
{
	// Passing sync_cnt lets hw_addr_add tell a first copy from a repeated one. A repeat comes back
	// as -EEXIST and counts as success without touching the source's counts.
	const int err = hw_addr_add(to, ha->addr, addr_len, ha->type, false, true, ha->sync_cnt);
	if (err == -EEXIST)
		return 0;
	if (err)
		return err;
	ha->sync_cnt++;
	ha->refcount++;
	return 0;
}

void
hw_addr_unsync_one(netdev_hw_addr_list *to, netdev_hw_addr_list *from, netdev_hw_addr *ha,
		   int addr_len)
{
	// If the target no longer has the copy, the source keeps its counts.
	if (hw_addr_del(to, ha->addr, addr_len, ha->type, false, true))
		return;
	// Gives back the reference taken by the copy. It may be the last one and free ha, which is why
	// callers walk with the safe iterator.
	ha->sync_cnt--;
	(void)hw_addr_del_entry(from, ha, false, false);
}

// Step 1 of the driver sync for the entries chosen by stale.
void
hw_addr_drop_dev_copies(netdev_hw_addr_list *list, net_device *dev,
			int (*unsync)(net_device *, const u8 *), bool only_stale)
{
	netdev_hw_addr *ha, *tmp;
	list_for_each_entry_safe(ha, tmp, &list->list, list) {
		// A refcount of 1 with a copy outstanding means that only the driver's copy still holds
		// the entry. Without only_stale every copied entry is withdrawn, whoever else uses it.
		if (!ha->sync_cnt || (only_stale && ha->refcount != 1))
			continue;
		// A driver that fails to remove the address keeps it, counts included, so a later call
		// tries again. A null unsync skips the driver and just drops the counts.
		if (unsync && unsync(dev, ha->addr))
			continue;
		ha->sync_cnt--;
		(void)hw_addr_del_entry(list, ha, false, false);
	}
}

} // namespace

void
__hw_addr_init(netdev_hw_addr_list *list)
{
	list_init(&list->list);
	list->count = 0;
}

int
hw_addr_add(netdev_hw_addr_list *list, const u8 *addr, int addr_len, u8 type, bool global,
	    bool sync, int sync_count)
{
	if (addr_len > static_cast<int>(MAX_ADDR_LEN))
		return -EINVAL;
	netdev_hw_addr *ha = hw_addr_find(list, addr, addr_len, type);
	// Type 0 finds entries of whatever type, so the match may have a different one. Such an entry
	// must not gain the reference, and a new one is made.
	if (!ha || ha->type != type)
		return hw_addr_create(list, addr, addr_len, type, global, sync);
	// The global reference is counted once: two global adds leave refcount at 1, and one global
	// delete then frees the entry.
	if (global) {
		if (ha->global_use)
			return 0;
		ha->global_use = true;
	}
	if (sync) {
		if (ha->synced && sync_count)
			return -EEXIST;
		ha->synced++;
	}
	ha->refcount++;
	return 0;
}

int
hw_addr_del(netdev_hw_addr_list *list, const u8 *addr, int addr_len, u8 type, bool global,
	    bool sync)
{
	netdev_hw_addr *ha = hw_addr_find(list, addr, addr_len, type);
	return ha ? hw_addr_del_entry(list, ha, global, sync) : -ENOENT;
}

void
hw_addr_flush(netdev_hw_addr_list *list)
{
	netdev_hw_addr *ha, *tmp;
	list_for_each_entry_safe(ha, tmp, &list->list, list) {
		list_del(&ha->list);
		hw_addr_free_later(ha);
	}
	list->count = 0;
}

int
__hw_addr_sync(netdev_hw_addr_list *to, netdev_hw_addr_list *from, int addr_len)
{
	netdev_hw_addr *ha, *tmp;
	list_for_each_entry_safe(ha, tmp, &from->list, list) {
		// For a single target: a nonzero sync_cnt means the address is already there. Example: a
		// user's address (refcount 1, sync_cnt 0) becomes 2 and 1 when copied; the user's delete
		// makes it 1 and 1, and the next sync removes the copy and frees the source. An error
		// stops the walk, and copies made earlier stay.
		if (!ha->sync_cnt) {
			const int err = hw_addr_sync_one(to, ha, addr_len);
			if (err)
				return err;
		} else if (ha->refcount == 1) {
			hw_addr_unsync_one(to, from, ha, addr_len);
		}
	}
	return 0;
}

int
hw_addr_sync_multiple(netdev_hw_addr_list *to, netdev_hw_addr_list *from, int addr_len)
{
	netdev_hw_addr *ha, *tmp;
	list_for_each_entry_safe(ha, tmp, &from->list, list) {
		// With several targets the stale test is equality. An address copied to two lower lists
		// has refcount 3 and sync_cnt 2; after the user's delete both are 2, and each target's
		// sync takes one off until the entry is freed.
		if (ha->sync_cnt == ha->refcount) {
			hw_addr_unsync_one(to, from, ha, addr_len);
		} else {
			const int err = hw_addr_sync_one(to, ha, addr_len);
			if (err)
				return err;
		}
	}
	return 0;
}

void
__hw_addr_unsync(netdev_hw_addr_list *to, netdev_hw_addr_list *from, int addr_len)
{
	netdev_hw_addr *ha, *tmp;
	list_for_each_entry_safe(ha, tmp, &from->list, list) {
		if (ha->sync_cnt)
			hw_addr_unsync_one(to, from, ha, addr_len);
	}
}

int
__hw_addr_sync_dev(netdev_hw_addr_list *list, net_device *dev,
		   int (*sync)(net_device *, const u8 *), int (*unsync)(net_device *, const u8 *))
{
	hw_addr_drop_dev_copies(list, dev, unsync, true);
	netdev_hw_addr *ha;
	list_for_each_entry(ha, &list->list, list) {
		if (ha->sync_cnt)
			continue;
		// A failure leaves this entry uncounted, so the next call offers it to the driver again,
		// while those before it stay synced.
		const int err = sync(dev, ha->addr);
		if (err)
			return err;
		ha->sync_cnt++;
		ha->refcount++;
	}
	return 0;
}

void
__hw_addr_unsync_dev(netdev_hw_addr_list *list, net_device *dev,
		     int (*unsync)(net_device *, const u8 *))
{
	hw_addr_drop_dev_copies(list, dev, unsync, false);
}

int
dev_addr_init(net_device *dev)
{
	static const u8 zero[MAX_ADDR_LEN] = {};
	__hw_addr_init(&dev->dev_addrs);
	const int err = hw_addr_add(&dev->dev_addrs, zero, MAX_ADDR_LEN, NETDEV_HW_ADDR_T_LAN,
				    false, false, 0);
	// dev_addr points into the first entry itself, so that entry must stay in the list as long as
	// the pointer is used.
	if (!err)
		dev->dev_addr = list_first_entry(&dev->dev_addrs.list, netdev_hw_addr, list)->addr;
	return err;
}

void
dev_addr_flush(net_device *dev)
{
	hw_addr_flush(&dev->dev_addrs);
	dev->dev_addr = nullptr;
}

int
dev_addr_add(net_device *dev, const u8 *addr, u8 type)
{
	ASSERT_RTNL();
	const int err = hw_addr_add(&dev->dev_addrs, addr, dev->addr_len, type, false, false, 0);
	if (!err)
		call_netdevice_notifiers(NETDEV_CHANGEADDR, dev);
	return err;
}

int
dev_addr_del(net_device *dev, const u8 *addr, u8 type)
{
	ASSERT_RTNL();
	if (!list_empty(&dev->dev_addrs.list)) {
		const netdev_hw_addr *first =
			list_first_entry(&dev->dev_addrs.list, netdev_hw_addr, list);
		// Refuses to drop the last reference on the first entry, since dev_addr points into it.
		// With a refcount of 2 the delete goes ahead and only lowers the count.
		if (!memcmp(first->addr, addr, dev->addr_len) && first->type == type &&
		    first->refcount == 1)
			return -ENOENT;
	}
	const int err = hw_addr_del(&dev->dev_addrs, addr, dev->addr_len, type, false, false);
	if (!err)
		call_netdevice_notifiers(NETDEV_CHANGEADDR, dev);
	return err;
}

} // namespace kernel

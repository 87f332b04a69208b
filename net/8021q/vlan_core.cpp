// The VLAN tables of real devices: the registered ids with their counts and the arrays of
// VLAN devices by protocol and id.
//
// Changes hold RTNL; the receive path reads the table under RCU.
#include <kernel/errno.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/printk/printk.h>
#include <lib/byteorder.h>
#include <uapi/net/if_ether.h>

#include "vlan.h"

namespace kernel {

namespace {

// Keeps a counted list of protocol and id pairs for each real device, in a table hung from
// dev->vlan_info. The first id added creates the table and the last one deleted retires it, so a
// published table holds at least one id. The driver hears of a pair only when it first appears and
// when its last count goes, and only if hw_filters finds the feature bit for that protocol.
// Callers of the add and delete paths must already hold RTNL, as nothing here takes it.
bool
hw_filters(const net_device *dev, u16 proto)
{
	return dev->features & (proto == cpu_to_be16(ETH_P_8021Q) ? NETIF_F_HW_VLAN_CTAG_FILTER
								   : netdev_feature(41));
}

vlan_vid_entry *
vid_find(vlan_real_dev_state *table, u16 proto, u16 vid)
{
	vlan_vid_entry *e;
	list_for_each_entry(e, &table->vid_list, list)
		if (e->proto == proto && e->vid == vid)
			return e;
	return nullptr;
}

// Frees the pointer arrays, not the devices they point to. An array never allocated is null, which
// kfree ignores.
void
table_free(vlan_real_dev_state *table)
{
	for (auto &per_proto : table->vlan_devices_arrays)
		for (net_device **array : per_proto)
			kfree(array);
	kfree(table);
}

void
table_free_rcu(rcu_head *head)
{
	table_free(container_of(head, vlan_real_dev_state, rcu));
}

} // namespace

// Takes the protocol in network order. Callers must check for -1 before using the result as an
// array index.
int
vlan_proto_index(u16 proto)
{
	if (proto == cpu_to_be16(ETH_P_8021Q))
		return 0;
	if (proto == cpu_to_be16(ETH_P_8021AD))
		return 1;
	return -1;
}

net_device *
vlan_table_lookup(const vlan_real_dev_state *table, u16 proto, u16 vid)
{
	return vid < VLAN_N_VID ? vlan_table_find(table, proto, vid) : nullptr;
}

int
vlan_vid_add(net_device *dev, u16 proto, u16 vid)
{
	auto *table = static_cast<vlan_real_dev_state *>(dev->vlan_info);
	if (table) {
		if (vlan_vid_entry *e = vid_find(table, proto, vid)) {
			e->refcount++;
			return 0;
		}
	}
	// Stays null when the device already has a table, so the error paths below free only a table
	// made by this call.
	vlan_real_dev_state *fresh = nullptr;
	if (!table) {
		fresh = static_cast<vlan_real_dev_state *>(kzalloc(sizeof *fresh, GFP_KERNEL));
		if (!fresh)
			return -ENOMEM;
		fresh->real_dev = dev;
		list_init(&fresh->vid_list);
		table = fresh;
	}
	auto *e = static_cast<vlan_vid_entry *>(kzalloc(sizeof(vlan_vid_entry), GFP_KERNEL));
	if (!e) {
		kfree(fresh);
		return -ENOMEM;
	}
	// The driver is asked before anything is linked, so a refusal leaves the device's list as it
	// was.
	if (hw_filters(dev, proto) && dev->netdev_ops->vlan_rx_add_vid) {
		const int err = dev->netdev_ops->vlan_rx_add_vid(dev, proto, vid);
		if (err) {
			kfree(e);
			kfree(fresh);
			return err;
		}
	}
	e->proto = proto;
	e->vid = vid;
	e->refcount = 1;
	list_add_tail(&e->list, &table->vid_list);
	table->nr_vids++;
	// Published last, so a reader under RCU never sees a half-filled table.
	if (fresh)
		rcu_assign_pointer(dev->vlan_info, static_cast<void *>(fresh));
	return 0;
}

void
vlan_vid_del(net_device *dev, u16 proto, u16 vid)
{
	auto *table = static_cast<vlan_real_dev_state *>(dev->vlan_info);
	if (!table)
		return;
	vlan_vid_entry *e = vid_find(table, proto, vid);
	// An id added twice survives the first delete (2 to 1) and goes on the second (1 to 0); an
	// unknown pair is ignored.
	if (!e || --e->refcount)
		return;
	if (hw_filters(dev, proto) && dev->netdev_ops->vlan_rx_kill_vid &&
	    dev->netdev_ops->vlan_rx_kill_vid(dev, proto, vid))
		printk(KERN_WARNING "failed to kill vid %04x/%d for device %s\n", proto, vid,
		       dev->name);
	list_del(&e->list);
	kfree(e);
	if (--table->nr_vids)
		return;
	// Cleared first so that new readers find no table; those already inside finish before the
	// callback frees it.
	dev->vlan_info = nullptr;
	call_rcu(&table->rcu, table_free_rcu);
}

} // namespace kernel

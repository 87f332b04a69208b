// Registering and unregistering VLAN devices on their real devices, creation by ioctl with
// the naming types, the reaction to the real devices' events, and the VLAN start-up.
//
// Everything here runs under RTNL.
#include <kernel/errno.h>
#include <kernel/init/initcall.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/dev/dev_addr_lists.h>
#include <kernel/net/dev/etherdevice.h>
#include <kernel/net/dev/if_vlan.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/rtnetlink.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/net/core/socket.h>
#include <kernel/notifier.h>
#include <kernel/printk/printk.h>
#include <lib/byteorder.h>
#include <lib/compiler.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>
#include <uapi/net/if_ether.h>

#include "vlan.h"

namespace kernel {

// Ties VLAN devices to a real device through the table its vlan_info points to, indexed by
// protocol and id. Registering claims the id on the real device, registers the VLAN device and
// publishes it in the table; unregistering takes it out again. vlan_netdev_event sees each device
// in two roles: a VLAN device gets its proc file kept up, and a device with a table has its events
// carried to the VLANs on it. The value here picks the naming in vlan_device_create, 3 being
// "<real>.<id>".
u16 vlan_name_type = 3;

namespace {

constexpr unsigned long NETDEV_BONDING_FAILOVER = 12;
constexpr unsigned long NETDEV_PRE_TYPE_CHANGE = 14;
constexpr u16 VLAN_PROTOS[VLAN_PROTO_NUM] = {0x0081, 0xA888};	// 0x8100, 0x88A8 in network order

vlan_real_dev_state *
table_of(const net_device *dev)
{
	return static_cast<vlan_real_dev_state *>(dev->vlan_info);
}

// The id is split into a block and a place in it; with blocks of 512, say, id 1000 is block 1,
// place 488. Blocks are allocated on first use, which may sleep. Null means no block: none was
// asked for, or the allocation failed.
net_device **
slot_of(vlan_real_dev_state *table, u16 proto, u16 vid, bool create)
{
	net_device **&array =
		table->vlan_devices_arrays[vlan_proto_index(proto)][vid / VLAN_GROUP_ARRAY_PART_LEN];
	if (!array && create)
		array = static_cast<net_device **>(
			kzalloc(VLAN_GROUP_ARRAY_PART_LEN * sizeof(net_device *), GFP_KERNEL));
	return array ? &array[vid % VLAN_GROUP_ARRAY_PART_LEN] : nullptr;
}

// Calls f on every VLAN device of the table: 802.1Q first, ids ascending.
template <typename F>
void
for_each_vlan(vlan_real_dev_state *table, F f) REQUIRES(rtnl_mutex)
{
	for (u16 proto : VLAN_PROTOS)
		for (u16 vid = 0; vid < VLAN_N_VID; vid++)
			if (net_device *vlandev = vlan_table_lookup(table, proto, vid))
				f(vlandev);
}

// A plain device counts as 0, and vlan_device_register adds 1: a VLAN on it is level 1, a VLAN on
// that VLAN level 2.
int
nest_level_of(const net_device *real_dev)
{
	return is_vlan_dev(real_dev) ? vlan_dev_priv(real_dev)->nest_level : 0;
}

void
transfer_operstate(const net_device *real_dev, net_device *vlandev)
{
	netif_stacked_transfer_operstate(real_dev, vlandev);
}

// real_dev_addr holds the real device's address as last seen here, so old and new can be compared.
// A VLAN device that is down is left alone, its saved address included.
void
address_changed(net_device *real_dev, net_device *vlandev)
{
	vlan_device_state *vlan = vlan_dev_priv(vlandev);
	if (!(vlandev->flags & IFF_UP) || ether_addr_equal(vlan->real_dev_addr, real_dev->dev_addr))
		return;
	// The real device now has the VLAN's own address, so the extra unicast entry is no longer
	// needed.
	if (ether_addr_equal(vlandev->dev_addr, real_dev->dev_addr) &&
	    !ether_addr_equal(vlandev->dev_addr, vlan->real_dev_addr))
		(void)dev_uc_del(real_dev, vlandev->dev_addr);
	// The two shared an address until now. If both had A and the real device moves to B, it must
	// be told to keep accepting A.
	if (!ether_addr_equal(vlandev->dev_addr, real_dev->dev_addr) &&
	    ether_addr_equal(vlandev->dev_addr, vlan->real_dev_addr))
		(void)dev_uc_add(real_dev, vlandev->dev_addr);
	memcpy(vlan->real_dev_addr, real_dev->dev_addr, ETH_ALEN);
}

// Without tag insertion by the real device the header needs room for the tag: 14 bytes become 18.
void
features_changed(net_device *real_dev, net_device *vlandev)
{
	vlan_device_state *vlan = vlan_dev_priv(vlandev);
	vlandev->gso_max_size = real_dev->gso_max_size;
	const bool hw = vlan_real_dev_inserts(vlan);
	vlandev->hard_header_len = static_cast<u16>(real_dev->hard_header_len + (hw ? 0 : VLAN_HLEN));
	vlan_dev_tx_decide(vlan);
	netdev_update_features(vlandev);
}

void
unregister_all(net_device *real_dev) REQUIRES(rtnl_mutex)
{
	// The removal of the last id frees the table only after a grace period, which cannot
	// pass while this runs: the local pointer stays good to the end of the walk.
	vlan_real_dev_state *table = table_of(real_dev);
	// The devices are gathered here so that unregister_netdevice_many can finish them in one go.
	list_link batch;
	list_init(&batch);
	// vlan_device_unregister lowers nr_vlan_devs, which ends the scan as soon as the last VLAN is
	// gone.
	for (u16 proto : VLAN_PROTOS)
		for (u16 vid = 0; vid < VLAN_N_VID && table->nr_vlan_devs; vid++)
			if (net_device *vlandev = vlan_table_lookup(table, proto, vid))
				vlan_device_unregister(vlandev, &batch);
	unregister_netdevice_many(&batch);
}

// The caller has made sure that dev has a table. result keeps the caller's value except where a
// type change is refused.
void
real_device_event(net_device *dev, unsigned long event, int *result) REQUIRES(rtnl_mutex)
{
	vlan_real_dev_state *table = table_of(dev);
	switch (event) {
	case NETDEV_CHANGE:
		for_each_vlan(table, [dev](net_device *v) { transfer_operstate(dev, v); });
		break;
	case NETDEV_CHANGEADDR:
		for_each_vlan(table, [dev](net_device *v) { address_changed(dev, v); });
		break;
	case NETDEV_CHANGEMTU:
		for_each_vlan(table, [dev](net_device *v) {
			// The MTU is only ever lowered: when the real device drops to 1400, a VLAN at 1500
			// follows and one at 1300 stays.
			if (v->mtu > dev->mtu)
				(void)dev_set_mtu(v, static_cast<int>(dev->mtu));
		});
		break;
	case NETDEV_FEAT_CHANGE:
		for_each_vlan(table, [dev](net_device *v) { features_changed(dev, v); });
		break;
	case NETDEV_DOWN:
		// Undoes the adding of id 0 that vlan_netdev_event does on NETDEV_UP.
		if (dev->features & NETIF_F_HW_VLAN_CTAG_FILTER)
			vlan_vid_del(dev, cpu_to_be16(ETH_P_8021Q), 0);
		// Dropping id 0 may have removed the last id and the table with it, so the pointer is read
		// again.
		if (!(table = table_of(dev)))
			break;
		// VLANs with loose binding keep their own up or down state; the operational state is
		// passed to them all the same.
		for_each_vlan(table, [dev](net_device *v) REQUIRES(rtnl_mutex) {
			if ((v->flags & IFF_UP) &&
			    !(vlan_dev_priv(v)->flags & VLAN_FLAG_LOOSE_BINDING))
				(void)dev_change_flags(v, v->flags & ~IFF_UP);
			transfer_operstate(dev, v);
		});
		break;
	case NETDEV_UP:
		for_each_vlan(table, [dev](net_device *v) REQUIRES(rtnl_mutex) {
			if (!(v->flags & IFF_UP) &&
			    !(vlan_dev_priv(v)->flags & VLAN_FLAG_LOOSE_BINDING))
				(void)dev_change_flags(v, v->flags | IFF_UP);
			transfer_operstate(dev, v);
		});
		break;
	case NETDEV_UNREGISTER:
		ASSERT_RTNL();
		// The event alone is not enough, as a move to another namespace raises it too; the VLANs
		// go only when the device itself is going.
		if (dev->reg_state == NETREG_UNREGISTERING)
			unregister_all(dev);
		break;
	case NETDEV_PRE_TYPE_CHANGE:
		*result = NOTIFY_BAD;
		break;
	case NETDEV_BONDING_FAILOVER:
	case NETDEV_NOTIFY_PEERS:
	case NETDEV_RESEND_IGMP:
		for_each_vlan(table, [event](net_device *v) { call_netdevice_notifiers(event, v); });
		break;
	default:
		break;
	}
}

// A VLAN device can carry further VLANs, so after its proc file is handled it goes on to the
// checks for real devices.
int
vlan_netdev_event(notifier_block *, unsigned long event, void *ptr) REQUIRES(rtnl_mutex)
{
	net_device *dev = netdev_notifier_info_to_dev(ptr);
	if (is_vlan_dev(dev)) {
		int err = 0;
		if (event == NETDEV_REGISTER) {
			err = vlan_proc_add(dev);
		} else if (event == NETDEV_CHANGENAME) {
			vlan_proc_remove(dev);
			err = vlan_proc_add(dev);
		} else if (event == NETDEV_UNREGISTER) {
			vlan_proc_remove(dev);
		}
		if (err)
			return notifier_from_errno(err);
	}
	// Precedes the table test, since adding id 0 can give the device its first table.
	if (event == NETDEV_UP && (dev->features & NETIF_F_HW_VLAN_CTAG_FILTER)) {
		printk(KERN_INFO "8021q: adding VLAN 0 to HW filter on device %s\n", dev->name);
		(void)vlan_vid_add(dev, cpu_to_be16(ETH_P_8021Q), 0);
	}
	if (!table_of(dev))
		return NOTIFY_DONE;
	int result = NOTIFY_DONE;
	real_device_event(dev, event, &result);
	return result;
}

notifier_block vlan_notifier_block = {.notifier_call = vlan_netdev_event};

} // namespace

// No table means no VLAN yet, so the id is free. The answer holds only while the caller keeps
// RTNL.
int
vlan_real_dev_check(const net_device *real_dev, u16 proto, u16 vid)
{
	if (real_dev->features & NETIF_F_VLAN_CHALLENGED) {
		printk(KERN_INFO "8021q: VLANs not supported on %s\n", real_dev->name);
		return -EOPNOTSUPP;
	}
	const vlan_real_dev_state *table = table_of(real_dev);
	if (table && vlan_table_lookup(table, proto, vid))
		return -EEXIST;
	return 0;
}

// The caller must have set vlan_proto, vlan_id and real_dev. A failure undoes the earlier steps in
// reverse and returns a negative errno.
int
vlan_device_register(net_device *dev)
{
	vlan_device_state *vlan = vlan_dev_priv(dev);
	net_device *real_dev = vlan->real_dev;
	// Comes before table_of, because the first id on a real device is what brings its table into
	// being.
	int err = vlan_vid_add(real_dev, vlan->vlan_proto, vlan->vlan_id);
	if (err)
		return err;
	vlan_real_dev_state *table = table_of(real_dev);
	// The block is allocated while failing is still cheap; the later slot_of without create then
	// cannot return null.
	if (!slot_of(table, vlan->vlan_proto, vlan->vlan_id, true)) {
		err = -ENOBUFS;
		goto out_vid_del;
	}
	vlan->nest_level = nest_level_of(real_dev) + 1;
	err = register_netdevice(dev);
	if (err < 0)
		goto out_vid_del;
	err = netdev_upper_dev_link(real_dev, dev);
	if (err)
		goto out_unregister;
	// Held for as long as the VLAN is registered; vlan_device_unregister drops it.
	dev_ref_get(real_dev);
	netif_stacked_transfer_operstate(real_dev, dev);
	linkwatch_fire_event(dev);
	// Published last and with RCU ordering, so a receiver that finds the device in the table sees
	// it fully set up.
	rcu_assign_pointer(*slot_of(table, vlan->vlan_proto, vlan->vlan_id, false), dev);
	table->nr_vlan_devs++;
	return 0;

// Runs on into out_vid_del, as the id was claimed before the device was registered.
out_unregister:
	unregister_netdevice(dev);
out_vid_del:
	vlan_vid_del(real_dev, vlan->vlan_proto, vlan->vlan_id);
	return err;
}

// Needs a device that vlan_device_register accepted. With a list as head the caller completes the
// batch; with null the device is unregistered on its own.
void
vlan_device_unregister(net_device *dev, list_link *head)
{
	vlan_device_state *vlan = vlan_dev_priv(dev);
	net_device *real_dev = vlan->real_dev;
	vlan_real_dev_state *table = table_of(real_dev);
	// The slot is emptied before the id is deleted below, since that deletion may take the table
	// away.
	table->nr_vlan_devs--;
	*slot_of(table, vlan->vlan_proto, vlan->vlan_id, false) = nullptr;
	netdev_upper_dev_unlink(real_dev, dev);
	unregister_netdevice_queue(dev, head);
	// Id 0 stays registered on the real device.
	if (vlan->vlan_id)
		vlan_vid_del(real_dev, vlan->vlan_proto, vlan->vlan_id);
	dev_ref_put(real_dev);
}

int
vlan_device_create(net_namespace *, net_device *real_dev, u16 vid)
{
	if (vid >= VLAN_VID_MASK)
		return -ERANGE;
	int err = vlan_real_dev_check(real_dev, cpu_to_be16(ETH_P_8021Q), vid);
	if (err < 0)
		return err;
	char name[IFNAMSIZ];
	// For eth0 and id 5 the types give "vlan0005", "eth0.0005", "vlan5" and, by default, "eth0.5".
	switch (vlan_name_type) {
	case 0:
		snprintf(name, IFNAMSIZ, "vlan%.4i", vid);
		break;
	case 1:
		snprintf(name, IFNAMSIZ, "%s.%.4i", real_dev->name, vid);
		break;
	case 2:
		snprintf(name, IFNAMSIZ, "vlan%i", vid);
		break;
	default:
		snprintf(name, IFNAMSIZ, "%s.%i", real_dev->name, vid);
		break;
	}
	net_device *dev = alloc_netdev_mqs(sizeof(vlan_device_state), name, NET_NAME_UNKNOWN,
					   vlan_device_setup, 1, 1);
	if (!dev)
		return -ENOBUFS;
	dev->mtu = real_dev->mtu;
	dev->priv_flags |= real_dev->priv_flags & IFF_UNICAST_FLT;
	vlan_device_state *vlan = vlan_dev_priv(dev);
	vlan->vlan_proto = cpu_to_be16(ETH_P_8021Q);
	vlan->vlan_id = vid;
	vlan->real_dev = real_dev;
	vlan->dent = nullptr;
	vlan->flags = VLAN_FLAG_REORDER_HDR;
	// Must be set before registration, so that the device is known as a "vlan" link from the
	// start.
	dev->rtnl_link_ops = &vlan_link_kind;
	err = vlan_device_register(dev);
	if (err < 0)
		free_netdev(dev);
	return err;
}

namespace {

// The proc directory comes first because the notifier creates files in it as soon as a VLAN device
// registers.
__init int
vlan_subsystem_init()
{
	printk(KERN_INFO "8021q: %s v%s\n", "802.1Q VLAN Support", "1.8");
	int err = vlan_proc_init();
	if (err)
		return err;
	err = register_netdevice_notifier(&vlan_notifier_block);
	if (err)
		return err;
	err = rtnl_link_register(&vlan_link_kind);
	if (err) {
		(void)unregister_netdevice_notifier(&vlan_notifier_block);
		return err;
	}
	// Hooked in last, after the steps that can fail, so no ioctl arrives at a half-started
	// subsystem.
	vlan_ioctl_set(vlan_socket_ioctl);
	return 0;
}

} // namespace

device_initcall(vlan_subsystem_init);

} // namespace kernel

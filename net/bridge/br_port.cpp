// Bridge ports: attaching and detaching interfaces (the checks, port numbers, default
// path cost, promiscuity, the receive handler, the local FDB entry), removal with the
// release after a grace period, carrier changes and the netdevice events of port devices.
//
// Everything here runs under RTNL; STP state changes take the bridge lock inside.
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/dev/dev_rx.h>
#include <kernel/net/dev/etherdevice.h>
#include <kernel/net/dev/ethtool.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/notifier.h>
#include <kernel/printk/printk.h>
#include <lib/compiler.h>
#include <lib/err.h>
#include <lib/find_bit.h>
#include <lib/string.h>
#include <uapi/netlink/rtnetlink.h>

#include "br_private.h"

namespace kernel {

namespace {

// A port is built in steps and taken apart by a matching teardown: bridge_port_attach checks the
// device, allocates the record, ties it to the device and only then puts it on port_list, while
// bridge_port_remove disables the port, unlists it and leaves the free to an RCU callback. Device
// events enter through bridge_netdev_event, which finds the port from the device and lets
// port_event act on it. The shared state is br->port_list: free port numbers, the count of
// learning or flooding ports and lookups by number all come from walking it.
constexpr unsigned long NETDEV_PRE_TYPE_CHANGE = 14;

// The lowest free port number from 1 to 1023, or -EXFULL.
int
find_portno(bridge_device *br)
{
	// Bit 0 starts out set, so number 0 is never handed out. With ports 1, 2 and 4 attached the
	// first word is 0x17 and the search returns 3.
	u32 inuse[BR_MAX_PORTS / BITS_PER_WORD] = {1};
	bridge_port *p;
	list_for_each_entry(p, &br->port_list, list)
		inuse[p->port_no / BITS_PER_WORD] |= 1u << (p->port_no % BITS_PER_WORD);
	const unsigned index = find_first_zero_bit(inuse, BR_MAX_PORTS);
	return index < BR_MAX_PORTS ? static_cast<int>(index) : -EXFULL;
}

// Returns the port or an ERR_PTR, never null. The port is not yet on the list, so until
// bridge_port_attach publishes it a failure can free it directly.
bridge_port *
new_port(bridge_device *br, net_device *dev)
{
	const int index = find_portno(br);
	if (index < 0)
		return ERR_PTR<bridge_port>(index);
	auto *p = static_cast<bridge_port *>(kzalloc(sizeof(bridge_port), GFP_KERNEL));
	if (!p)
		return ERR_PTR<bridge_port>(-ENOMEM);
	p->br = br;
	// Taken only after the allocation succeeded, so the error returns above have nothing to drop.
	// release_port_rcu or the put_back path of bridge_port_attach gives it back.
	dev_ref_get(dev);
	p->dev = dev;
	const u32 cost = bridge_port_default_cost(dev);
	p->port_no = static_cast<u16>(index);
	p->flags = BR_LEARNING | BR_FLOOD;
	p->learning_limit = BR_DEFAULT_LEARNING_LIMIT;
	list_init(&p->list);
	{
		// The port's designated values come from the bridge's, which the spanning tree
		// changes under its lock.
		spin_bh_guard guard(&br->lock);
		bridge_port_of(br, p);
		p->path_cost = cost;
		p->priority = 0x20;
		bridge_stp_port_init(p);
		// A port starts disabled; bridge_port_attach enables it at once when both devices are up,
		// otherwise a later device event does.
		bridge_stp_set_state(p, BR_STATE_DISABLED);
	}
	bridge_stp_port_timers_init(p);
	br_snoop_port_init(p);
	return p;
}

// Runs after the grace period that bridge_port_remove starts. The device pointer is saved first
// because the reference is dropped after the field is cleared.
void
release_port_rcu(rcu_head *head)
{
	bridge_port *p = container_of(head, bridge_port, rcu);
	net_device *dev = p->dev;
	p->br = nullptr;
	p->dev = nullptr;
	dev_ref_put(dev);
	kfree(p);
}

// A device the bridge may take as a port, or the error that says why not.
int
check_port_device(net_device *dev)
{
	if ((dev->flags & IFF_LOOPBACK) || dev->type != ARPHRD_ETHER || dev->addr_len != ETH_ALEN ||
	    !is_valid_ether_addr(dev->dev_addr))
		return -EINVAL;
	// A bridge inside a bridge could form a forwarding loop, so it is refused whatever its state.
	if (netif_is_bridge_master(dev))
		return -ELOOP;
	if (br_port_exists(dev))
		return -EBUSY;
	if (dev->priv_flags & IFF_DONT_BRIDGE)
		return -EOPNOTSUPP;
	return 0;
}

// The flag records that this port holds one promiscuity count, so repeated calls add no second one
// and bridge_port_remove knows whether to drop it. If the device refuses, the flag stays clear and
// the static addresses stay synced.
void
bridge_port_enter_promisc(bridge_port *p) REQUIRES(rtnl_mutex)
{
	if (p->flags & BR_PROMISC)
		return;
	if (dev_set_promiscuity(p->dev, 1))
		return;
	bridge_fdb_unsync_static_addrs(p->br, p);
	p->flags |= BR_PROMISC;
}

} // namespace

// A speed not listed, such as 2500, falls through to the name tests just as a failed query does,
// and normally ends at 100. The names match by prefix, so "lec0" gives 7.
u32
bridge_port_default_cost(net_device *dev)
{
	ethtool_cmd ecmd{};
	if (!__ethtool_get_settings(dev, &ecmd)) {
		switch (ethtool_cmd_speed(&ecmd)) {
		case 10000:
			return 2;
		case 1000:
			return 4;
		case 100:
			return 19;
		case 10:
			return 100;
		}
	}
	if (!strncmp(dev->name, "lec", 3))
		return 7;
	if (!strncmp(dev->name, "plip", 4))
		return 2500;
	return 100;
}

void
bridge_ports_enter_promisc(bridge_device *br) REQUIRES(rtnl_mutex)
{
	bridge_port *p;
	list_for_each_entry(p, &br->port_list, list)
		bridge_port_enter_promisc(p);
}

void
bridge_update_auto_port_count(bridge_device *br) REQUIRES(rtnl_mutex)
{
	u32 count = 0;
	bridge_port *p;
	list_for_each_entry(p, &br->port_list, list)
		if (p->flags & BR_AUTO_MASK)
			count++;
	// An unchanged count ends here. An attached port starts with both flags set, so attaching
	// raises the count and the walk below reaches the new port; ports already promiscuous are
	// skipped.
	if (count == br->auto_cnt)
		return;
	br->auto_cnt = count;
	bridge_ports_enter_promisc(br);
}

void
bridge_port_flags_changed(bridge_port *p, u32 mask) REQUIRES(rtnl_mutex)
{
	if (mask & BR_AUTO_MASK)
		bridge_update_auto_port_count(p->br);
}

// A call that changes nothing sends no message. Clearing BR_LEARNING from flags 0x60 leaves 0x40,
// which still counts as an auto port because either bit of BR_AUTO_MASK is enough.
int
bridge_port_flag_set(bridge_port *p, bool on, u32 mask) REQUIRES(rtnl_mutex)
{
	const u32 flags = on ? p->flags | mask : p->flags & ~mask;
	if (flags == p->flags)
		return 0;
	// Stored before the recount, which reads the flags back from the ports on the list.
	p->flags = flags;
	bridge_port_flags_changed(p, mask);
	bridge_port_notify(RTM_NEWLINK, p);
	return 0;
}

bridge_port *
bridge_port_by_number(bridge_device *br, u16 port_no)
{
	bridge_port *p;
	list_for_each_entry(p, &br->port_list, list)
		if (p->port_no == port_no)
			return p;
	return nullptr;
}

int
bridge_port_attach(bridge_device *br, net_device *dev) REQUIRES(rtnl_mutex)
{
	int err = check_port_device(dev);
	if (err)
		return err;
	bridge_port *p = new_port(br, dev);
	if (IS_ERR(p))
		return static_cast<int>(PTR_ERR(p));

	call_netdevice_notifiers(NETDEV_JOIN, dev);
	err = bridge_sysfs_add_port(p);
	if (err)
		goto put_back;
	err = dev_set_allmulti(dev, 1);
	if (err)
		goto no_allmulti;
	err = netdev_rx_handler_register(dev, bridge_port_rx_handler, p);
	if (err)
		goto no_handler;
	// Set only once the handler data is in place: br_port_get trusts this flag and then returns
	// rx_handler_data as the port.
	dev->priv_flags |= IFF_BRIDGE_PORT;
	err = netdev_master_upper_dev_link(dev, br->dev);
	if (err)
		goto no_master;

	dev_disable_lro(dev);
	{
		// The frame path walks the list in softirqs: publish with them held off.
		spin_bh_guard guard(&br->lock);
		list_add(&p->list, &br->port_list);
	}
	bridge_update_auto_port_count(br);
	netdev_update_features(br->dev);
	// Only ever raised here, so the bridge leaves enough room for the neediest port attached so
	// far.
	if (br->dev->needed_headroom < dev->needed_headroom)
		br->dev->needed_headroom = dev->needed_headroom;
	// A failure is logged and the port stays attached, as it is already published.
	if (bridge_fdb_insert_local_locked(br, p, dev->dev_addr, 0))
		netdev_err(dev, "failed insert local address bridge forwarding table\n");

	{
		bool changed;
		{
			spin_bh_guard guard(&br->lock);
			bridge_port_of(br, p);
			// The result is kept and the notifier chain called after the lock is released, since
			// the chain runs callbacks, bridge_netdev_event among them.
			changed = bridge_stp_pick_address(br);
			if (br_port_dev_up(dev) && (br->dev->flags & IFF_UP))
				bridge_stp_enable_port(p);
		}
		bridge_port_notify(RTM_NEWLINK, p);
		if (changed)
			call_netdevice_notifiers(NETDEV_CHANGEADDR, br->dev);
	}
	(void)dev_set_mtu(br->dev, bridge_min_port_mtu(br));
	return 0;

// The labels undo the steps in reverse, each falling through to the earlier ones. None is reached
// once the port is on the list.
no_master:
	dev->priv_flags &= ~IFF_BRIDGE_PORT;
	netdev_rx_handler_unregister(dev);
no_handler:
	(void)dev_set_allmulti(dev, -1);
no_allmulti:
	bridge_sysfs_del_port(p);
put_back:
	dev_ref_put(dev);
	kfree(p);
	return err;
}

void
bridge_port_remove(bridge_port *p) REQUIRES(rtnl_mutex)
{
	bridge_device *br = p->br;
	net_device *dev = p->dev;

	(void)dev_set_allmulti(dev, -1);
	// A promiscuous port had its static addresses unsynced when it entered that mode, so just one
	// of the two needs undoing.
	if (p->flags & BR_PROMISC)
		(void)dev_set_promiscuity(dev, -1);
	else
		bridge_fdb_unsync_static_addrs(br, p);
	{
		spin_bh_guard guard(&br->lock);
		bridge_port_of(br, p);
		bridge_stp_disable_port(p);
	}
	bridge_port_notify(RTM_DELLINK, p);
	{
		// Readers already on the port keep its forward link until the grace period.
		spin_bh_guard guard(&br->lock);
		__list_del(p->list.prev, p->list.next);
	}
	bridge_fdb_delete_port_entries(br, p, true);
	// Recounted after the unlisting, so the leaving port is neither counted nor made promiscuous
	// again.
	bridge_update_auto_port_count(br);
	netdev_upper_dev_unlink(dev, br->dev);
	// Cleared before the handler goes, the mirror of attaching, so br_port_get stops returning the
	// port first.
	dev->priv_flags &= ~IFF_BRIDGE_PORT;
	netdev_rx_handler_unregister(dev);
	bridge_sysfs_del_port(p);
	call_rcu(&p->rcu, release_port_rcu);
}

int
bridge_port_detach(bridge_device *br, net_device *dev) REQUIRES(rtnl_mutex)
{
	bridge_port *p = br_port_get(dev);
	// A port of another bridge is refused too, so a caller cannot detach it through the wrong
	// bridge.
	if (!p || p->br != br)
		return -EINVAL;
	bridge_port_remove(p);
	bool changed;
	{
		spin_bh_guard guard(&br->lock);
		changed = bridge_stp_pick_address(br);
	}
	if (changed)
		call_netdevice_notifiers(NETDEV_CHANGEADDR, br->dev);
	netdev_update_features(br->dev);
	return 0;
}

void
bridge_port_carrier_update(bridge_port *p)
{
	bridge_device *br = p->br;
	const bool up = br_port_dev_up(p->dev);
	// The driver's speed is asked outside the lock; the spanning tree reads the cost under
	// it, and a cost the administrator set meanwhile stays.
	const u32 cost = up && !(p->flags & BR_ADMIN_COST) ? bridge_port_default_cost(p->dev) : 0;
	spin_bh_guard guard(&br->lock);
	bridge_port_of(br, p);
	if (cost && !(p->flags & BR_ADMIN_COST))
		p->path_cost = cost;
	// The cost above is updated even while the bridge is down; only the port state waits for the
	// bridge to run.
	if (!netif_running(br->dev))
		return;
	// Acts only when link and state disagree, so a repeated event leaves a port that is already
	// enabled or disabled as it is.
	if (up && p->state == BR_STATE_DISABLED)
		bridge_stp_enable_port(p);
	else if (!up && p->state != BR_STATE_DISABLED)
		bridge_stp_disable_port(p);
}

namespace {

// What a port device's event does to its port; true when a link message follows.
bool
port_event(bridge_port *p, unsigned long event, int *result) REQUIRES(rtnl_mutex)
{
	bridge_device *br = p->br;
	net_device *dev = p->dev;
	switch (event) {
	case NETDEV_UP:
		if (netif_running(br->dev) && br_port_dev_up(dev)) {
			spin_bh_guard guard(&br->lock);
			bridge_port_of(br, p);
			bridge_stp_enable_port(p);
		}
		return true;
	case NETDEV_DOWN:
		if (br->dev->flags & IFF_UP) {
			spin_bh_guard guard(&br->lock);
			bridge_port_of(br, p);
			bridge_stp_disable_port(p);
		}
		return true;
	case NETDEV_CHANGE:
		bridge_port_carrier_update(p);
		return true;
	case NETDEV_UNREGISTER:
		(void)bridge_port_detach(br, dev);
		// The port has been handed to RCU for freeing, so no message may follow;
		// bridge_port_remove already sent RTM_DELLINK.
		return false;
	case NETDEV_CHANGEMTU:
		(void)dev_set_mtu(br->dev, bridge_min_port_mtu(br));
		return false;
	case NETDEV_CHANGEADDR: {
		bool changed;
		{
			spin_bh_guard guard(&br->lock);
			// The table takes the new address before the bridge picks its own, both under one hold
			// of the bridge lock.
			bridge_fdb_port_address_changed(p, dev->dev_addr);
			changed = bridge_stp_pick_address(br);
		}
		if (changed)
			call_netdevice_notifiers(NETDEV_CHANGEADDR, br->dev);
		return true;
	}
	case NETDEV_FEAT_CHANGE:
		netdev_update_features(br->dev);
		return false;
	// A port must stay an Ethernet device, as check_port_device required, so the type change is
	// vetoed.
	case NETDEV_PRE_TYPE_CHANGE:
		*result = NOTIFY_BAD;
		return false;
	case NETDEV_RESEND_IGMP:
		call_netdevice_notifiers(NETDEV_RESEND_IGMP, br->dev);
		return false;
	case NETDEV_CHANGENAME:
		if (bridge_sysfs_rename_port(p))
			*result = NOTIFY_BAD;
		return false;
	default:
		return false;
	}
}

int
bridge_netdev_event(notifier_block *, unsigned long event, void *ptr) REQUIRES(rtnl_mutex)
{
	net_device *dev = netdev_notifier_info_to_dev(ptr);
	// Handled before the port lookup, because a bridge is never a port itself and would be ignored
	// below.
	if (event == NETDEV_REGISTER && netif_is_bridge_master(dev)) {
		bridge_sysfs_add_bridge(dev);
		return NOTIFY_DONE;
	}
	bridge_port *p = br_port_get(dev);
	if (!p)
		return NOTIFY_DONE;
	int result = NOTIFY_DONE;
	if (port_event(p, event, &result))
		bridge_port_notify(RTM_NEWLINK, p);
	return result;
}

notifier_block bridge_device_notifier = {.notifier_call = bridge_netdev_event};

} // namespace

__init int
bridge_netdev_notifier_register()
{
	return register_netdevice_notifier(&bridge_device_notifier);
}

} // namespace kernel

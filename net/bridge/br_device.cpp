// The bridge device: the virtual Ethernet device through which the host takes part in the
// bridged segment. Its setup and operation tables, creation and deletion, the host's
// transmit path, the choice of its MAC address, and the subsystem's start-up.
#include <kernel/errno.h>
#include <kernel/init/initcall.h>
#include <kernel/irq/irqflags.h>
#include <kernel/net/dev/dev_tx.h>
#include <kernel/net/dev/etherdevice.h>
#include <kernel/net/dev/ethtool.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/rtnetlink.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/core/socket.h>
#include <kernel/printk/printk.h>
#include <kernel/random.h>
#include <kernel/time/jiffies.h>
#include <lib/compiler.h>
#include <lib/string.h>
#include <uapi/netlink/if_link.h>

#include "br_fdb.h"

namespace kernel {

namespace {

constexpr u8 br_group_address[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x00};

constexpr netdev_features_t BR_FEATURES = 0x0000'0080'1FFF'30E9ull;
constexpr netdev_features_t BR_HW_FEATURES = 0x0000'0080'1FFF'00E9ull;
constexpr netdev_features_t BR_VLAN_FEATURES = 0x0000'0000'1FFF'0069ull;
constexpr netdev_features_t BR_ONE_FOR_ALL = 0x001F'0461ull;

const device_kind br_type = {.name = "bridge"};

int
br_dev_init(net_device *)
{
	return 0;
}

int
br_dev_open(net_device *dev)
{
	bridge_device *br = netdev_bridge(dev);
	netdev_update_features(dev);
	netif_start_queue(dev);
	bridge_stp_enable_bridge(br);
	br_snoop_bridge_open(br);
	return 0;
}

int
br_dev_stop(net_device *dev)
{
	bridge_stp_disable_bridge(netdev_bridge(dev));
	br_snoop_bridge_stop(netdev_bridge(dev));
	netif_stop_queue(dev);
	return 0;
}

// Frames the host sends through the bridge: always taken, whatever becomes of them.
int
br_dev_xmit(sk_buff *skb, net_device *dev)
{
	bridge_device *br = netdev_bridge(dev);
	{
		irq_guard guard;
		br->tx_packets++;
		br->tx_bytes += skb->len;
	}
	BR_INPUT_SKB_CB(skb)->brdev = dev;
	skb_reset_mac_header(skb);
	const u8 *dest = skb->data;
	skb_pull(skb, ETH_HLEN);

	rcu_read_lock();
	if (is_multicast_ether_addr(dest)) {
		// Groups go by the snooping database when it knows them, the rest floods.
		if (!br_snoop_host_xmit(br, skb))
			bridge_flood_from_host(br, skb, false);
	} else if (bridge_fdb *f = bridge_fdb_lookup(br, dest, 0)) {
		br_deliver(f->dst, skb);
	} else {
		bridge_flood_from_host(br, skb, true);
	}
	rcu_read_unlock();
	return 0;
}

void
br_dev_change_rx_flags(net_device *dev, int change) REQUIRES(rtnl_mutex)
{
	if (change & IFF_PROMISC)
		bridge_ports_enter_promisc(netdev_bridge(dev));
}

void
br_dev_set_multicast_list(net_device *)
{
}

int
br_set_mac_address(net_device *dev, void *p)
{
	bridge_device *br = netdev_bridge(dev);
	const u8 *addr = reinterpret_cast<const u8 *>(static_cast<const sockaddr *>(p)->sa_data);
	if (!is_valid_ether_addr(addr))
		return -EADDRNOTAVAIL;
	if (!ether_addr_equal(addr, dev->dev_addr)) {
		spin_bh_guard guard(&br->lock);
		bridge_stp_set_address(br, addr);
	}
	return 0;
}

int
br_change_mtu(net_device *dev, int new_mtu)
{
	if (new_mtu < 68 || new_mtu > bridge_min_port_mtu(netdev_bridge(dev)))
		return -EINVAL;
	dev->mtu = static_cast<unsigned>(new_mtu);
	return 0;
}

link_stats64 *
br_get_stats64(net_device *dev, link_stats64 *stats)
{
	const bridge_device *br = netdev_bridge(dev);
	irq_guard guard;
	stats->rx_packets = br->rx_packets;
	stats->rx_bytes = br->rx_bytes;
	stats->tx_packets = br->tx_packets;
	stats->tx_bytes = br->tx_bytes;
	return stats;
}

int
br_add_slave(net_device *dev, net_device *slave) REQUIRES(rtnl_mutex)
{
	return bridge_port_attach(netdev_bridge(dev), slave);
}

int
br_del_slave(net_device *dev, net_device *slave) REQUIRES(rtnl_mutex)
{
	return bridge_port_detach(netdev_bridge(dev), slave);
}

netdev_features_t
br_fix_features(net_device *dev, netdev_features_t features)
{
	bridge_device *br = netdev_bridge(dev);
	if (list_empty(&br->port_list))
		return features;
	const netdev_features_t mask = features;
	features &= ~BR_ONE_FOR_ALL;
	bridge_port *p;
	list_for_each_entry(p, &br->port_list, list)
		features = netdev_increment_features(features, p->dev->features, mask);
	return features;
}

void
br_getinfo(net_device *, ethtool_drvinfo *info)
{
	strlcpy(info->driver, "bridge", sizeof info->driver);
	strlcpy(info->version, "2.3", sizeof info->version);
	strlcpy(info->fw_version, "N/A", sizeof info->fw_version);
	strlcpy(info->bus_info, "N/A", sizeof info->bus_info);
}

const ethtool_ops br_ethtool_ops = {
	.get_drvinfo = br_getinfo,
	.get_link = ethtool_op_get_link,
};

void
br_dev_free(net_device *dev)
{
	free_netdev(dev);
}

} // namespace

const netdev_operations bridge_netdev_ops = {
	.init = br_dev_init,
	.open = br_dev_open,
	.stop = br_dev_stop,
	.start_xmit = br_dev_xmit,
	.change_rx_flags = br_dev_change_rx_flags,
	.set_rx_mode = br_dev_set_multicast_list,
	.set_mac_address = br_set_mac_address,
	.do_ioctl = bridge_ndo_ioctl,
	.change_mtu = br_change_mtu,
	.get_stats64 = br_get_stats64,
	.add_slave = br_add_slave,
	.del_slave = br_del_slave,
	.fix_features = br_fix_features,
	.fdb_add = bridge_ndo_fdb_add,
	.fdb_del = bridge_ndo_fdb_del,
	.fdb_dump = bridge_ndo_fdb_dump,
	.bridge_setlink = bridge_ndo_setlink,
	.bridge_getlink = bridge_ndo_getlink,
	.bridge_dellink = bridge_ndo_dellink,
};

bool
netif_is_bridge_master(const net_device *dev)
{
	return dev->netdev_ops == &bridge_netdev_ops;
}

void
bridge_device_setup(net_device *dev)
{
	bridge_device *br = netdev_bridge(dev);
	u8 addr[6];
	get_random_bytes(addr, sizeof addr);
	addr[0] = static_cast<u8>((addr[0] & 0xFE) | 0x02);
	ether_setup(dev);
	memcpy(dev->dev_addr, addr, 6);
	dev->addr_assign_type = NET_ADDR_RANDOM;

	dev->netdev_ops = &bridge_netdev_ops;
	dev->ethtool_ops = &br_ethtool_ops;
	dev->destructor = br_dev_free;
	dev->features = BR_FEATURES;
	dev->hw_features = BR_HW_FEATURES;
	dev->vlan_features = BR_VLAN_FEATURES;
	dev->priv_flags = IFF_EBRIDGE;
	dev->tx_queue_len = 0;
	dev->dev.type = &br_type;

	br->dev = dev;
	list_init(&br->port_list);
	br->lock = spinlock{};
	br->hash_lock = spinlock{};
	spin_assume_unshared(&br->lock);
	br->bridge_id.prio[0] = 0x80;
	br->bridge_id.prio[1] = 0x00;
	memset(br->bridge_id.addr, 0, 6);
	br->designated_root = br->bridge_id;
	br->bridge_max_age = br->max_age = 20 * HZ;
	br->bridge_hello_time = br->hello_time = 2 * HZ;
	br->bridge_forward_delay = br->forward_delay = 15 * HZ;
	br->ageing_time = 300 * HZ;
	memcpy(br->group_addr, br_group_address, 6);
	br->group_fwd_mask = 0;
	br->stp_enabled = BR_NO_STP;
	bridge_stp_timers_init(br);
	br_snoop_bridge_init(br);
}

int
bridge_create(net_namespace *, const char *name)
{
	net_device *dev = alloc_netdev_mqs(sizeof(bridge_device), name, NET_NAME_UNKNOWN,
					   bridge_device_setup, 1, 1);
	if (!dev)
		return -ENOMEM;
	dev->rtnl_link_ops = &bridge_link_kind;
	const int err = register_netdev(dev);
	if (err)
		free_netdev(dev);
	return err;
}

int
bridge_delete_by_name(net_namespace *net, const char *name)
{
	rtnl_guard guard;
	net_device *dev = __dev_get_by_name(net, name);
	if (!dev)
		return -ENXIO;
	if (!netif_is_bridge_master(dev))
		return -EPERM;
	if (dev->flags & IFF_UP)
		return -EBUSY;
	bridge_device_destroy(dev, nullptr);
	return 0;
}

void
bridge_device_destroy(net_device *dev, list_link *head) REQUIRES(rtnl_mutex)
{
	bridge_device *br = netdev_bridge(dev);
	bridge_port *p, *n;
	list_for_each_entry_safe(p, n, &br->port_list, list)
		bridge_port_remove(p);
	bridge_fdb_delete_port_entries(br, nullptr, true);
	del_timer(&br->gc_timer);
	bridge_sysfs_del_bridge(dev);
	unregister_netdevice_queue(dev, head);
}

int
bridge_min_port_mtu(const bridge_device *br)
{
	if (list_empty(&br->port_list))
		return ETH_DATA_LEN;
	unsigned mtu = ~0u;
	const bridge_port *p;
	list_for_each_entry(p, &br->port_list, list)
		if (p->dev->mtu < mtu)
			mtu = p->dev->mtu;
	return static_cast<int>(mtu);
}

bool
bridge_stp_pick_address(bridge_device *br) REQUIRES(br->lock)
{
	if (br->dev->addr_assign_type == NET_ADDR_SET)
		return false;
	u8 addr[6] = {};
	const bridge_port *p;
	list_for_each_entry(p, &br->port_list, list)
		if (is_zero_ether_addr(addr) || memcmp(p->dev->dev_addr, addr, 6) < 0)
			memcpy(addr, p->dev->dev_addr, 6);
	if (ether_addr_equal(br->bridge_id.addr, addr))
		return false;
	bridge_stp_set_address(br, addr);
	return true;
}

namespace {

__init int
bridge_subsystem_init()
{
	int err = bridge_stp_sap_register();
	if (err) {
		printk(KERN_ERR "bridge: can't register sap for STP\n");
		return err;
	}
	bridge_fdb_init();
	err = bridge_netdev_notifier_register();
	if (err)
		return err;
	err = bridge_netlink_init();
	if (err)
		return err;
	err = br_mdb_netlink_register();
	if (err)
		return err;
	brioctl_set(bridge_socket_ioctl);
	printk(KERN_INFO "bridge: automatic filtering via arp/ip/ip6tables has been deprecated. "
			 "Update your scripts to load br_netfilter if you need this.\n");
	return 0;
}

} // namespace

device_initcall(bridge_subsystem_init);

} // namespace kernel

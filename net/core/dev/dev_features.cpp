// Offload features and the statistics reader. The active feature set is derived: what the
// driver fixed on plus what the user wants of the changeable ones, passed through the
// driver's veto and cleaned of combinations that cannot work (segmentation needs
// scatter-gather and a checksum the device can compute). Statistics come from the
// driver's 64-bit operation, its legacy record or the device's own counters, plus the
// drops the core counted itself.
#include <kernel/device/device.h>
#include <kernel/device/device_driver.h>
#include <kernel/net/core/net_utils.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/printk.h>
#include <lib/string.h>

namespace kernel {

namespace {

netdev_features_t
fix_features(net_device *dev, netdev_features_t features)
{
	if ((features & NETIF_F_HW_CSUM) && (features & (NETIF_F_IP_CSUM | NETIF_F_IPV6_CSUM))) {
		netdev_warn(dev, "mixed HW and IP checksum settings.\n");
		features &= ~(NETIF_F_IP_CSUM | NETIF_F_IPV6_CSUM);
	}
	if ((features & NETIF_F_ALL_TSO) && !(features & NETIF_F_SG))
		features &= ~NETIF_F_ALL_TSO;
	if ((features & NETIF_F_TSO) && !(features & (NETIF_F_HW_CSUM | NETIF_F_IP_CSUM)))
		features &= ~(NETIF_F_TSO | NETIF_F_TSO_ECN);
	if ((features & NETIF_F_TSO6) && !(features & (NETIF_F_HW_CSUM | NETIF_F_IPV6_CSUM)))
		features &= ~NETIF_F_TSO6;
	if ((features & NETIF_F_ALL_TSO) == NETIF_F_TSO_ECN)
		features &= ~NETIF_F_TSO_ECN;
	if ((features & NETIF_F_GSO) && !(features & NETIF_F_SG))
		features &= ~NETIF_F_GSO;
	if (features & NETIF_F_UFO) {
		const bool csum = (features & NETIF_F_HW_CSUM) ||
				  (features & (NETIF_F_IP_CSUM | NETIF_F_IPV6_CSUM)) ==
					  (NETIF_F_IP_CSUM | NETIF_F_IPV6_CSUM);
		if (!csum || !(features & NETIF_F_SG))
			features &= ~NETIF_F_UFO;
	}
	if (dev->netdev_ops->busy_poll)
		features |= NETIF_F_BUSY_POLL;
	else
		features &= ~NETIF_F_BUSY_POLL;
	return features;
}

} // namespace

int
netdev_features_recompute(net_device *dev)
{
	ASSERT_RTNL();
	netdev_features_t features = (dev->features & ~dev->hw_features) | dev->wanted_features;
	if (dev->netdev_ops->fix_features)
		features = dev->netdev_ops->fix_features(dev, features);
	features = fix_features(dev, features);
	if (dev->features == features)
		return 0;
	if (dev->netdev_ops->set_features) {
		const int err = dev->netdev_ops->set_features(dev, features);
		if (err < 0) {
			netdev_err(dev, "set_features() failed (%d); wanted %pNF, left %pNF\n", err,
				   &features, &dev->features);
			return -1;
		}
		if (err > 0)
			return 1;
	}
	dev->features = features;
	return 1;
}

void
netdev_update_features(net_device *dev)
{
	if (netdev_features_recompute(dev))
		netdev_features_change(dev);
}

void
netdev_change_features(net_device *dev)
{
	netdev_features_recompute(dev);
	netdev_features_change(dev);
}

netdev_features_t
netdev_increment_features(netdev_features_t all, netdev_features_t one, netdev_features_t mask)
{
	if (mask & NETIF_F_HW_CSUM)
		mask |= NETIF_F_IP_CSUM | NETIF_F_IPV6_CSUM;
	mask |= NETIF_F_VLAN_CHALLENGED;
	all |= one & mask & NETIF_F_ONE_FOR_ALL;
	all &= one | ~NETIF_F_ALL_FOR_ALL;
	if (all & NETIF_F_HW_CSUM)
		all &= ~(NETIF_F_IP_CSUM | NETIF_F_IPV6_CSUM);
	return all;
}

// VLAN and MAC-VLAN devices would hand the request to their lower device; neither kind
// exists here, so the device itself is changed.
void
dev_disable_lro(net_device *dev) REQUIRES(rtnl_mutex)
{
	dev->wanted_features &= ~NETIF_F_LRO;
	netdev_update_features(dev);
	if (dev->features & NETIF_F_LRO)
		warn_slowpath_fmt("net/core/dev_features", __LINE__,
				  "netdevice: %s%s\nfailed to disable LRO!\n", netdev_name(dev),
				  netdev_reg_state(dev));
}

void
__skb_warn_lro_forwarding(const sk_buff *skb)
{
	if (net_ratelimit())
		printk(KERN_WARNING "skbuff: %s: received packets cannot be forwarded while LRO is "
				    "enabled\n",
		       skb->dev->name);
}

void
netdev_stats_to_stats64(link_stats64 *stats64, const net_device_stats *stats)
{
	constexpr size_t count = sizeof(net_device_stats) / sizeof(unsigned long);
	static_assert(count == sizeof(link_stats64) / sizeof(u64));
	const unsigned long *src = &stats->rx_packets;
	u64 *dst = &stats64->rx_packets;
	for (size_t i = 0; i < count; i++)
		dst[i] = src[i];
}

link_stats64 *
dev_get_stats(net_device *dev, link_stats64 *storage)
{
	const netdev_operations *ops = dev->netdev_ops;
	if (ops->get_stats64) {
		memset(storage, 0, sizeof *storage);
		ops->get_stats64(dev, storage);
	} else if (ops->get_stats) {
		netdev_stats_to_stats64(storage, ops->get_stats(dev));
	} else {
		netdev_stats_to_stats64(storage, &dev->stats);
	}
	storage->rx_dropped += __atomic_load_n(&dev->rx_dropped, __ATOMIC_RELAXED);
	storage->tx_dropped += __atomic_load_n(&dev->tx_dropped, __ATOMIC_RELAXED);
	return storage;
}

const char *
netdev_driver_name(const net_device *dev)
{
	const device *parent = dev->dev.parent;
	if (parent && parent->driver && parent->driver->name)
		return parent->driver->name;
	return "";
}

} // namespace kernel

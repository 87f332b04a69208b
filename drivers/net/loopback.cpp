// The loopback device "lo": every namespace has one, made by the namespace's device block
// before any other device registers, so it always has index 1. What it transmits re-enters
// the receive path through the backlog on the same processor; its totals (per processor,
// bottom halves off on the sender) count what the backlog took, once for each direction.
#include <kernel/errno.h>
#include <kernel/irq/irqflags.h>
#include <kernel/mm/percpu/percpu.h>
#include <kernel/net/dev/dev_rx.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/dev/etherdevice.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/printk/panic.h>

namespace kernel {

namespace {

struct alignas(8) lo_stats {
	u64 packets;
	u64 bytes;
};
static_assert(sizeof(lo_stats) == 16);

lo_stats *
lo_stats_of(const net_device *dev)
{
	return static_cast<lo_stats *>(dev->ml_priv);
}

int
lo_transmit(sk_buff *skb, net_device *dev)
{
	skb_orphan(skb);
	// The route must survive the wait in the backlog.
	skb_dst_force(skb);
	skb->protocol = eth_type_trans(skb, dev);
	const u32 len = skb->len;
	if (netif_rx(skb) == NET_RX_SUCCESS) {
		lo_stats *s = per_cpu_ptr(lo_stats_of(dev), 0);
		s->bytes += len;
		s->packets++;
	}
	return 0;
}

link_stats64 *
lo_get_stats64(net_device *dev, link_stats64 *stats)
{
	u64 packets, bytes;
	{
		irq_guard guard;	// both 32-bit halves of each counter from one moment
		const lo_stats *s = per_cpu_ptr(lo_stats_of(dev), 0);
		packets = s->packets;
		bytes = s->bytes;
	}
	stats->rx_packets = stats->tx_packets = packets;
	stats->rx_bytes = stats->tx_bytes = bytes;
	return stats;
}

int
lo_device_init(net_device *dev)
{
	dev->ml_priv = __alloc_percpu(sizeof(lo_stats), alignof(lo_stats));
	return dev->ml_priv ? 0 : -ENOMEM;
}

void
lo_destroy(net_device *dev)
{
	dev_net(dev)->loopback_dev = nullptr;
	free_percpu(dev->ml_priv);
	dev->ml_priv = nullptr;
	free_netdev(dev);
}

u32
lo_get_link(net_device *)
{
	return 1;
}

const ethtool_ops lo_ethtool_ops = {
	.get_link = lo_get_link,
};

const netdev_operations lo_netdev_ops = {
	.init = lo_device_init,
	.start_xmit = lo_transmit,
	.set_mac_address = eth_mac_addr,
	.get_stats64 = lo_get_stats64,
};

void
lo_setup(net_device *dev)
{
	dev->mtu = 64 * 1024;
	dev->hard_header_len = 14;
	dev->addr_len = 6;
	dev->tx_queue_len = 0;
	dev->type = ARPHRD_LOOPBACK;
	dev->flags = IFF_LOOPBACK;
	dev->priv_flags &= ~(IFF_XMIT_DST_RELEASE | IFF_XMIT_DST_RELEASE_PERM);
	dev->priv_flags |= IFF_LIVE_ADDR_CHANGE;
	dev->hw_features = NETIF_F_TSO | NETIF_F_UFO | NETIF_F_TSO_ECN | NETIF_F_TSO6;
	dev->features = NETIF_F_SG | NETIF_F_FRAGLIST | NETIF_F_ALL_TSO | NETIF_F_UFO |
			NETIF_F_HW_CSUM | NETIF_F_RXCSUM | NETIF_F_SCTP_CSUM | NETIF_F_HIGHDMA |
			NETIF_F_LLTX | NETIF_F_NETNS_LOCAL | NETIF_F_VLAN_CHALLENGED |
			NETIF_F_LOOPBACK;
	dev->header_ops = &eth_header_ops;
	dev->ethtool_ops = &lo_ethtool_ops;
	dev->netdev_ops = &lo_netdev_ops;
	dev->destructor = lo_destroy;
}

int
lo_namespace_init(net_namespace *net)
{
	int err = -ENOMEM;
	net_device *dev = alloc_netdev(0, "lo", NET_NAME_UNKNOWN, lo_setup);
	if (dev) {
		err = register_netdev(dev);
		if (err)
			free_netdev(dev);
	}
	if (err)
		panic("loopback: Failed to register netdevice: %d\n", err);
	if (dev->ifindex != 1)
		panic("loopback: registered with index %d", dev->ifindex);
	net->loopback_dev = dev;
	return 0;
}

} // namespace

pernet_ops loopback_net_ops = {
	.list = {},
	.init = lo_namespace_init,
	.exit = nullptr,
	.exit_batch = nullptr,
	.id = nullptr,
	.size = 0,
};

} // namespace kernel

// Allocation and release of network devices. One block holds the record, aligned to 32
// bytes, and the driver's private area behind it; the queue arrays are separate blocks.
// The memory of a device that was registered goes with the last reference of its
// device-model object (netdevice_class.cpp), since sysfs readers may still hold it.
#include <kernel/errno.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/mm/vmalloc.h>
#include <kernel/net/dev/dev_addr_lists.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <lib/string.h>

namespace kernel {

const ethtool_ops default_ethtool_ops = {};

namespace {

constexpr gfp_t NETDEV_GFP = GFP_KERNEL | __GFP_NOWARN | __GFP_REPEAT | __GFP_ZERO;
constexpr unsigned DQL_HOLD_TIME = 100;	// ticks

// Zeroed memory, falling back to virtually contiguous pages for large requests.
void *
netdev_zalloc(size_t size)
{
	if (void *p = kmalloc(size, NETDEV_GFP))
		return p;
	return vzalloc(size);
}

void
tx_queue_init(net_device *dev, netdev_tx_queue *queue)
{
	queue->dev = dev;
	queue->xmit_lock_owner = -1;
	dql_init(&queue->dql, DQL_HOLD_TIME);
}

int
tx_queues_alloc(net_device *dev, unsigned count)
{
	if (count >= 65536)
		return -EINVAL;
	auto *queues = static_cast<netdev_tx_queue *>(netdev_zalloc(count * sizeof(netdev_tx_queue)));
	if (!queues)
		return -ENOMEM;
	dev->_tx = queues;
	for (unsigned i = 0; i < count; i++)
		tx_queue_init(dev, &queues[i]);
	return 0;
}

int
rx_queues_alloc(net_device *dev, unsigned count)
{
	auto *queues = static_cast<netdev_rx_queue *>(netdev_zalloc(count * sizeof(netdev_rx_queue)));
	if (!queues)
		return -ENOMEM;
	dev->_rx = queues;
	for (unsigned i = 0; i < count; i++)
		queues[i].dev = dev;
	return 0;
}

void
hw_addr_list_init(netdev_hw_addr_list *list)
{
	list_init(&list->list);
	list->count = 0;
}

// The device-address list starts with one zeroed address, the primary one.
int
dev_addrs_init(net_device *dev)
{
	hw_addr_list_init(&dev->dev_addrs);
	auto *ha = static_cast<netdev_hw_addr *>(kzalloc(sizeof(netdev_hw_addr), GFP_KERNEL));
	if (!ha)
		return -ENOMEM;
	ha->type = NETDEV_HW_ADDR_T_LAN;
	ha->refcount = 1;
	ha->global_use = false;
	list_add_tail(&ha->list, &dev->dev_addrs.list);
	dev->dev_addrs.count = 1;
	dev->dev_addr = ha->addr;
	return 0;
}

void
hw_addr_list_flush(netdev_hw_addr_list *list)
{
	netdev_hw_addr *ha, *tmp;
	list_for_each_entry_safe(ha, tmp, &list->list, list) {
		list_del(&ha->list);
		kfree(ha);
	}
	list->count = 0;
}

void
netdev_memory_free(net_device *dev)
{
	kvfree(reinterpret_cast<char *>(dev) - dev->padded);
}

} // namespace

net_device *
alloc_netdev_mqs(size_t priv, const char *name, u8 name_assign_type,
		 void (*setup)(net_device *dev), unsigned txqs, unsigned rxqs)
{
	if (strlen(name) >= IFNAMSIZ)
		panic("alloc_netdev: name \"%s\" is %u characters or more", name, IFNAMSIZ);
	if (txqs < 1) {
		printk(KERN_ERR "alloc_netdev: Unable to allocate device with zero queues\n");
		return nullptr;
	}
	if (rxqs < 1) {
		printk(KERN_ERR "alloc_netdev: Unable to allocate device with zero RX queues\n");
		return nullptr;
	}
	size_t size = sizeof(net_device);
	if (priv)
		size = ((size + NETDEV_ALIGN - 1) & ~(NETDEV_ALIGN - 1)) + priv;
	size += NETDEV_ALIGN - 1;
	char *block = static_cast<char *>(netdev_zalloc(size));
	if (!block)
		return nullptr;
	const uintptr_t aligned = (reinterpret_cast<uintptr_t>(block) + NETDEV_ALIGN - 1) &
				  ~uintptr_t(NETDEV_ALIGN - 1);
	auto *dev = reinterpret_cast<net_device *>(aligned);
	dev->padded = u16(aligned - reinterpret_cast<uintptr_t>(block));

	if (dev_addrs_init(dev)) {
		netdev_memory_free(dev);
		return nullptr;
	}
	hw_addr_list_init(&dev->uc);
	hw_addr_list_init(&dev->mc);
	list_init(&dev->dev_list);
	list_init(&dev->napi_list);
	list_init(&dev->unreg_list);
	list_init(&dev->close_list);
	list_init(&dev->todo_list);
	list_init(&dev->link_watch_list);
	list_init(&dev->adj_list.upper);
	list_init(&dev->adj_list.lower);
	list_init(&dev->all_adj_list.upper);
	list_init(&dev->all_adj_list.lower);
	hlist_node_init(&dev->name_hlist);
	hlist_node_init(&dev->index_hlist);
	dev->gso_max_size = 65536;
	dev->gso_max_segs = 65535;
	dev->gso_min_segs = 0;
	dev->priv_flags = IFF_XMIT_DST_RELEASE | IFF_XMIT_DST_RELEASE_PERM;
	setup(dev);

	dev->num_tx_queues = dev->real_num_tx_queues = txqs;
	dev->num_rx_queues = dev->real_num_rx_queues = rxqs;
	if (tx_queues_alloc(dev, txqs) || rx_queues_alloc(dev, rxqs)) {
		free_netdev(dev);
		return nullptr;
	}
	strlcpy(dev->name, name, sizeof dev->name);
	dev->name_assign_type = name_assign_type;
	dev->group = 0;
	if (!dev->ethtool_ops)
		dev->ethtool_ops = &default_ethtool_ops;
	return dev;
}

void
free_netdev(net_device *dev)
{
	kvfree(dev->_tx);
	dev->_tx = nullptr;
	kvfree(dev->_rx);
	dev->_rx = nullptr;
	kfree(dev->ingress_queue);
	dev->ingress_queue = nullptr;
	hw_addr_list_flush(&dev->dev_addrs);
	hw_addr_list_flush(&dev->uc);
	hw_addr_list_flush(&dev->mc);
	dev->dev_addr = nullptr;
	kfree(dev->ifalias);
	dev->ifalias = nullptr;
	if (dev->reg_state == NETREG_UNINITIALIZED) {
		netdev_memory_free(dev);
		return;
	}
	if (dev->reg_state != NETREG_UNREGISTERED)
		panic("free_netdev: %s in registration state %d", dev->name, dev->reg_state);
	dev->reg_state = NETREG_RELEASED;
	// The device-model object's release frees the memory (netdevice_class.cpp).
	put_device(&dev->dev);
}

// Only what the sysfs release needs of the block: where it started.
void
netdev_free_memory(net_device *dev)
{
	netdev_memory_free(dev);
}

void
init_dummy_netdev(net_device *dev)
{
	memset(dev, 0, sizeof *dev);
	dev->reg_state = NETREG_DUMMY;
	list_init(&dev->napi_list);
	dev->state |= 1ul << __LINK_STATE_PRESENT;
	dev->state |= 1ul << __LINK_STATE_START;
}

namespace {

// Traffic classes whose queue range ends beyond the queues in use lose their mapping.
void
netif_tc_revalidate(net_device *dev, unsigned txqs)
{
	if (!dev->num_tc)
		return;
	const netdev_tc_txq &first = dev->tc_to_txq[0];
	if (unsigned(first.offset) + first.count > txqs) {
		printk(KERN_WARNING "Number of in use tx queues changed invalidating tc mappings. "
				    "Priority traffic classification disabled!\n");
		dev->num_tc = 0;
		return;
	}
	for (int prio = 1; prio <= int(TC_BITMASK); prio++) {
		const int tc = dev->prio_tc_map[prio] & TC_BITMASK;
		const netdev_tc_txq &range = dev->tc_to_txq[tc];
		if (unsigned(range.offset) + range.count > txqs) {
			printk(KERN_WARNING "Number of in use tx queues changed. Priority %i to tc "
					    "mapping %i is no longer valid. Setting map to 0\n",
			       prio, tc);
			dev->prio_tc_map[prio] = 0;
		}
	}
}

} // namespace

int
netif_set_real_num_tx_queues(net_device *dev, unsigned count)
{
	if (count < 1 || count > dev->num_tx_queues)
		return -EINVAL;
	if (dev->reg_state == NETREG_REGISTERED || dev->reg_state == NETREG_UNREGISTERING) {
		ASSERT_RTNL();
		const int err = netdev_tx_queues_update(dev, dev->real_num_tx_queues, count);
		if (err)
			return err;
		if (count < dev->real_num_tx_queues)
			netif_tc_revalidate(dev, count);
	}
	dev->real_num_tx_queues = count;
	return 0;
}

int
netif_set_real_num_rx_queues(net_device *dev, unsigned count)
{
	if (count < 1 || count > dev->num_rx_queues)
		return -EINVAL;
	if (dev->reg_state == NETREG_REGISTERED) {
		ASSERT_RTNL();
		const int err = netdev_rx_queues_update(dev, dev->real_num_rx_queues, count);
		if (err)
			return err;
	}
	dev->real_num_rx_queues = count;
	return 0;
}

int
netif_get_num_default_rss_queues()
{
	return 1;
}

void
netdev_set_default_ethtool_ops(net_device *dev, const ethtool_ops *ops)
{
	if (dev->ethtool_ops == &default_ethtool_ops)
		dev->ethtool_ops = ops;
}

} // namespace kernel

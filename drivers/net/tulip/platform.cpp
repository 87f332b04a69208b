// The platform driver "tulip": probe and removal of the board's controllers, the operation
// table each device gets, its statistics and the driver's parameters (all without a sysfs
// file).
#include <asm/mm/dma_mapping.h>
#include <asm/mm/ioremap.h>
#include <kernel/device/platform_data.h>
#include <kernel/device/platform_device.h>
#include <kernel/errno.h>
#include <kernel/init/initcall.h>
#include <kernel/module/moduleparam.h>
#include <kernel/net/dev/dev_tx.h>
#include <kernel/net/dev/etherdevice.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/sched/sch_generic.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/printk.h>
#include <kernel/random.h>
#include <kernel/time/delay.h>
#include <lib/compiler.h>

#include "tulip.h"

namespace kernel {

int tulip_debug = 1;
int tulip_rx_copybreak = 1518;
int tulip_max_interrupt_work = 25;

namespace {

// What the command line sets; the copy-break and the interrupt budget are copied into the
// working values when the driver registers.
int param_rx_copybreak = 1518;
int param_max_interrupt_work = 25;
int param_csr0 = 0x00204000;		// the bus mode of bus-attached chips; unused here
int param_options[8];			// unused
int param_full_duplex[8];		// unused
param_array_record param_options_array = {8, sizeof(int), nullptr, &param_ops_int, param_options};
param_array_record param_full_duplex_array = {8, sizeof(int), nullptr, &param_ops_int,
					      param_full_duplex};

} // namespace

kernel_param_register(tulip_tulip_debug, "tulip.tulip_debug", &param_ops_int, 0, &tulip_debug);
kernel_param_register(tulip_rx_copybreak, "tulip.rx_copybreak", &param_ops_int, 0,
		      &param_rx_copybreak);
kernel_param_register(tulip_max_interrupt_work, "tulip.max_interrupt_work", &param_ops_int, 0,
		      &param_max_interrupt_work);
kernel_param_register(tulip_csr0, "tulip.csr0", &param_ops_int, 0, &param_csr0);
kernel_param_register(tulip_options, "tulip.options", &param_array_ops, 0,
		      &param_options_array);
kernel_param_register(tulip_full_duplex, "tulip.full_duplex", &param_array_ops, 0,
		      &param_full_duplex_array);

void
tulip_stop_rxtx(tulip_priv *tp)
{
	const u32 csr6 = tulip_read(tp, CSR6);
	if (!(csr6 & CSR6_RXTX))
		return;
	tulip_write(tp, CSR6, csr6 & ~CSR6_RXTX);
	int i = 1300 / 10;
	while (--i && (tulip_read(tp, CSR5) & CSR5_PROCESS_STATES))
		__udelay(10);
	if (!i && tulip_debug)
		printk(KERN_DEBUG "tulip_stop_rxtx() failed (CSR5 0x%x CSR6 0x%x)\n",
		       tulip_read(tp, CSR5), tulip_read(tp, CSR6));
	// The stop raised the two stopped causes; they are ours, not events: left standing,
	// the next interrupt would take them for a dead transmitter and restart it again.
	tulip_write(tp, CSR5, TX_DIED | RX_DIED);
}

void
tulip_queue_stop(net_device *dev)
{
	if (dev->reg_state != NETREG_REGISTERED) {
		warn_slowpath_null("include/vemlo/netdevice", __LINE__);
		printk(KERN_INFO "tulip: netif_stop_queue() cannot be called before "
				 "register_netdev()\n");
		return;
	}
	netif_stop_queue(dev);
}

namespace {

net_device_stats *
tulip_get_stats(net_device *dev)
{
	tulip_priv *tp = tulip_priv_of(dev);
	if (netif_running(dev)) {
		irq_guard lock;
		// A controller that is gone reads all ones, which is no count of missed frames.
		const u32 csr8 = tulip_read(tp, CSR8);
		if (csr8 != CSR5_GONE)
			dev->stats.rx_missed_errors += csr8 & 0xffff;
	}
	return &dev->stats;
}

const netdev_operations tulip_netdev_ops = {
	.open = tulip_open,
	.stop = tulip_close,
	.start_xmit = tulip_transmit,
	.set_rx_mode = tulip_set_rx_mode,
	.set_mac_address = eth_mac_addr,
	.validate_addr = eth_validate_addr,
	.do_ioctl = tulip_mii_ioctl,
	.change_mtu = eth_change_mtu,
	.tx_timeout = tulip_tx_timeout,
	.get_stats = tulip_get_stats,
};

// The board's address unless it is a group address or zero; then a random one, locally
// administered.
void
tulip_station_address_set(net_device *dev, const u8 *board_address)
{
	if (is_valid_ether_addr(board_address)) {
		__builtin_memcpy(dev->dev_addr, board_address, ETH_ALEN);
		return;
	}
	printk(KERN_INFO "generating random ethernet MAC\n");
	get_random_bytes(dev->dev_addr, ETH_ALEN);
	dev->dev_addr[0] = u8((dev->dev_addr[0] & ~0x01) | 0x02);
}

void
tulip_release(platform_device *pdev, net_device *dev)
{
	tulip_priv *tp = tulip_priv_of(dev);
	if (tp->rx_ring)
		dma_free_coherent(&pdev->dev, TULIP_RING_BYTES,
				  const_cast<tulip_desc *>(tp->rx_ring), tp->rx_ring_dma);
	__iounmap(tp->base);
	free_netdev(dev);
}

int
tulip_platform_probe(platform_device *pdev)
{
	if (pdev->id > 7)
		return -EINVAL;
	resource *irq = platform_get_resource(pdev, IORESOURCE_IRQ, 0);
	resource *window = platform_get_resource(pdev, IORESOURCE_MEM, 0);
	if (!irq || !window)
		return -ENODEV;
	const auto *data = static_cast<const tulip_platform_data *>(pdev->dev.platform_data);
	// A chip identifier outside the table, or of an empty row, has nothing to drive it.
	if (!data || data->chip_id >= TULIP_CHIP_COUNT || !tulip_chip_table[data->chip_id].name)
		return -ENODEV;
	auto *base = static_cast<u8 *>(ioremap_nocache(window->start,
							window->end - window->start + 1));
	if (!base)
		return -ENODEV;

	net_device *dev = alloc_etherdev_mqs(sizeof(tulip_priv), 1, 1);
	if (!dev) {
		__iounmap(base);
		return -ENOMEM;
	}
	dev->base_addr = window->start;
	dev->irq = int(irq->start);
	dev->dev.parent = &pdev->dev;

	tulip_priv *tp = tulip_priv_of(dev);
	tp->dev = dev;
	tp->base = base;
	tp->csr0 = 0;
	tp->pdev = pdev;
	tp->dmadev = &pdev->dev;
	tp->irq = int(irq->start);
	void *rings = dma_alloc_coherent(&pdev->dev, TULIP_RING_BYTES, &tp->rx_ring_dma,
					 GFP_KERNEL);
	if (!rings) {
		tulip_release(pdev, dev);
		return -ENODEV;
	}
	tp->rx_ring = static_cast<volatile tulip_desc *>(rings);
	tp->tx_ring = reinterpret_cast<volatile tulip_desc *>(static_cast<u8 *>(rings) +
							       TULIP_TX_RING_OFFSET);
	tp->tx_ring_dma = tp->rx_ring_dma + TULIP_TX_RING_OFFSET;

	tp->chip_id = data->chip_id;
	const tulip_chip_info &chip = tulip_chip(tp);
	tp->flags = chip.flags;
	setup_timer(&tp->timer, chip.media_timer, reinterpret_cast<unsigned long>(dev));
	if (chip.media_task)
		INIT_WORK(&tp->media_work, chip.media_task);
	setup_timer(&tp->oom_timer, tulip_oom_timer, reinterpret_cast<unsigned long>(dev));
	setup_timer(&tp->reap_timer, tulip_reap_timer, reinterpret_cast<unsigned long>(dev));

	tulip_stop_rxtx(tp);
	(void)tulip_read(tp, CSR8);	// clears the missed-frame counter
	tulip_station_address_set(dev, data->station_address);

	dev->netdev_ops = &tulip_netdev_ops;
	dev->watchdog_timeo = TULIP_TX_TIMEOUT;
	netif_napi_add(dev, &tp->napi, tulip_poll, TULIP_NAPI_WEIGHT);
	dev->ethtool_ops = &tulip_ethtool_ops;
	// The board's chip reports its link from open on; until then nobody has looked.
	if (tp->chip_id == ADM8668)
		netif_carrier_off(dev);

	if (register_netdev(dev)) {
		netif_napi_del(&tp->napi);
		tulip_release(pdev, dev);
		return -ENODEV;
	}
	printk(KERN_INFO "tulip_platform (%s) at MMIO %#lx %pM, IRQ %d\n", chip.name,
	       static_cast<unsigned long>(window->start), dev->dev_addr, tp->irq);
	platform_set_drvdata(pdev, dev);
	return 0;
}

int
tulip_platform_remove(platform_device *pdev)
{
	auto *dev = static_cast<net_device *>(platform_get_drvdata(pdev));
	if (!dev)
		return -ENODEV;
	unregister_netdev(dev);
	netif_napi_del(&tulip_priv_of(dev)->napi);
	tulip_release(pdev, dev);
	platform_set_drvdata(pdev, nullptr);
	return 0;
}

platform_driver tulip_platform_driver = {
	.probe = tulip_platform_probe,
	.remove = tulip_platform_remove,
	.driver = {.name = "tulip"},
};

__init int
tulip_init()
{
	tulip_rx_copybreak = param_rx_copybreak;
	tulip_max_interrupt_work = param_max_interrupt_work;
	return __platform_driver_register(&tulip_platform_driver, nullptr);
}

} // namespace

device_initcall(tulip_init);

} // namespace kernel

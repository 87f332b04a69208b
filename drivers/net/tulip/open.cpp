// Bringing a controller up and down: the descriptor rings and their buffers, the reset and
// start of the controller, and the orderly stop that gives every buffer back.
#include <asm/mm/dma_mapping.h>
#include <kernel/errno.h>
#include <kernel/irq/interrupt.h>
#include <kernel/irq/irqflags.h>
#include <kernel/net/dev/dev_tx.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/sched/sch_generic.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/printk/printk.h>
#include <kernel/time/delay.h>
#include <kernel/time/jiffies.h>

#include "tulip.h"

namespace kernel {

namespace {

constexpr u32 BAD_BUS_ADDRESS = 0xbadf00d0;

// Empty rings chained into circles; the records hold nothing.
void
tulip_rings_link(tulip_priv *tp)
{
	for (unsigned i = 0; i < RX_RING_SIZE; i++) {
		tp->rx_ring[i].status = 0;
		tp->rx_ring[i].length = PKT_BUF_SZ;
		tp->rx_ring[i].buffer2 = tp->rx_ring_dma + u32((i + 1) % RX_RING_SIZE) *
							      sizeof(tulip_desc);
		tp->rx_buffers[i] = {};
	}
	tp->rx_ring[RX_RING_SIZE - 1].length = DESC_RING_WRAP | PKT_BUF_SZ;
	for (unsigned i = 0; i < TX_RING_SIZE; i++) {
		tp->tx_ring[i].status = 0;
		tp->tx_ring[i].buffer2 = tp->tx_ring_dma + u32((i + 1) % TX_RING_SIZE) *
							      sizeof(tulip_desc);
		tp->tx_buffers[i] = {};
	}
}

// Gives slot its own receive buffer: false when none could be had.
bool
tulip_rx_buffer_attach(tulip_priv *tp, unsigned slot)
{
	sk_buff *skb = __netdev_alloc_skb(tp->dev, PKT_BUF_SZ, GFP_ATOMIC);
	if (!skb)
		return false;
	const dma_addr_t mapping = dma_map_single(tp->dmadev, skb->data, PKT_BUF_SZ,
						  DMA_FROM_DEVICE);
	tp->rx_buffers[slot] = {skb, mapping};
	tp->rx_ring[slot].buffer1 = mapping;
	return true;
}

// Fills every receive slot in order; where memory runs out the rest waits for refill.
void
tulip_rx_ring_fill(tulip_priv *tp)
{
	unsigned filled = 0;
	while (filled < RX_RING_SIZE && tulip_rx_buffer_attach(tp, filled)) {
		tp->rx_ring[filled].status = DESC_OWNED;
		filled++;
	}
	tp->dirty_rx = u32(filled - RX_RING_SIZE);
}

void
tulip_free_rings(tulip_priv *tp)
{
	for (unsigned i = 0; i < RX_RING_SIZE; i++) {
		sk_buff *skb = tp->rx_buffers[i].skb;
		tp->rx_buffers[i] = {};
		tp->rx_ring[i].status = 0;
		tp->rx_ring[i].length = 0;
		tp->rx_ring[i].buffer1 = BAD_BUS_ADDRESS;
		if (skb)
			__dev_kfree_skb_any(skb, SKB_REASON_DROPPED);
	}
	for (unsigned i = 0; i < TX_RING_SIZE; i++) {
		sk_buff *skb = tp->tx_buffers[i].skb;
		tp->tx_buffers[i] = {};
		if (skb)
			__dev_kfree_skb_any(skb, SKB_REASON_DROPPED);
	}
}

void
tulip_up(net_device *dev)
{
	tulip_priv *tp = tulip_priv_of(dev);
	tulip_write(tp, CSR0, 1);
	__udelay(100);
	tulip_write(tp, CSR0, tp->csr0);
	__udelay(100);
	if (tulip_debug > 1)
		netdev_printk(KERN_DEBUG, dev, "tulip_up(), irq==%d\n", tp->irq);

	tulip_write(tp, CSR3, tp->rx_ring_dma);
	tulip_write(tp, CSR4, tp->tx_ring_dma);
	// dirty_rx keeps what the ring fill recorded: slots without a buffer wait for refill.
	tp->cur_rx = tp->cur_tx = tp->dirty_tx = 0;

	const u8 *addr = dev->dev_addr;
	const u32 low = u32(addr[0]) | u32(addr[1]) << 8 | u32(addr[2]) << 16 | u32(addr[3]) << 24;
	const u32 high = u32(addr[4]) | u32(addr[5]) << 8;
	if (tp->flags & MC_HASH_ONLY) {
		if (tp->chip_id == AX88140) {
			tulip_write(tp, CSR13, 0);
			tulip_write(tp, CSR14, low);
			tulip_write(tp, CSR13, 1);
			tulip_write(tp, CSR14, high);
		} else if (tp->flags & COMET_MAC_ADDR) {
			tulip_write(tp, TULIP_COMET_STATION0, low);
			tulip_write(tp, TULIP_COMET_STATION1, high);
			tulip_write(tp, TULIP_COMET_HASH0, 0);
			tulip_write(tp, TULIP_COMET_HASH1, 0);
			// The receive filter rewrites the registers only when the hash differs
			// from this copy, so the copy must say what they now hold.
			tp->mc_filter[0] = tp->mc_filter[1] = 0;
		}
	} else {
		irq_guard lock;
		tulip_setup_frame_station_only(dev);
	}

	tp->saved_if_port = dev->if_port;
	tp->csr6 = 0;
	tp->nwayset = 0;
	const unsigned long first_tick = tulip_media_up(dev);

	tulip_stop_rxtx(tp);
	__udelay(5);
	tulip_write(tp, CSR6, tp->csr6 | CSR6_TX_ON);
	const u32 mask = tulip_chip(tp).valid_intrs;
	tulip_write(tp, CSR5, mask);
	tulip_write(tp, CSR7, mask);
	tulip_dma_start(tp);
	tulip_write(tp, CSR2, 0);
	if (tulip_debug > 2)
		netdev_printk(KERN_DEBUG, dev, "Done tulip_up(), CSR0 %08x, CSR5 %08x CSR6 %08x\n",
			   tulip_read(tp, CSR0), tulip_read(tp, CSR5), tulip_read(tp, CSR6));

	mod_timer(&tp->timer, jiffies + first_tick);
	// The board's chip has its transceiver at address 0, and the carrier follows its link
	// from the start: a port without a cable comes up without one.
	if (tp->chip_id == ADM8668)
		tulip_link_carrier(dev, true);
	netif_start_queue(dev);
}

// Frames still on the transmit ring are given back as errors; dirty_tx stays. Device
// lock held.
void
tulip_tx_ring_drop_locked(net_device *dev)
{
	tulip_priv *tp = tulip_priv_of(dev);
	for (u32 i = tp->dirty_tx; i != tp->cur_tx; i++) {
		const unsigned slot = i % TX_RING_SIZE;
		if (tp->tx_ring[slot].status & DESC_OWNED) {
			dev->stats.tx_errors++;
			tp->tx_ring[slot].status = 0;
		}
		if (sk_buff *skb = tp->tx_buffers[slot].skb)
			__dev_kfree_skb_irq(skb, SKB_REASON_DROPPED);
		tp->tx_buffers[slot] = {};
	}
}

void
tulip_shutdown(net_device *dev)
{
	tulip_priv *tp = tulip_priv_of(dev);
	if (tulip_chip(tp).media_task)
		cancel_work_sync(&tp->media_work);
	napi_disable(&tp->napi);
	del_timer(&tp->timer);
	del_timer(&tp->oom_timer);
	del_timer(&tp->reap_timer);
	{
		irq_guard lock;
		tulip_write(tp, CSR7, 0);
		tulip_stop_rxtx(tp);
		(void)tulip_rx_refill(dev);
		tulip_tx_ring_drop_locked(dev);
		if (tulip_read(tp, CSR6) != CSR5_GONE)
			dev->stats.rx_missed_errors += tulip_read(tp, CSR8) & 0xffff;
	}
	setup_timer(&tp->timer, tulip_chip(tp).media_timer, reinterpret_cast<unsigned long>(dev));
	dev->if_port = tp->saved_if_port;
	// Nobody watches the link of a closed port.
	if (tp->chip_id == ADM8668)
		netif_carrier_off(dev);
}

} // namespace

void
tulip_dma_start(tulip_priv *tp)
{
	tulip_write(tp, CSR6, tp->csr6 | CSR6_RXTX);
	(void)tulip_read(tp, CSR6);
}

void
tulip_dma_restart(tulip_priv *tp)
{
	tulip_stop_rxtx(tp);
	__udelay(5);
	tulip_dma_start(tp);
}

int
tulip_rx_refill(net_device *dev)
{
	tulip_priv *tp = tulip_priv_of(dev);
	int refilled = 0;
	const u32 cur = tp->cur_rx;
	u32 dirty = tp->dirty_rx;
	for (; dirty != cur; dirty++) {
		const unsigned slot = dirty % RX_RING_SIZE;
		// A slot whose frame was copied out keeps its buffer: it only goes back.
		if (!tp->rx_buffers[slot].skb) {
			if (!tulip_rx_buffer_attach(tp, slot))
				break;
			refilled++;
		}
		tp->rx_ring[slot].status = DESC_OWNED;
	}
	tp->dirty_rx = dirty;
	if (tp->chip_id == LC82C168 && ((tulip_read(tp, CSR5) >> 17) & 7) == 4)
		tulip_write(tp, CSR2, 1);
	return refilled;
}

bool
tulip_setup_lost(tulip_priv *tp)
{
	return tulip_read(tp, CSR3) != tp->rx_ring_dma || tulip_read(tp, CSR4) != tp->tx_ring_dma;
}

// A controller that lost its registers also lost its place in both rings, so the rings
// start again from their first slots, as at open. The queue stays stopped and the poll
// disabled until it is all done.
void
tulip_reinit(net_device *dev)
{
	tulip_priv *tp = tulip_priv_of(dev);
	tulip_queue_stop(dev);
	napi_disable(&tp->napi);
	{
		irq_guard lock;
		tulip_write(tp, CSR7, 0);
		tulip_stop_rxtx(tp);
		tulip_tx_ring_drop_locked(dev);
		tulip_free_rings(tp);
		tulip_rings_link(tp);
		tulip_rx_ring_fill(tp);
		// Before the controller's interrupts are on: one that came first would find the
		// poll disabled and leave the receive causes masked for good.
		napi_enable(&tp->napi);
		tulip_up(dev);
		// The lock keeps the address lists still, as the core's own call has them.
		tulip_set_rx_mode(dev);
	}
	netif_wake_queue(dev);
}

int
tulip_open(net_device *dev)
{
	tulip_priv *tp = tulip_priv_of(dev);
	tulip_rings_link(tp);
	tulip_rx_ring_fill(tp);
	const int err = request_threaded_irq(unsigned(tp->irq), tulip_interrupt, nullptr,
					     IRQ_REQ_SHARED, dev->name, dev);
	if (err) {
		tulip_free_rings(tp);
		return err;
	}
	napi_enable(&tp->napi);
	tulip_up(dev);
	tulip_rx_store_open(tp);
	return 0;
}

int
tulip_close(net_device *dev)
{
	tulip_priv *tp = tulip_priv_of(dev);
	netif_stop_queue(dev);
	tulip_shutdown(dev);
	if (tulip_debug > 1)
		netdev_printk(KERN_DEBUG, dev, "Shutting down ethercard, status was %02x\n", tulip_read(tp, CSR5));
	free_irq(unsigned(tp->irq), dev);
	tulip_free_rings(tp);
	tulip_rx_store_close(tp);
	return 0;
}

} // namespace kernel

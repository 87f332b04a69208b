// Transmission: queueing a frame on the transmit ring, reclaiming finished slots, and the
// recovery of a transmitter that stopped taking frames.
//
// Completion interrupts are asked for sparingly: on the 16th frame in flight, once the ring
// is nearly full (which also stops the queue) and on the ring's last slot. So that a sender
// whose few frames never reach those marks is not left waiting on a quiet link, a frame
// queued without a completion interrupt arms the reap timer, which reclaims a tick later.
//
// Everything here runs under the device lock (interrupts off).
#include <asm/mm/dma_mapping.h>
#include <kernel/irq/irqflags.h>
#include <kernel/net/dev/dev_tx.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/printk/printk.h>
#include <kernel/time/jiffies.h>
#include <kernel/workqueue/work_queue.h>

#include "rx_store.h"
#include "tulip.h"

namespace kernel {

namespace {

constexpr u32 TX_ERROR_SUMMARY = 0x8000;
constexpr unsigned long REAP_DELAY = 1;

// The control word's flags for a frame queued with in_flight frames ahead of it.
u32
tulip_tx_flags(u32 in_flight, unsigned slot)
{
	if (slot == TX_RING_SIZE - 1)
		return TX_FRAME_IRQ | DESC_RING_WRAP;
	if (in_flight == TX_IRQ_MARK || in_flight >= TX_QUEUE_FULL)
		return TX_FRAME_IRQ;
	return TX_FRAME;
}

[[gnu::noinline, gnu::cold]] void
tulip_tx_error_count(net_device *dev, u32 status)
{
	const tulip_priv *tp = tulip_priv_of(dev);
	if (tulip_debug > 1)
		printk(KERN_DEBUG "Transmit error, Tx status %08x\n", status);
	net_device_stats &stats = dev->stats;
	stats.tx_errors++;
	if (status & 0x4104)
		stats.tx_aborted_errors++;
	if (status & 0x0c00)
		stats.tx_carrier_errors++;
	if (status & 0x0200)
		stats.tx_window_errors++;
	if (status & 0x0002)
		stats.tx_fifo_errors++;
	if ((status & 0x0080) && !tp->full_duplex)
		stats.tx_heartbeat_errors++;
}

} // namespace

int
tulip_transmit(sk_buff *skb, net_device *dev)
{
	tulip_priv *tp = tulip_priv_of(dev);
	// The cache work needs no lock, and done first it leaves few values to keep across
	// the call: the length is read again after it rather than kept.
	const dma_addr_t mapping = dma_map_single(tp->dmadev, skb->data, skb->len, DMA_TO_DEVICE);
	const unsigned len = skb->len;
	irq_guard lock;
	// Read once: the stores to the descriptor below would otherwise make the compiler
	// read them again.
	const u32 cur = tp->cur_tx;
	const u32 in_flight = cur - tp->dirty_tx;
	const unsigned slot = cur % TX_RING_SIZE;
	volatile tulip_desc *desc = &tp->tx_ring[slot];
	tp->tx_buffers[slot] = {skb, mapping};
	desc->buffer1 = mapping;
	const u32 flags = tulip_tx_flags(in_flight, slot);
	desc->length = len | flags;
	// The controller may take the descriptor the moment it owns it.
	__atomic_thread_fence(__ATOMIC_RELEASE);
	desc->status = DESC_OWNED;
	tp->cur_tx = cur + 1;
	tulip_write(tp, CSR1, 0);
	// Still under the lock, so no reclaim can wake the queue before it stops; after the
	// descriptor's writes, which then need no values kept across the call.
	if (in_flight >= TX_QUEUE_FULL)
		tulip_queue_stop(dev);
	if (!(flags & TX_DESC_IRQ) && !timer_pending(&tp->reap_timer))
		mod_timer(&tp->reap_timer, jiffies + REAP_DELAY);
	return 0;
}

unsigned
tulip_tx_reclaim_locked(net_device *dev)
{
	tulip_priv *tp = tulip_priv_of(dev);
	unsigned reclaimed = 0, failed = 0;
	// The counts of the frames sent, added to the device's once after the walk; the
	// packets are the frames reclaimed less the failed ones.
	unsigned long bytes = 0, collisions = 0;
	// The sent buffers go to the transmit softirq together once the walk is done.
	skb_irq_free_batch sent;
	const u32 cur = tp->cur_tx;
	u32 dirty = tp->dirty_tx;
	// Held apart: the call for each frame would otherwise make the ring's address read again.
	const volatile tulip_desc *const ring = tp->tx_ring;
	tulip_buffer *const buffers = tp->tx_buffers;
	for (; dirty != cur; dirty++) {
		const unsigned slot = dirty % TX_RING_SIZE;
		const u32 status = ring[slot].status;
		if (status & DESC_OWNED)
			break;
		tulip_buffer &buffer = buffers[slot];
		// A setup frame or a dummy descriptor: nothing to free or count.
		if (!buffer.skb) {
			buffer = {};
			continue;
		}
		if (status & TX_ERROR_SUMMARY) [[unlikely]] {
			tulip_tx_error_count(dev, status);
			failed++;
		} else {
			bytes += buffer.skb->len;
			collisions += (status >> 3) & 15;
		}
		if (!tulip_rx_store_keep(buffer.skb))
			skb_irq_free_batch_add(sent, buffer.skb, SKB_REASON_CONSUMED);
		buffer = {};
		reclaimed++;
	}
	skb_irq_free_batch_flush(sent);
	dev->stats.tx_packets += reclaimed - failed;
	dev->stats.tx_bytes += bytes;
	dev->stats.collisions += collisions;
	if (tp->cur_tx - dirty > TX_RING_SIZE) {
		printk(KERN_ERR "Out-of-sync dirty pointer, %d vs. %d\n", int(dirty),
		       int(tp->cur_tx));
		dirty += TX_RING_SIZE;
	}
	// Waking a queue the driver did not stop changes nothing: only a stopped one pays
	// for the wake's atomic operation.
	if (tp->cur_tx - dirty < TX_QUEUE_FULL &&
	    (netdev_get_tx_queue(dev, 0)->state & __QUEUE_STATE_DRV_XOFF))
		netif_wake_queue(dev);
	tp->dirty_tx = dirty;
	return reclaimed;
}

void
tulip_reap_timer(unsigned long data)
{
	auto *dev = reinterpret_cast<net_device *>(data);
	tulip_priv *tp = tulip_priv_of(dev);
	irq_guard lock;
	(void)tulip_tx_reclaim_locked(dev);
	if (tp->dirty_tx != tp->cur_tx && netif_running(dev))
		mod_timer(&tp->reap_timer, jiffies + REAP_DELAY);
}

void
tulip_tx_recover_locked(net_device *dev)
{
	tulip_priv *tp = tulip_priv_of(dev);
	tulip_dma_restart(tp);
	tulip_write(tp, CSR1, 0);
	dev->stats.tx_errors++;
}

void
tulip_tx_timeout(net_device *dev)
{
	tulip_priv *tp = tulip_priv_of(dev);
	bool reset_pending = false;
	{
		irq_guard lock;
		const u32 id = tp->chip_id;
		bool recover = true;
		if (tulip_media_cap[dev->if_port] & MEDIA_IS_MII) {
			if (tulip_debug > 1)
				netdev_warn(dev, "Transmit timeout using MII device\n");
		} else if ((id == DC21140 || id == DC21143 || id == MX98713 || id == COMPEX9881) &&
			   tulip_chip(tp).media_task) {
			netdev_warn(dev, "21140 transmit timed out, status %08x, SIA %08x %08x %08x "
					 "%08x, resetting...\n", tulip_read(tp, CSR5),
				    tulip_read(tp, CSR12), tulip_read(tp, CSR13),
				    tulip_read(tp, CSR14), tulip_read(tp, CSR15));
			tp->timeout_recovery = 1;
			schedule_work(&tp->media_work);
			recover = false;
		} else if (id == PNIC2) {
			netdev_warn(dev, "PNIC2 transmit timed out, status %08x, CSR6/7 %08x / %08x "
					 "CSR12 %08x, resetting...\n", tulip_read(tp, CSR5),
				    tulip_read(tp, CSR6), tulip_read(tp, CSR7), tulip_read(tp, CSR12));
		} else {
			const u32 csr5 = tulip_read(tp, CSR5);
			netdev_warn(dev, "Transmit timed out, status %08x, CSR12 %08x, resetting...\n",
				    csr5, tulip_read(tp, CSR12));
			dev->if_port = 0;
			// Restarting the transmitter cannot help a controller that is gone or
			// forgot its rings; the media work sets it up again (or says why not).
			if (id == ADM8668 && (csr5 == CSR5_GONE || tulip_setup_lost(tp))) {
				schedule_work(&tp->media_work);
				recover = false;
				reset_pending = true;
			}
		}
		if (recover)
			tulip_tx_recover_locked(dev);
	}
	netdev_get_tx_queue(dev, 0)->trans_start = jiffies;
	dev->trans_start = jiffies;
	// The ring is still full until the reset has emptied it.
	if (!reset_pending)
		netif_wake_queue(dev);
}

} // namespace kernel

// The receive filter. Hash-only chips (the board's) take a 64-bit multicast hash in
// registers; the others take a setup frame on the transmit ring: up to 14 addresses
// perfectly, more through a 512-bit hash. Promiscuous and all-multicast are CSR6 bits.
//
// Runs with the device's address lists stable; CSR6 and the transmit ring change under the
// device lock.
#include <asm/mm/dma_mapping.h>
#include <kernel/irq/irqflags.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/printk/printk.h>
#include <lib/digest/crc32.h>
#include <lib/list.h>
#include <uapi/net/if.h>
#include <uapi/net/if_ether.h>

#include "tulip.h"

namespace kernel {

namespace {

constexpr unsigned MULTICAST_FILTER_LIMIT = 1000;
constexpr int HASH_REGISTER_LIMIT = 64;
constexpr int PERFECT_LIMIT = 14;
constexpr u32 SETUP_PERFECT = TX_DESC_SETUP | TULIP_SETUP_FRAME_SIZE;		// 0x080000C0
constexpr u32 SETUP_HASH = SETUP_PERFECT | TX_DESC_HASH_SETUP;			// 0x084000C0
constexpr unsigned SETUP_ENTRY_WORDS = 6;	// three address words, each stored twice
constexpr unsigned SETUP_HASH_STATION = 156 / 2;

u32
address_crc(const u8 *addr)
{
	return crc32_le(0xffffffff, addr, ETH_ALEN);
}

u16
address_word(const u8 *addr, unsigned i)
{
	return u16(addr[2 * i] | addr[2 * i + 1] << 8);
}

// Writes an address's three words, each twice, from *at on.
u16 *
setup_address_put(u16 *at, const u8 *addr)
{
	for (unsigned i = 0; i < 3; i++) {
		*at++ = address_word(addr, i);
		*at++ = address_word(addr, i);
	}
	return at;
}

u16 *
setup_frame_perfect(tulip_priv *tp, net_device *dev)
{
	u16 *at = tp->setup_frame;
	netdev_hw_addr *ha;
	list_for_each_entry(ha, &dev->mc.list, list)
		at = setup_address_put(at, ha->addr);
	u16 *station = tp->setup_frame + 15 * SETUP_ENTRY_WORDS;
	while (at < station)
		*at++ = 0xffff;
	setup_address_put(station, dev->dev_addr);
	return tp->setup_frame;
}

void
setup_frame_hash(tulip_priv *tp, net_device *dev)
{
	u16 table[32] = {};
	table[255 >> 4] |= u16(1u << (255 & 15));	// broadcast
	netdev_hw_addr *ha;
	list_for_each_entry(ha, &dev->mc.list, list) {
		const unsigned index = address_crc(ha->addr) & 0x1ff;
		table[index >> 4] |= u16(1u << (index & 15));
	}
	for (unsigned i = 0; i < 32; i++)
		tp->setup_frame[2 * i] = tp->setup_frame[2 * i + 1] = table[i];
	setup_address_put(tp->setup_frame + SETUP_HASH_STATION, dev->dev_addr);
}

// Queues the setup frame at cur_tx with control, behind a dummy descriptor unless it
// lands on slot 0. Device lock held.
void
setup_frame_queue_locked(net_device *dev, u32 control)
{
	tulip_priv *tp = tulip_priv_of(dev);
	unsigned slot = tp->cur_tx++ % TX_RING_SIZE;
	int dummy = -1;
	if (slot != 0) {
		tp->tx_buffers[slot] = {};
		tp->tx_ring[slot].length = slot == TX_RING_SIZE - 1 ? DESC_RING_WRAP : 0;
		tp->tx_ring[slot].buffer1 = 0;
		dummy = int(slot);
		slot = tp->cur_tx++ % TX_RING_SIZE;
	}
	const dma_addr_t mapping = dma_map_single(tp->dmadev, tp->setup_frame,
						  TULIP_SETUP_FRAME_SIZE, DMA_TO_DEVICE);
	tp->tx_buffers[slot] = {nullptr, mapping};
	if (slot == TX_RING_SIZE - 1)
		control |= DESC_RING_WRAP;
	tp->tx_ring[slot].length = control;
	tp->tx_ring[slot].buffer1 = mapping;
	__atomic_thread_fence(__ATOMIC_RELEASE);
	tp->tx_ring[slot].status = DESC_OWNED;
	if (dummy >= 0)
		tp->tx_ring[dummy].status = DESC_OWNED;
	if (tp->cur_tx - tp->dirty_tx >= TX_QUEUE_FULL)
		tulip_queue_stop(dev);
	tulip_write(tp, CSR1, 0);
}

// The 64-bit hash of the hash-only chips: a multicast bit per address.
void
hash_registers_update(tulip_priv *tp, net_device *dev)
{
	u32 filter[2] = {};
	netdev_hw_addr *ha;
	list_for_each_entry(ha, &dev->mc.list, list) {
		const u32 crc = address_crc(ha->addr);
		const u32 reversed = __builtin_bitreverse32(crc);
		const unsigned bit = (tp->flags & COMET_MAC_ADDR) ? crc & 0x3f : reversed >> 26;
		filter[bit >> 5] |= 1u << (bit & 31);
		if (tulip_debug > 2)
			printk(KERN_INFO "Added filter for %pM  %08x bit %d\n", ha->addr, reversed,
			       int(bit));
	}
	if (filter[0] == tp->mc_filter[0] && filter[1] == tp->mc_filter[1])
		return;
	if (tp->flags & IS_ASIX) {
		tulip_write(tp, CSR13, 2);
		tulip_write(tp, CSR14, filter[0]);
		tulip_write(tp, CSR13, 3);
		tulip_write(tp, CSR14, filter[1]);
	} else if (tp->flags & COMET_MAC_ADDR) {
		tulip_write(tp, TULIP_COMET_HASH0, filter[0]);
		tulip_write(tp, TULIP_COMET_HASH1, filter[1]);
	}
	tp->mc_filter[0] = filter[0];
	tp->mc_filter[1] = filter[1];
}

} // namespace

void
tulip_setup_frame_station_only(net_device *dev)
{
	tulip_priv *tp = tulip_priv_of(dev);
	u16 *station = tp->setup_frame + 15 * SETUP_ENTRY_WORDS;
	for (u16 *at = tp->setup_frame; at < station; at++)
		*at = 0xffff;
	setup_address_put(station, dev->dev_addr);
	const unsigned slot = tp->cur_tx++ % TX_RING_SIZE;
	const dma_addr_t mapping = dma_map_single(tp->dmadev, tp->setup_frame,
						  TULIP_SETUP_FRAME_SIZE, DMA_TO_DEVICE);
	tp->tx_buffers[slot] = {nullptr, mapping};
	tp->tx_ring[slot].length = SETUP_PERFECT;
	tp->tx_ring[slot].buffer1 = mapping;
	tp->tx_ring[slot].status = DESC_OWNED;
}

void
tulip_set_rx_mode(net_device *dev)
{
	tulip_priv *tp = tulip_priv_of(dev);
	irq_guard lock;
	u32 csr6 = tulip_read(tp, CSR6) & ~CSR6_FILTER_BITS;
	u32 bits = 0;
	const int count = dev->mc.count;
	tp->csr6 &= ~CSR6_FILTER_BITS;
	if (dev->flags & IFF_PROMISC) {
		bits = CSR6_PASS_MULTICAST | CSR6_PROMISC;
	} else if (count > int(MULTICAST_FILTER_LIMIT) || (dev->flags & IFF_ALLMULTI)) {
		bits = CSR6_PASS_MULTICAST;
	} else if (tp->flags & MC_HASH_ONLY) {
		if (count > HASH_REGISTER_LIMIT)
			bits = CSR6_PASS_MULTICAST;
		else
			hash_registers_update(tp, dev);
	} else if (tp->cur_tx - tp->dirty_tx <= TX_QUEUE_FULL) {
		u32 control = SETUP_PERFECT;
		if (count > PERFECT_LIMIT) {
			setup_frame_hash(tp, dev);
			control = SETUP_HASH;
		} else {
			setup_frame_perfect(tp, dev);
		}
		setup_frame_queue_locked(dev, control);
	}
	tp->csr6 |= bits;
	csr6 |= bits;
	// The board's chip runs full duplex; the image keeps the bit clear.
	if (tp->chip_id == ADM8668)
		csr6 |= CSR6_FULL_DUPLEX;
	tulip_write(tp, CSR6, csr6);
}

} // namespace kernel

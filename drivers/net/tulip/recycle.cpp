// The driver's store of sent receive buffers. A frame the poll copied out of the ring
// (below the copy-break) and that then left through one of the controllers, unshared and
// holding nothing, comes back to the transmit reclaim as a buffer a new copy could use:
// a head around a fragment of a page block, as __netdev_alloc_skb hands out. Kept here,
// instead of freed, it saves the next copy its allocation and the reclaim its free; the
// poll renews it to a fresh head first. So a router forwarding between the two ports
// allocates and frees nothing per frame once the store has filled.
//
// Both controllers share the store: the frames one receives leave through the other. It
// holds a few buffers at most (they stay allocated, and counted as such, while kept) and
// is emptied when a port closes.
//
// Locks: a ring of slots with free-running in and out counts, one filler and one taker.
// The reclaim fills it with interrupts off (hard interrupt, or the reap timer's section);
// the poll takes from it in the receive softirq with interrupts on, so a reclaim may come
// between any two of its steps: a slot is read before the out count that frees it is
// stored, and a slot is written before the in count that offers it. Emptying it (a port
// closes) holds interrupts off, which keeps both out.
#include <kernel/irq/irqflags.h>
#include <kernel/net/netdevice.h>
#include <kernel/net/skbuff.h>

#include "tulip.h"

namespace kernel {

sk_buff *tulip_recycled[TULIP_RECYCLE_MAX];
unsigned tulip_recycled_in, tulip_recycled_out;

namespace {

// Whether a sent buffer is a receive buffer nobody else holds or looks at: its head and
// area are the caller's alone, it is linear, and it holds no route, owner or record of a
// later layer, so that renewing it puts nothing (and can run in the poll). Every reason
// to decline goes into one word: one branch for the usual buffer.
bool
tulip_recycle_fits(const sk_buff *skb)
{
	const skb_shared_block *shinfo = skb_shinfo(skb);
	const uintptr_t declined =
		static_cast<u32>(atomic_read(&skb->refs) ^ 1) | skb->fclone_state |
		skb->from_reserves | skb->data_shared | skb->data_len |
		reinterpret_cast<uintptr_t>(skb->sock) | skb->dst_ref |
		reinterpret_cast<uintptr_t>(skb->owner_release) |
		reinterpret_cast<uintptr_t>(skb->ipsec_path) |
		reinterpret_cast<uintptr_t>(skb->conntrack_ref) |
		reinterpret_cast<uintptr_t>(skb->bridge_nf_info) | shinfo->frag_count |
		reinterpret_cast<uintptr_t>(shinfo->frag_chain) |
		(shinfo->tx_marks & SKB_TX_ZEROCOPY) |
		reinterpret_cast<uintptr_t>(shinfo->zerocopy_record);
	return !declined;
}

} // namespace

bool
tulip_recycle_keep_checked(sk_buff *skb)
{
	if (!tulip_recycle_fits(skb))
		return false;
	const unsigned in = tulip_recycled_in;
	tulip_recycled[in % TULIP_RECYCLE_MAX] = skb;
	__atomic_signal_fence(__ATOMIC_RELEASE);
	__atomic_store_n(&tulip_recycled_in, in + 1, __ATOMIC_RELAXED);
	return true;
}

sk_buff *
tulip_recycle_take_checked(net_device *dev, unsigned length, unsigned out)
{
	__atomic_signal_fence(__ATOMIC_ACQUIRE);
	sk_buff *skb = tulip_recycled[out % TULIP_RECYCLE_MAX];
	// The oldest one only: the buffers of one stream of frames are alike, and a frame
	// too long for it takes a new buffer.
	if (unsigned(skb->end - skb->head) < NET_SKB_PAD + length)
		return nullptr;
	__atomic_signal_fence(__ATOMIC_RELEASE);
	__atomic_store_n(&tulip_recycled_out, out + 1, __ATOMIC_RELAXED);
	skb_renew_for_send(skb);
	skb->data = skb->tail = skb->head + NET_SKB_PAD;
	skb->len = 0;
	skb->dev = dev;
	return skb;
}

void
tulip_recycle_drain()
{
	sk_buff *kept[TULIP_RECYCLE_MAX];
	unsigned count = 0;
	{
		irq_guard irqs_off;
		for (unsigned out = tulip_recycled_out; out != tulip_recycled_in; out++)
			kept[count++] = tulip_recycled[out % TULIP_RECYCLE_MAX];
		tulip_recycled_out = tulip_recycled_in;
	}
	for (unsigned i = 0; i < count; i++)
		consume_skb(kept[i]);
}

} // namespace kernel

// The store of sent receive copies, in line for the transmit reclaim that fills it and
// the poll that takes from it. A frame the poll copied out of the ring and that then left
// through one of the controllers, unshared and holding nothing, comes back to the reclaim
// as a buffer a new copy could use: a head around a fragment of a page block, as
// __netdev_alloc_skb hands out. Kept instead of freed, it saves the next copy its
// allocation and the reclaim its free; the poll renews it to a fresh head first. So a
// router forwarding between the ports allocates and frees nothing per frame once the
// store has filled.
//
// Each port has its own store, and only that port's poll takes from it: the reclaim puts
// a buffer into the store of the port it arrived on (its arrival_ifindex), so a buffer
// that came in on eth0 and left through eth1 serves eth0's next copy, and no other port
// can take it. A buffer that arrived on no open port is freed as before. The ports whose
// stores take buffers are listed in tulip_rx_store_ports while they are open.
//
// Locks: a store is a ring with one filler at a time and one taker. Every reclaim runs
// with interrupts off (hard interrupt, or the reap timer's section); the poll takes in the
// receive softirq with interrupts on, so a reclaim may come between any two of its steps:
// a slot is read before the out count that frees it is stored, and a slot is written
// before the in count that offers it. Opening and closing a port change the list and
// empty its store with interrupts off, which keeps the reclaims out; the port's poll is
// disabled by then.
#pragma once

#include <kernel/net/dev/netdevice.h>
#include <kernel/net/core/skb_owner.h>
#include <kernel/net/core/skbuff.h>

#include "tulip.h"

namespace kernel {

// An open port's store, found by the index of the device a buffer arrived on: in the entry
// of that index modulo the list's length, so that the lookup is one compare. ifindex 0 (no
// device has it) marks a free entry.
struct tulip_rx_store_port {
	int ifindex;
	tulip_rx_store *store;
};
constexpr unsigned TULIP_RX_STORE_PORTS = 4;
extern tulip_rx_store_port tulip_rx_store_ports[TULIP_RX_STORE_PORTS];

constexpr unsigned
tulip_rx_store_entry(int ifindex)
{
	return unsigned(ifindex) % TULIP_RX_STORE_PORTS;
}

// What declines a sent buffer for the store but its owner: whether its head and area are
// the caller's alone, it is linear, and it holds no route or record of a later layer, so
// that renewing it puts nothing (and can run in the poll). Every reason goes into one
// word. The zero-copy record means something only with its mark: a new area leaves
// whatever the memory held there.
[[gnu::always_inline]] inline uintptr_t
tulip_rx_store_declined_but_owner(const sk_buff *skb)
{
	const skb_shared_block *shinfo = skb_shinfo(skb);
	return static_cast<u32>(atomic_read(&skb->refs) ^ 1) | skb->fclone_state |
	       skb->from_reserves | skb->data_shared | skb->data_len | skb->dst_ref |
	       reinterpret_cast<uintptr_t>(skb->ipsec_path) |
	       reinterpret_cast<uintptr_t>(skb->conntrack_ref) |
	       reinterpret_cast<uintptr_t>(skb->bridge_nf_info) | shinfo->frag_count |
	       reinterpret_cast<uintptr_t>(shinfo->frag_chain) | (shinfo->tx_marks & SKB_TX_ZEROCOPY);
}

// Orders a slot's access against the count that hands it over, for the compiler alone:
// filler and taker share the one processor (a reclaim interrupts the poll, never runs
// beside it), so no memory barrier is needed, and a fence, even a signal fence, becomes a
// sync on this target.
[[gnu::always_inline]] inline void
tulip_rx_store_order()
{
	__asm__ volatile("" ::: "memory");
}

// The store of the open port the buffer arrived on, or null.
[[gnu::always_inline]] inline tulip_rx_store *
tulip_rx_store_of(const sk_buff *skb)
{
	const int ifindex = skb->arrival_ifindex;
	const tulip_rx_store_port &port = tulip_rx_store_ports[tulip_rx_store_entry(ifindex)];
	return port.ifindex == ifindex ? port.store : nullptr;
}

// Puts skb into the store when it has room: whether it had.
[[gnu::always_inline]] inline bool
tulip_rx_store_put(tulip_rx_store *store, sk_buff *skb)
{
	const u32 in = store->in;
	if (in - store->out >= TULIP_RX_STORE_SLOTS)
		return false;
	store->kept[in % TULIP_RX_STORE_SLOTS] = skb;
	tulip_rx_store_order();
	__atomic_store_n(&store->in, in + 1, __ATOMIC_RELAXED);
	return true;
}

// The keep of a buffer that something declined (declined: what but its owner) or that has
// an owner: a reply sent in its request's buffer is its sock's, and fits once that
// owner's release, done here as the free would do it, leaves it with none. The room is
// looked at first, since a released owner is released for good. Out of line, so that the
// usual buffer's test stays one branch.
[[gnu::noinline]] inline bool
tulip_rx_store_keep_owned(tulip_rx_store *store, sk_buff *skb, uintptr_t declined)
{
	if (declined || store->in - store->out >= TULIP_RX_STORE_SLOTS ||
	    !skb_owner_release_irqs_off(skb))
		return false;
	return tulip_rx_store_put(store, skb);
}

[[gnu::noinline]] inline bool
tulip_rx_store_keep_checked(sk_buff *skb)
{
	tulip_rx_store *store = tulip_rx_store_of(skb);
	if (!store)
		return false;
	const uintptr_t declined = tulip_rx_store_declined_but_owner(skb);
	if (declined | reinterpret_cast<uintptr_t>(skb->sock) |
	    reinterpret_cast<uintptr_t>(skb->owner_release)) [[unlikely]]
		return tulip_rx_store_keep_owned(store, skb, declined);
	return tulip_rx_store_put(store, skb);
}

// Keeps a reclaimed buffer for a later receive copy of the port it arrived on: true when
// kept (the caller frees it otherwise). Only a head around a page fragment, as the copies
// get: the test in line costs the other frames one load. Interrupts off.
[[gnu::always_inline]] inline bool
tulip_rx_store_keep(sk_buff *skb)
{
	return skb->head_in_page && tulip_rx_store_keep_checked(skb);
}

[[gnu::noinline]] inline sk_buff *
tulip_rx_store_take_checked(tulip_rx_store *store, net_device *dev, unsigned length, u32 out)
{
	tulip_rx_store_order();
	sk_buff *skb = store->kept[out % TULIP_RX_STORE_SLOTS];
	// The oldest one only: the buffers of one stream of frames are alike, and a frame
	// too long for it takes a new buffer.
	if (unsigned(skb->end - skb->head) < NET_SKB_PAD + length)
		return nullptr;
	tulip_rx_store_order();
	__atomic_store_n(&store->out, out + 1, __ATOMIC_RELAXED);
	return skb_renew_for_receive(skb, dev);
}

// A kept buffer of the port's store renewed as a fresh receive buffer of dev with room for
// length bytes behind NET_SKB_PAD, or null (none kept, or the oldest too small). The
// port's poll alone.
[[gnu::always_inline]] inline sk_buff *
tulip_rx_store_take(tulip_rx_store *store, net_device *dev, unsigned length)
{
	const u32 out = store->out;
	if (__atomic_load_n(&store->in, __ATOMIC_RELAXED) == out)
		return nullptr;
	return tulip_rx_store_take_checked(store, dev, length, out);
}

} // namespace kernel

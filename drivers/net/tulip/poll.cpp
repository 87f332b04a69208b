// NAPI receive: filled descriptors become socket buffers for the receive path. A frame
// below the copy-break is copied into a new buffer two bytes in (which aligns the network
// header; an IP frame's copy also sums it for the checksums above) and its ring buffer
// stays; a longer one goes up in its ring buffer, which the refill replaces. A copy's buffer
// is a sent copy of this port's store when one is kept (rx_store.h). When buffers
// cannot be had the out-of-memory timer polls again a tick later, with the receive
// interrupts still masked.
//
// The receive ring and cur_rx/dirty_rx belong to the poll (NET_RX softirq).
#include <asm/csum_copy.h>
#include <asm/mm/dma_mapping.h>
#include <kernel/net/dev/dev_rx.h>
#include <kernel/net/dev/etherdevice.h>
#include <kernel/net/dev/napi.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/printk/printk.h>
#include <kernel/time/jiffies.h>
#include <lib/string.h>

#include "rx_store.h"
#include "tulip.h"

namespace kernel {

namespace {

// Bits that must read first-and-last descriptor and nothing else for a good frame: the
// error bits, FIFO overflow among them, and the length's overflow bits.
constexpr u32 RX_GOOD_MASK = 0x38004b53;
constexpr u32 RX_WHOLE_MASK = 0x38000310;
constexpr u32 RX_WHOLE_FRAME = 0x0300;
constexpr u32 RX_RUNT = 0x0800, RX_FRAMING = 0x0004, RX_CRC = 0x0002, RX_FIFO = 0x0001;
constexpr int RX_MIN_FRAME = 14;	// an Ethernet header
constexpr int RX_FIRST_COPIED = RX_MIN_FRAME + 1;	// the shortest the poll's loop copies
constexpr unsigned RX_REFILL_MARK = RX_RING_SIZE / 4;
// A copy's buffer: two bytes that align the network header and room for the last word.
constexpr unsigned RX_COPY_SLACK = 2 + 3;

[[gnu::noinline, gnu::cold]] void
tulip_rx_error_count(net_device *dev, u32 status, int length)
{
	net_device_stats &stats = dev->stats;
	if ((status & RX_WHOLE_MASK) != RX_WHOLE_FRAME) {
		if ((status & 0xffff) != 0x7fff) {
			if (tulip_debug > 1)
				printk(KERN_WARNING "Oversized Ethernet frame spanned multiple "
						    "buffers, status %08x!\n", status);
			stats.rx_length_errors++;
		}
		return;
	}
	if (tulip_debug > 2)
		printk(KERN_DEBUG "Receive error, Rx status %08x\n", status);
	stats.rx_errors++;
	if (length > int(TULIP_MAX_FRAME) || length < RX_MIN_FRAME || (status & RX_RUNT))
		stats.rx_length_errors++;
	if (status & RX_FRAMING)
		stats.rx_frame_errors++;
	if (status & RX_CRC)
		stats.rx_crc_errors++;
	if (status & RX_FIFO)
		stats.rx_fifo_errors++;
}

// Copies a frame into a buffer whose data starts two bytes past a word boundary from a ring
// buffer that starts on one. Moving whole words from the boundary before the frame keeps
// the stores aligned; the loads take the two bytes before the ring buffer's data (its
// headroom) along. Up to three bytes past the frame are written: the buffer has them.
// Out of line, as the memcpy of the other alignments: in line, the copy's registers made
// the poll keep its own on the stack for the summed copy too.
[[gnu::noinline]] void
rx_copy_shifted(u8 *to, const u8 *from, unsigned length)
{
	struct [[gnu::packed, gnu::may_alias]] unaligned_word {
		u32 value;
	};
	// A typedef: clang ignores may_alias on an alias declaration.
	typedef u32 aligned_word __attribute__((may_alias));
	aligned_word *d = reinterpret_cast<aligned_word *>(to - 2);
	auto *s = reinterpret_cast<const unaligned_word *>(from - 2);
	unsigned words = (length + 2 + 3) / 4;
	// Eight words a round: half the loop steps per word of a four-word round.
	for (; words >= 8; words -= 8, d += 8, s += 8) {
		const u32 a = s[0].value, b = s[1].value, c = s[2].value, e = s[3].value;
		const u32 f = s[4].value, g = s[5].value, h = s[6].value, i = s[7].value;
		d[0] = a, d[1] = b, d[2] = c, d[3] = e, d[4] = f, d[5] = g, d[6] = h, d[7] = i;
	}
	for (; words; words--)
		*d++ = (s++)->value;
}

// IPv4 and IPv6 frames without a tag: their sum covers exactly the network packet. The
// frame starts on a word boundary, so its type is one halfword load.
bool
rx_summed_type(const u8 *frame)
{
	// The type as it lies in memory, so that the constants are swapped, not the load.
	u16 wire;
	memcpy(&wire, static_cast<const u8 *>(__builtin_assume_aligned(frame, 4)) + 12,
	       sizeof wire);
	return wire == u16(ETH_P_IP >> 8 | (ETH_P_IP & 0xff) << 8) ||
	       wire == u16(ETH_P_IPV6 >> 8 | (ETH_P_IPV6 & 0xff) << 8);
}

[[gnu::noinline, gnu::cold]] void
tulip_rx_address_fault(const tulip_priv *tp, unsigned slot, const sk_buff *skb)
{
	printk(KERN_ERR "Internal fault: The skbuff addresses do not match in tulip_rx: %08x vs. "
			"%08llx %p / %p\n", tp->rx_ring[slot].buffer1,
	       static_cast<unsigned long long>(tp->rx_buffers[slot].mapping), skb->head, skb->data);
}

[[gnu::noinline, gnu::cold]] void
tulip_debug_rx_entry(unsigned slot, u32 status)
{
	printk(KERN_DEBUG "In tulip_rx(), entry %d %08x\n", slot, status);
}

// The copy of a frame below the copy-break: into copy, two bytes in, summed when it is an
// IP frame (what follows the Ethernet header: the one's-complement partial sum the layers
// above check their checksums against, so that they need no second pass over the bytes)
// and both buffers sit as the word copies need. packet: the frame holds more than its
// link header.
[[gnu::always_inline]] inline void
tulip_rx_copy(sk_buff *copy, const u8 *from, unsigned length, bool packet)
{
	// The window set at once: the buffer was asked for with room for the two bytes and
	// the frame, so the checks of a reserve and a put would only repeat that.
	u8 *to = copy->data + 2;
	copy->data = to;
	copy->tail = to + length;
	copy->len = length;
	// Both alignments in one test: to two bytes past a word boundary, from on one.
	const bool shifted = !(((uintptr_t(to) ^ 2) | uintptr_t(from)) & 3);
	if (shifted && packet && rx_summed_type(from)) {
		copy->csum = csum_copy_frame_shifted(to, from, length);
		copy->ip_summed = CSUM_COMPLETE;
		copy->csum_by_software = 1;
	} else if (shifted) {
		rx_copy_shifted(to, from, length);
	} else {
		memcpy(to, from, length);
	}
}

// A good frame goes up in its ring buffer, which the refill replaces: a frame at or above
// the copy-break, or one whose copy found no buffer. The slot from the ring index, so that
// the loop need not keep it.
[[gnu::noinline]] void
tulip_rx_pass_up(tulip_priv *tp, u32 cur, unsigned length)
{
	const unsigned slot = cur % RX_RING_SIZE;
	tulip_buffer &buffer = tp->rx_buffers[slot];
	sk_buff *skb = buffer.skb;
	skb_put(skb, length);
	if (buffer.mapping != tp->rx_ring[slot].buffer1) [[unlikely]]
		tulip_rx_address_fault(tp, slot, skb);
	buffer = {};
	skb->protocol = eth_type_trans(skb, tp->dev);
	netif_receive_skb(skb);
}

// The processor may hold lines of the buffer from the frame it copied out before.
[[gnu::always_inline]] inline void
tulip_rx_sync(tulip_priv *tp, const tulip_buffer &buffer, unsigned length)
{
	dma_sync_single_for_cpu(tp->dmadev, buffer.mapping, length, DMA_FROM_DEVICE);
}

// What the poll needs only now and then, kept out of the registers its loop holds.
struct tulip_rx_poll {
	u32 first;		// cur_rx at the start: the descriptors taken are cur less first
	u32 budget_stop;	// the descriptor that spends the budget: counted, but not taken
	u32 next_stop;		// the next index the loop stops at, as tulip_rx_at_stop set it
	int debug;		// tulip_debug and the working "tulip.rx_copybreak", read once a
	int copybreak;		// poll: neither changes while the system runs
	u32 copy_span;		// the lengths the loop copies, from RX_FIRST_COPIED on: a good
				// frame is when unsigned(length - RX_FIRST_COPIED) is below it
	int bad;		// the bad descriptors taken
};

// A good frame below the copy-break goes up in a copy, its ring buffer left in the slot; a
// frame whose copy finds no buffer goes up in its ring buffer. packet: as tulip_rx_copy's.
[[gnu::always_inline]] inline void
tulip_rx_copy_up(tulip_priv *tp, u32 cur, unsigned length, bool packet)
{
	// The ring buffer's data read before the calls: the one value of the slot the copy
	// needs after them.
	const tulip_buffer &buffer = tp->rx_buffers[cur % RX_RING_SIZE];
	const u8 *const from = buffer.skb->data;
	tulip_rx_sync(tp, buffer, length);
	sk_buff *skb = tulip_rx_store_take(&tp->rx_store, tp->dev, length + RX_COPY_SLACK);
	if (!skb) [[unlikely]]
		skb = __netdev_alloc_skb(tp->dev, length + RX_COPY_SLACK, GFP_ATOMIC);
	if (skb) [[likely]] {
		tulip_rx_copy(skb, from, length, packet);
		skb->protocol = eth_type_trans(skb, tp->dev);
		netif_receive_skb(skb);
	} else {
		tulip_rx_pass_up(tp, cur, length);
	}
}

// The frames the loop does not take: bad ones counted, good ones copied up when below the
// copy-break (a bare header, which the loop leaves here so that its copies all carry a
// network packet) and sent up in their ring buffers otherwise. The bytes sent up.
[[gnu::noinline]] unsigned
tulip_rx_uncopied(tulip_priv *tp, tulip_rx_poll &poll, u32 cur, u32 status, int length)
{
	if ((status & RX_GOOD_MASK) == RX_WHOLE_FRAME &&
	    unsigned(length - RX_MIN_FRAME) <= TULIP_MAX_FRAME - RX_MIN_FRAME) {
		if (length < poll.copybreak) {
			tulip_rx_copy_up(tp, cur, unsigned(length), length > int(ETH_HLEN));
		} else {
			tulip_rx_sync(tp, tp->rx_buffers[cur % RX_RING_SIZE], unsigned(length));
			tulip_rx_pass_up(tp, cur, unsigned(length));
		}
		return unsigned(length);
	}
	tulip_rx_error_count(tp->dev, status, length);
	poll.bad++;
	return 0;
}

void
tulip_rx_count(net_device *dev, unsigned long packets, unsigned long bytes)
{
	dev->stats.rx_packets += packets;
	dev->stats.rx_bytes += bytes;
}

// The refill in line for the common case: slots whose frames were copied out kept their
// buffers and only go back to the controller. A slot without one, and the chip that needs
// a poll demand after a refill, take the general refill.
void
tulip_rx_give_back(net_device *dev, tulip_priv *tp)
{
	const u32 cur = tp->cur_rx;
	u32 dirty = tp->dirty_rx;
	// Held apart: each descriptor store would otherwise make the ring's address read again.
	volatile tulip_desc *const ring = tp->rx_ring;
	const tulip_buffer *const buffers = tp->rx_buffers;
	for (; dirty != cur; dirty++) {
		const unsigned slot = dirty % RX_RING_SIZE;
		if (!buffers[slot].skb)
			break;
		ring[slot].status = DESC_OWNED;
	}
	tp->dirty_rx = dirty;
	if (dirty != cur || tp->chip_id == LC82C168) [[unlikely]]
		(void)tulip_rx_refill(dev);
}

bool
tulip_rx_slot_empty(const tulip_priv *tp, u32 index)
{
	return !tp->rx_buffers[index % RX_RING_SIZE].skb;
}

// The first index from next on at which the poll must look at more than the descriptor
// before it takes one: the give-back mark (next itself when the slots are past it
// already), every slot taken with none given back, or the budget's end; every index when
// the debug level logs each descriptor. One compare a frame then stands for them all.
u32
tulip_rx_stop(const tulip_priv *tp, u32 next, u32 budget_stop, int debug)
{
	if (debug > 5)
		return next;
	u32 give_back = tp->dirty_rx + RX_REFILL_MARK + 1;
	if (s32(give_back - next) < 0)
		give_back = next;
	const u32 full = tp->dirty_rx + RX_RING_SIZE;
	u32 stop = budget_stop;
	if (give_back - next < stop - next)
		stop = give_back;
	if (full - next < stop - next)
		stop = full;
	return stop;
}

enum class rx_step { take, leave, budget_spent };

// The descriptor at cur, which the loop's one compare stopped at: the give-back when
// enough slots wait for it, the end of the slots with buffers, the debug line and the
// budget's end; otherwise the frame is taken and next_stop moves to the next such index.
[[gnu::noinline]] rx_step
tulip_rx_at_stop(tulip_priv *tp, tulip_rx_poll &poll, u32 cur, u32 status)
{
	if (cur - tp->dirty_rx > RX_REFILL_MARK) {
		tp->cur_rx = cur;
		tulip_rx_give_back(tp->dev, tp);
	}
	if (cur == tp->dirty_rx + RX_RING_SIZE)
		return rx_step::leave;
	if (poll.debug > 5)
		tulip_debug_rx_entry(cur % RX_RING_SIZE, status);
	if (cur == poll.budget_stop)
		return rx_step::budget_spent;
	poll.next_stop = tulip_rx_stop(tp, cur + 1, poll.budget_stop, poll.debug);
	return rx_step::take;
}

// The poll's end when the budget is spent: NAPI keeps polling, the receive interrupts stay
// masked, unless the slots ran out of buffers. The work done.
[[gnu::noinline]] int
tulip_rx_budget_spent(napi *context, tulip_priv *tp, int work, int budget)
{
	net_device *dev = tp->dev;
	if (tp->cur_rx - tp->dirty_rx > RX_RING_SIZE / 2 || tulip_rx_slot_empty(tp, tp->dirty_rx))
		tulip_rx_give_back(dev, tp);
	if (!tulip_rx_slot_empty(tp, tp->dirty_rx))
		return work;
	mod_timer(&tp->oom_timer, jiffies + 1);
	napi_complete(context);
	// A completed context must not report its whole budget: the core would requeue it.
	return work < budget ? work : budget - 1;
}

} // namespace

int
tulip_poll(napi *context, int budget)
{
	tulip_priv *tp = container_of(context, tulip_priv, napi);
	const int limit = budget >= 128 ? budget - 1 : budget;
	tulip_rx_poll poll;
	poll.debug = tulip_debug;
	// Good lengths run to TULIP_MAX_FRAME and a copy takes those below the copy-break:
	// one span for both bounds, so that one compare a frame decides. A copy-break past
	// either end of the good lengths (the unsigned difference then past the longest
	// span) copies all or none.
	constexpr u32 all_good = TULIP_MAX_FRAME + 1 - RX_FIRST_COPIED;
	poll.copybreak = tulip_rx_copybreak;
	poll.copy_span = u32(poll.copybreak - RX_FIRST_COPIED);
	if (poll.copy_span > all_good) [[unlikely]]
		poll.copy_span = poll.copybreak < RX_FIRST_COPIED ? 0 : all_good;
	poll.bad = 0;
	// The statistics of the frames passed up, added to the device's once at the end.
	// The packets are the descriptors taken less the bad ones, and the descriptors taken
	// are cur less first, so that the hot path keeps no count of its own.
	unsigned long bytes = 0;
	u32 cur = poll.first = tp->cur_rx;
	poll.budget_stop = cur + u32(limit > 1 ? limit : 1) - 1;
	u32 stop = tulip_rx_stop(tp, cur, poll.budget_stop, poll.debug);
	int work;
	if (poll.debug > 4)
		printk(KERN_DEBUG " In tulip_rx(), entry %d %08x\n", cur % RX_RING_SIZE,
		       tp->rx_ring[cur % RX_RING_SIZE].status);
	do {
		if (tulip_read(tp, CSR5) == CSR5_GONE) {
			printk(KERN_DEBUG " In tulip_poll(), hardware disappeared\n");
			break;
		}
		tulip_write(tp, CSR5, RX_INTR | RX_NO_BUF);
		for (;;) {
			// Each word of the descriptor read once: the controller may write it.
			const u32 status = tp->rx_ring[cur % RX_RING_SIZE].status;
			if (status & DESC_OWNED)
				break;
			if (cur == stop) [[unlikely]] {
				const rx_step step = tulip_rx_at_stop(tp, poll, cur, status);
				if (step == rx_step::leave)
					break;
				if (step == rx_step::budget_spent) {
					tp->cur_rx = cur;
					tulip_rx_count(tp->dev, cur - poll.first - poll.bad, bytes);
					return tulip_rx_budget_spent(context, tp,
								     int(cur - poll.first) + 1, budget);
				}
				stop = poll.next_stop;
			}
			const int length = s16(((status >> 16) & 0x7ff) - 4);
			// A good frame below the copy-break that holds more than a header; the
			// rest, good or not, out of line.
			if ((status & RX_GOOD_MASK) != RX_WHOLE_FRAME ||
			    u32(length - RX_FIRST_COPIED) >= poll.copy_span) [[unlikely]] {
				bytes += tulip_rx_uncopied(tp, poll, cur, status, length);
				cur++;
				continue;
			}
			tulip_rx_copy_up(tp, cur, unsigned(length), true);
			bytes += unsigned(length);
			cur++;
		}
	} while (tulip_read(tp, CSR5) & RX_INTR);
	tp->cur_rx = cur;
	net_device *dev = tp->dev;
	tulip_rx_count(dev, cur - poll.first - poll.bad, bytes);
	work = int(cur - poll.first);

	if (tp->flags & HAS_INTR_MITIGATION) {
		if (work > 1 && !tp->mit_on) {
			tp->mit_on = true;
			tulip_write(tp, CSR11, 0x80F10000);
		} else if (work <= 1 && tp->mit_on) {
			tp->mit_on = false;
			tulip_write(tp, CSR11, 0);
		}
	}
	tulip_rx_give_back(dev, tp);
	if (tulip_rx_slot_empty(tp, tp->dirty_rx)) {
		mod_timer(&tp->oom_timer, jiffies + 1);
		napi_complete(context);
		return work < budget ? work : budget - 1;
	}
	napi_complete(context);
	tulip_write(tp, CSR7, tulip_chip(tp).valid_intrs);
	return work;
}

void
tulip_oom_timer(unsigned long data)
{
	napi_schedule(&tulip_priv_of(reinterpret_cast<net_device *>(data))->napi);
}

} // namespace kernel

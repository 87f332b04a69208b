// dev_queue_xmit and the hand-over to the driver. A device with a discipline gets the
// buffer enqueued (or, when the discipline may be bypassed and is idle, sent at once); a
// device without one (noqueue: loopback, stacked devices) gets it directly under its
// transmit lock, with a per-processor recursion count that catches devices transmitting
// into each other in a loop. A VLAN device's plain frame goes on to the real device in a
// second pass of the same call. The whole call runs with bottom halves off.
#include <kernel/errno.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/net/dev/dev_rx.h>
#include <kernel/net/dev/dev_tx.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/core/flow_dissector.h>
#include <kernel/net/dev/if_vlan.h>
#include <kernel/net/core/net_utils.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/sched/sch_generic.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/printk/printk.h>
#include <kernel/time/jiffies.h>
#include <lib/byteorder.h>

namespace kernel {

namespace {

constexpr int this_cpu = 0;
int xmit_recursion;

constexpr u16 TC_AT_MASK = 0x3 << 12;
constexpr u16 TC_AT_EGRESS = 2 << 12;
constexpr u16 GSO_TCP_ANY = GSO_TCP4 | GSO_TCP6;

// The bytes a segmentation buffer puts on the wire: every segment repeats the headers.
void
qdisc_pkt_len_init(sk_buff *skb)
{
	const skb_shared_block *shinfo = skb_shinfo(skb);
	u32 len = skb->len;
	if (shinfo->gso_size) {
		u32 hdr_len = skb->l4_off - skb->l2_off;
		if (shinfo->gso_type & GSO_TCP_ANY)
			hdr_len += ((skb->head[skb->l4_off + 12] & 0xf0) >> 4) * 4u;
		else
			hdr_len += 8;
		u32 segs = shinfo->gso_segment_count;
		if (shinfo->gso_type & GSO_UNTRUSTED)
			segs = (skb->len - hdr_len + shinfo->gso_size - 1) / shinfo->gso_size;
		if (segs)
			len += (segs - 1) * hdr_len;
	}
	qdisc_skb_cb_of(skb)->pkt_len = len;
}

// Most devices release the route before the driver: the drop, which knows no route is
// nothing to do, is then the only step.
void
skb_dst_route_for_xmit(sk_buff *skb, const net_device *dev)
{
	if (dev->priv_flags & IFF_XMIT_DST_RELEASE) [[likely]] {
		skb_dst_drop(skb);
		return;
	}
	if (skb->dst_ref)
		skb_dst_force(skb);
}

// One buffer to the driver, shown to the taps first; more says whether others follow at once.
// known_locked: the caller found no taps and holds the queue's transmit lock.
template <bool known_locked = false>
[[gnu::always_inline]] inline int
start_xmit_one(sk_buff *skb, net_device *dev, netdev_tx_queue *txq, bool more)
{
	if (!known_locked && dev_taps_present())
		dev_queue_xmit_taps(skb, dev);
	skb->more_to_send = more;
	const int rc = dev->netdev_ops->start_xmit(skb, dev);
	if (rc == NETDEV_TX_OK && (known_locked || txq->xmit_lock_owner != -1))
		txq->trans_start = jiffies;
	return rc;
}

// A frame the device takes as it is, but for a tag to insert: one linear buffer with
// nothing to segment and no checksum left to fill.
[[gnu::always_inline]] inline bool
skb_plain_for_xmit(const sk_buff *skb)
{
	return !skb->next && !skb->data_len && !skb_shinfo(skb)->gso_size &&
	       skb->ip_summed != CSUM_PARTIAL;
}

// The bypass of an idle discipline for a plain frame: straight to the driver under the
// queue's transmit lock, as qdisc_direct_xmit would after a validation with nothing to do.
// The packet count to go on with, or 0 to stop. known_clear: bypass_is_straight found a
// device that takes the lock, a queue that goes and no taps.
template <bool known_clear = false>
[[gnu::always_inline]] inline int
bypass_plain_xmit(sk_buff *skb, qdisc *q, net_device *dev, netdev_tx_queue *txq)
{
	const bool own_lock = known_clear || !(dev->features & NETIF_F_LLTX);
	const int owner_before = txq->xmit_lock_owner;
	if (own_lock)
		txq->xmit_lock_owner = this_cpu;
	int ret = NETDEV_TX_BUSY;
	if (known_clear || !netif_xmit_frozen_or_stopped(txq))
		ret = start_xmit_one<known_clear>(skb, dev, txq, false);
	if (own_lock)
		txq->xmit_lock_owner = owner_before;
	if (ret < NETDEV_TX_KEPT)
		return int(qdisc_qlen(q));
	return qdisc_driver_kept(skb, q, dev, ret, owner_before);
}

// A plain frame's count on the discipline it bypasses: nothing to segment, so the queueing
// length is the buffer's.
[[gnu::always_inline]] inline void
bypass_plain_count(sk_buff *skb, qdisc *q)
{
	qdisc_skb_cb_of(skb)->pkt_len = skb->len;
	q->bstats.bytes += skb->len;
	q->bstats.packets++;
}

void
bypass_done(qdisc *q, int more)
{
	if (more)
		qdisc_run_quota(q);
	else
		qdisc_run_end(q);
}

// Nonzero for a checksum left to the device: the two-bit state plus one carries into bit 2
// for CSUM_PARTIAL alone, three instructions where a compare takes five.
[[gnu::always_inline]] inline u32
csum_partial_bit(const sk_buff *skb)
{
	static_assert(CSUM_PARTIAL == 3);
	return (skb->ip_summed + 1) & 4;
}

// Whether the frame is one linear buffer with nothing to segment or checksum, and nobody
// taps the devices: what the bypass and the queue-less hand-over both ask of it, and what
// a second pass (after a VLAN device's) knows already, since the tag step changes none of
// it. As one word, for the callers' one branch.
template <bool known_plain>
[[gnu::always_inline]] inline uintptr_t
xmit_frame_declines(const sk_buff *skb)
{
	if (known_plain)
		return 0;
	// The tap list's first link is the list itself when it is empty.
	const uintptr_t taps = reinterpret_cast<uintptr_t>(ptype_all.next) ^
			       reinterpret_cast<uintptr_t>(&ptype_all);
	return skb_shinfo(skb)->gso_size | reinterpret_cast<uintptr_t>(skb->next) | skb->data_len |
	       csum_partial_bit(skb) | taps;
}

// Whether the bypass of q has nothing to decide for the frame: a discipline that may be
// bypassed, active, empty and not running; a plain untagged frame; a queue the driver has
// not stopped, on a device that takes the transmit lock, without taps. Every reason to
// decline goes into one word: one branch for the usual frame.
template <bool known_plain>
[[gnu::always_inline]] inline bool
bypass_is_straight(const sk_buff *skb, const qdisc *q, const net_device *dev,
		   const netdev_tx_queue *txq)
{
	const uintptr_t declined =
		(q->state & (1ul << __QDISC_STATE_DEACTIVATED)) | (~q->flags & TCQ_F_CAN_BYPASS) |
		qdisc_qlen(q) | q->running | xmit_frame_declines<known_plain>(skb) |
		(skb->vlan_tag & VLAN_TAG_PRESENT) |
		(txq->state & (__QUEUE_STATE_DRV_XOFF | __QUEUE_STATE_STACK_XOFF |
			       __QUEUE_STATE_FROZEN)) |
		(static_cast<u32>(dev->features) & u32(NETIF_F_LLTX));
	return !declined;
}

// A discipline's every case but the straight bypass: the drop of a deactivated one, the
// bypass with something to decide, the enqueue. Out of line, so that the registers its
// steps need are not saved and restored for every frame the straight bypass sends.
[[gnu::noinline]] int
qdisc_xmit_general(sk_buff *skb, qdisc *q, net_device *dev, netdev_tx_queue *txq)
{
	if (q->state & (1ul << __QDISC_STATE_DEACTIVATED)) {
		kfree_skb(skb);
		return NET_XMIT_DROP;
	}
	if ((q->flags & TCQ_F_CAN_BYPASS) && !qdisc_qlen(q) && qdisc_run_begin(q)) {
		int more;
		if (skb_plain_for_xmit(skb)) {
			bypass_plain_count(skb, q);
			if (skb->vlan_tag & VLAN_TAG_PRESENT)
				skb = dev_validate_xmit(skb, dev);	// inserts the tag
			more = skb ? bypass_plain_xmit(skb, q, dev, txq) : int(qdisc_qlen(q));
		} else {
			qdisc_pkt_len_init(skb);
			qdisc_bstats_update(q, skb);
			more = qdisc_direct_xmit(skb, q, dev, txq, true);
		}
		bypass_done(q, more);
		return NET_XMIT_SUCCESS;
	}
	// No discipline carries a size table yet; the queueing length stays as computed.
	qdisc_pkt_len_init(skb);
	const int rc = q->enqueue(skb, q) & NET_XMIT_MASK;
	qdisc_run(q);
	return rc;
}

// In line: as a call of its own it costs every frame sent a frame more. known_plain as for
// xmit_frame_declines.
template <bool known_plain>
[[gnu::always_inline]] inline int
qdisc_xmit(sk_buff *skb, qdisc *q, net_device *dev, netdev_tx_queue *txq)
{
	if (bypass_is_straight<known_plain>(skb, q, dev, txq)) [[likely]] {
		q->running = 1;
		bypass_plain_count(skb, q);
		bypass_done(q, bypass_plain_xmit<true>(skb, q, dev, txq));
		return NET_XMIT_SUCCESS;
	}
	return qdisc_xmit_general(skb, q, dev, txq);
}

// A queue-less device's driver has nowhere to keep a frame it refuses.
[[gnu::noinline]] void
warn_virtual_device_kept(const net_device *dev)
{
	if (net_ratelimit())
		printk(KERN_CRIT "Virtual device %s asks to queue packet!\n", dev->name);
}

// The queue-less hand-over: true with the driver's status in *rc, or false with -ENETDOWN
// or -ENOMEM there and the unsent rest (maybe null) left in *pskb for the caller's drop.
bool
direct_xmit(sk_buff **pskb, net_device *dev, netdev_tx_queue *txq, int *rc)
{
	*rc = -ENETDOWN;
	if (txq->xmit_lock_owner == this_cpu || xmit_recursion > XMIT_RECURSION_LIMIT) {
		if (net_ratelimit())
			printk(KERN_CRIT "Dead loop on virtual device %s, fix it urgently!\n",
			       dev->name);
		return false;
	}
	// Validation may free the buffer; it may also hand back a list of segments. A plain
	// untagged frame needs none.
	const bool plain = skb_plain_for_xmit(*pskb) && !((*pskb)->vlan_tag & VLAN_TAG_PRESENT);
	if (!plain && !(*pskb)->next) {
		*pskb = dev_validate_xmit(*pskb, dev);
		if (!*pskb) {
			*rc = -ENOMEM;
			return false;
		}
	}
	const bool locked = !(dev->features & NETIF_F_LLTX);
	if (locked)
		txq->xmit_lock_owner = this_cpu;
	int status = NETDEV_TX_BUSY;
	if (!netif_xmit_stopped(txq)) {
		xmit_recursion++;
		if (plain) {
			status = start_xmit_one(*pskb, dev, txq, false);
			if (status < NETDEV_TX_KEPT)
				*pskb = nullptr;
		} else {
			*pskb = dev_start_xmit_list(*pskb, dev, txq, &status);
		}
		xmit_recursion--;
	}
	if (locked)
		txq->xmit_lock_owner = -1;
	if (status < NETDEV_TX_KEPT) {
		*rc = status;
		return true;
	}
	warn_virtual_device_kept(dev);
	return false;
}

// Bottom halves already held off (the receive softirq that forwards, a caller's own section)
// need no second disable and enable around the hand-over: the enable would run nothing.
// Only with interrupts on and outside a hard interrupt, so that a caller in the wrong
// context still meets the enable's warning.
// The count's softirq byte and the hard-interrupt and NMI bits above it, shifted down, are
// 1 to 0xff exactly when the first is nonzero and the others are zero: one compare. None
// of them set (a sender in process context) is told first, without reading the interrupt
// state.
bool
bh_already_off()
{
	constexpr unsigned softirq_shift = 8;
	static_assert(SOFTIRQ_COUNT_MASK == 0xffu << softirq_shift &&
		      HARDIRQ_MASK == 0xfu << 16 && NMI_MASK == 1u << 20);
	const u32 levels =
		(preempt_count() & (SOFTIRQ_COUNT_MASK | HARDIRQ_MASK | NMI_MASK)) >> softirq_shift;
	if (!levels)
		return false;
	return (levels - 1 < SOFTIRQ_COUNT_MASK >> softirq_shift) & !irqs_disabled();
}

// Either way bottom halves are off after the first and as they were after the second; to
// the analysis the pair holds bh_off between them, the caller's own hold when already.
void
bh_off_unless(bool already) ACQUIRE(bh_off)
{
	if (!already)
		local_bh_disable();
	else
		capability_acquired(&bh_off);
}

void
bh_on_unless(bool already) RELEASE(bh_off)
{
	if (!already)
		local_bh_enable();
	else
		capability_released(&bh_off);
}

// A device of one queue has no choice to make; most devices have one.
netdev_tx_queue *
tx_queue_for(net_device *dev, sk_buff *skb, void *accel_priv)
{
	if (dev->real_num_tx_queues == 1) [[likely]] {
		skb->tx_queue_index = 0;
		return netdev_get_tx_queue(dev, 0);
	}
	return netdev_choose_tx_queue(dev, skb, accel_priv);
}

} // namespace

bool
dev_xmit_recursing()
{
	return xmit_recursion > 0;
}

namespace {

// A queue-less transmit that did not go: counted on the device, what is left freed.
int
queueless_drop(sk_buff *skb, net_device *dev, int rc)
{
	__atomic_fetch_add(&dev->tx_dropped, 1ul, __ATOMIC_RELAXED);
	kfree_skb_list(skb);
	return rc;
}

[[gnu::noinline]] int
queueless_driver_kept(sk_buff *skb, net_device *dev)
{
	warn_virtual_device_kept(dev);
	return queueless_drop(skb, dev, -ENETDOWN);
}

// Whether a queue-less transmit has nothing left to do but the driver's call: a device
// that is up, takes no lock and has no taps, a queue that is free (no owner: not this
// processor's own loop either) and not stopped, the recursion within its limit, and a
// frame the device takes as it is (one linear buffer, nothing to segment, checksum or
// tag). Every reason to decline goes into one word, so that the usual frame pays for one
// branch, not one a condition. known_plain as for xmit_frame_declines.
template <bool known_plain>
[[gnu::always_inline]] inline bool
queueless_is_plain(const sk_buff *skb, const net_device *dev, const netdev_tx_queue *txq)
{
	const uintptr_t declined =
		xmit_frame_declines<known_plain>(skb) | (skb->vlan_tag & VLAN_TAG_PRESENT) |
		(~dev->flags & IFF_UP) | (~static_cast<u32>(dev->features) & u32(NETIF_F_LLTX)) |
		static_cast<u32>(txq->xmit_lock_owner + 1) |
		(txq->state & (__QUEUE_STATE_DRV_XOFF | __QUEUE_STATE_STACK_XOFF)) |
		(xmit_recursion > XMIT_RECURSION_LIMIT);
	return !declined;
}

// The queue-less hand-over: in its usual case (plain, as queueless_is_plain found) the
// driver's call with the recursion count around it (no lock owner, so no transmit stamp),
// everything else in the general steps.
[[gnu::always_inline]] inline int
queueless_xmit(sk_buff *skb, net_device *dev, netdev_tx_queue *txq, bool plain)
{
	if (plain) {
		skb->more_to_send = false;
		xmit_recursion++;
		const int rc = dev->netdev_ops->start_xmit(skb, dev);
		xmit_recursion--;
		return rc < NETDEV_TX_KEPT ? rc : queueless_driver_kept(skb, dev);
	}
	int rc = -ENETDOWN;
	if ((dev->flags & IFF_UP) && direct_xmit(&skb, dev, txq, &rc))
		return rc;
	return queueless_drop(skb, dev, rc);
}

// A pass of dev_queue_xmit begins on the buffer's device: its link header there, and the
// stamp of a sender that asked for one.
[[gnu::always_inline]] inline void
xmit_pass_begin(sk_buff *skb)
{
	skb_reset_mac_header(skb);
	if (skb_shinfo(skb)->tx_marks & SKB_TX_SCHED_STAMP)
		__skb_tstamp_tx(skb, nullptr, skb->sock, SCM_TSTAMP_SCHED);
}

// queueless_is_plain for a VLAN device, which never takes its transmit lock: its features
// always keep NETIF_F_LLTX (set up with it, fixed with it, never changed by ethtool), so no
// path ever makes this processor the lock's owner either.
template <bool known_plain>
[[gnu::always_inline]] inline bool
vlan_xmit_is_plain(const sk_buff *skb, const net_device *dev, const netdev_tx_queue *txq)
{
	const uintptr_t declined =
		xmit_frame_declines<known_plain>(skb) | (skb->vlan_tag & VLAN_TAG_PRESENT) |
		(~dev->flags & IFF_UP) |
		(txq->state & (__QUEUE_STATE_DRV_XOFF | __QUEUE_STATE_STACK_XOFF)) |
		(xmit_recursion > XMIT_RECURSION_LIMIT);
	return !declined;
}

int vlan_xmit_pass(sk_buff *skb, net_device *dev);
[[gnu::always_inline]] inline int vlan_xmit_passes(sk_buff *skb, net_device *dev);

// A pass's steps with bottom halves off: the route kept or dropped for the device, its
// queue and discipline, and the hand-over. A plain frame on a VLAN device goes on in a
// pass for the real device, as the VLAN device's transmit would send it there: in line
// after the first pass, out of line after a second (a VLAN device over a VLAN device).
template <bool first>
[[gnu::always_inline]] inline int
xmit_pass(sk_buff *skb, net_device *dev, void *accel_priv)
{
	skb_dst_route_for_xmit(skb, dev);
	netdev_tx_queue *txq = tx_queue_for(dev, skb, accel_priv);
	qdisc *q = rcu_dereference(txq->qdisc);
	// A second pass follows a VLAN device's plain one: its frame is known plain, and the
	// first pass marked it egress already.
	if (first)
		skb->tc_verdict = static_cast<u16>((skb->tc_verdict & ~TC_AT_MASK) | TC_AT_EGRESS);
	if (q->enqueue)
		return qdisc_xmit<!first>(skb, q, dev, txq);
	if (is_vlan_dev(dev)) {
		if (vlan_xmit_is_plain<!first>(skb, dev, txq))
			return first ? vlan_xmit_passes(skb, dev) : vlan_xmit_pass(skb, dev);
		return queueless_xmit(skb, dev, txq, false);
	}
	return queueless_xmit(skb, dev, txq, queueless_is_plain<!first>(skb, dev, txq));
}

// The VLAN device's transmit without a dev_queue_xmit of its own for the real device: the
// tag, then the real device's pass with the recursion count around it, as around a
// driver's call, and the VLAN device's counters.
[[gnu::always_inline]] inline int
vlan_xmit_passes(sk_buff *skb, net_device *dev)
{
	// Counted as sent before it goes, so that only a failure needs the device and the
	// length again: kept in the frame, not in registers, which in line would cost every
	// other frame sent two more saved registers.
	const unsigned len = skb->len;
	const volatile unsigned kept_len = len;
	net_device *const volatile vlan_dev = dev;
	vlan_dev_xmit_count_sent(vlan_dev_priv(dev), len);
	vlan_dev_xmit_tag<true>(skb, dev);
	xmit_recursion++;
	xmit_pass_begin(skb);
	const int rc = xmit_pass<false>(skb, skb->dev, nullptr);
	xmit_recursion--;
	if (!vlan_dev_xmit_sent(rc)) [[unlikely]]
		return vlan_dev_xmit_uncount(vlan_dev, kept_len, rc);
	return rc;
}

[[gnu::noinline]] int
vlan_xmit_pass(sk_buff *skb, net_device *dev)
{
	return vlan_xmit_passes(skb, dev);
}

// The body of both entries, in line in each: every frame sent pays for one call, not two.
[[gnu::always_inline]] inline int
queue_xmit(sk_buff *skb, void *accel_priv)
{
	xmit_pass_begin(skb);
	const bool bh_off = bh_already_off();
	bh_off_unless(bh_off);
	const int rc = xmit_pass<true>(skb, skb->dev, accel_priv);
	bh_on_unless(bh_off);
	return rc;
}

} // namespace

int
dev_queue_xmit_accel(sk_buff *skb, void *accel_priv)
{
	return queue_xmit(skb, accel_priv);
}

int
dev_queue_xmit(sk_buff *skb)
{
	return queue_xmit(skb, nullptr);
}

namespace {

[[gnu::noinline]] sk_buff *
start_xmit_several(sk_buff *first, net_device *dev, netdev_tx_queue *txq, int *ret)
{
	sk_buff *skb = first;
	int rc = NETDEV_TX_OK;
	while (skb) {
		sk_buff *next = skb->next;
		skb->next = nullptr;
		rc = start_xmit_one(skb, dev, txq, next != nullptr);
		if (rc >= NETDEV_TX_KEPT) {
			skb->next = next;
			*ret = rc;
			return skb;
		}
		skb = next;
		if (skb && netif_xmit_stopped(txq)) {
			*ret = NETDEV_TX_BUSY;
			return skb;
		}
	}
	*ret = rc;
	return nullptr;
}

} // namespace

// The usual single buffer goes without the list's bookkeeping (and its larger frame).
sk_buff *
dev_start_xmit_list(sk_buff *first, net_device *dev, netdev_tx_queue *txq, int *ret)
{
	if (!first || first->next)
		return start_xmit_several(first, dev, txq, ret);
	const int rc = start_xmit_one(first, dev, txq, false);
	*ret = rc;
	return rc >= NETDEV_TX_KEPT ? first : nullptr;
}

} // namespace kernel
